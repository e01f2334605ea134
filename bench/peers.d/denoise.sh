# Noise reduction against ffmpeg's afftdn and SoX's noisered. Each takes its
# noise from the first second: ours through `zarnsp noiseprint` (a profile for
# the host's defaults, the level for the smoothed rule), SoX through a noise
# profile; afftdn estimates its own.
row "dehiss (host defaults, profile)" \
  '$ZARNSP noiseprint "$IN" select=0-1 --profile "$OUT.txt" >/dev/null 2>&1 && $ZARNSP render dehiss "$IN" "$OUT" --quiet profile="$OUT.txt"; rm -f "$OUT.txt"' \
  'ffmpeg afftdn' 'ffmpeg -y -loglevel error -i "$IN" -af afftdn "$OUT"' \
  'sox noisered' 'sox "$IN" -n trim 0 1 noiseprof "$OUT.prof" && sox "$IN" "$OUT" noisered "$OUT.prof" 0.21; rm -f "$OUT.prof"'
row "dehiss rule=smooth frame 512" \
  '$ZARNSP render dehiss "$IN" "$OUT" --quiet rule=smooth frame=512 noise=$($ZARNSP noiseprint "$IN" select=0-1 2>/dev/null | cut -d" " -f1)' \
  'ffmpeg afftdn' 'ffmpeg -y -loglevel error -i "$IN" -af afftdn "$OUT"' \
  'sox noisered' 'sox "$IN" -n trim 0 1 noiseprof "$OUT.prof" && sox "$IN" "$OUT" noisered "$OUT.prof" 0.21; rm -f "$OUT.prof"'
row "dehiss frame 2048" \
  '$ZARNSP render dehiss "$IN" "$OUT" --quiet frame=2048 noise=$($ZARNSP noiseprint "$IN" select=0-1 2>/dev/null | cut -d" " -f1)' \
  'ffmpeg afftdn' 'ffmpeg -y -loglevel error -i "$IN" -af afftdn "$OUT"'
row "dehiss AR spectra" \
  '$ZARNSP render dehiss "$IN" "$OUT" --quiet ar=1 frame=512 noise=$($ZARNSP noiseprint "$IN" select=0-1 2>/dev/null | cut -d" " -f1)' \
  'ffmpeg afftdn' 'ffmpeg -y -loglevel error -i "$IN" -af afftdn "$OUT"'
row "mix" \
  '$ZARNSP render mix "$IN" "$OUT" --quiet second="$IN" ratio=0.3' \
  'sox -m' 'sox -m -v 0.3 "$IN" -v 0.7 "$IN" "$OUT"'

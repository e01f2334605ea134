# Sample rate and pitch against SoX, ffmpeg (libsoxr) and Rubber Band.
row "resample 44.1->48 kHz (quality=high)" '$ZARNSP render resample "$IN" "$OUT" rate=48000 --quiet' \
  'sox rate -v' 'sox "$IN" "$OUT" rate -v 48000' \
  'ffmpeg aresample (soxr)' 'ffmpeg -v error -y -i "$IN" -af aresample=resampler=soxr:precision=28 -ar 48000 "$OUT"'
row "resample 44.1->48 kHz (quality=classic)" '$ZARNSP render resample "$IN" "$OUT" rate=48000 quality=classic --quiet' \
  'sox rate -v' 'sox "$IN" "$OUT" rate -v 48000' \
  'ffmpeg aresample (soxr)' 'ffmpeg -v error -y -i "$IN" -af aresample=resampler=soxr:precision=28 -ar 48000 "$OUT"'
row "pitch +3 semitones" '$ZARNSP render pitch "$IN" "$OUT" semitones=3 --quiet' \
  'sox pitch' 'sox "$IN" "$OUT" pitch 300' \
  'rubberband -p' 'rubberband -q -p 3 "$IN" "$OUT"'
row "pitch -5 semitones" '$ZARNSP render pitch "$IN" "$OUT" semitones=-5 --quiet' \
  'sox pitch' 'sox "$IN" "$OUT" pitch -500' \
  'rubberband -p' 'rubberband -q -p -5 "$IN" "$OUT"'
# The same on a minute of digital silence, where every splice candidate ties:
# no slower than on the signal.
if command -v sox >/dev/null; then
  sox -n -r 44100 -b 16 -c 2 "$SCRATCH/rate-silence.wav" trim 0 60
fi
row "pitch -5 semitones, digital silence" '$ZARNSP render pitch "$SCRATCH/rate-silence.wav" "$OUT" semitones=-5 --quiet' \
  'sox pitch' 'sox "$SCRATCH/rate-silence.wav" "$OUT" pitch -500' \
  'rubberband -p' 'rubberband -q -p -5 "$SCRATCH/rate-silence.wav" "$OUT"'

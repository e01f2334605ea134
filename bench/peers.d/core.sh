# Rows of bench/peers for the base processor, fade, normalize and the
# equalizer (the form of a row is described at the top of bench/peers).
row "pass-through" '$ZARNSP render passthrough "$IN" "$OUT" --quiet' \
  'sox copy' 'sox "$IN" "$OUT"'
row "fade" '$ZARNSP render fade "$IN" "$OUT" fade-in=1 fade-out=1 --quiet' \
  'sox fade' 'sox "$IN" "$OUT" fade t 1 60 1'
row "normalize" '$ZARNSP render normalize "$IN" "$OUT" level=1 --quiet' \
  'sox norm' 'sox "$IN" "$OUT" norm'
# All ten bands set; SoX runs ten peaking equalizers at the same centres with
# the same gains (one octave wide), ffmpeg's superequalizer the same gains as
# factors on its nearest bands.
row "equalizer" '$ZARNSP render equalizer "$IN" "$OUT" band1=3 band2=-2 band3=1 band4=2 band5=-3 band6=3 band7=-1 band8=2 band9=-2 band10=1 --quiet' \
  'sox equalizer x10' 'sox "$IN" "$OUT" equalizer 31.5 1o 3 equalizer 63 1o -2 equalizer 125 1o 1 equalizer 250 1o 2 equalizer 500 1o -3 equalizer 1000 1o 3 equalizer 2000 1o -1 equalizer 4000 1o 2 equalizer 8000 1o -2 equalizer 16000 1o 1' \
  'ffmpeg superequalizer' 'ffmpeg -nostdin -loglevel error -y -i "$IN" -af superequalizer=1b=1.41:2b=0.79:3b=1.12:4b=1.26:5b=0.71:6b=1.41:7b=0.89:8b=1.26:9b=0.79:10b=1.12 "$OUT"'

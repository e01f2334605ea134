# Rows of bench/peers for the equalizer: ten bands set, against SoX's ten
# equalizer effects at the same centres and ffmpeg's superequalizer.
row "equalizer" '$ZARNSP render equalizer "$IN" "$OUT" band1=3 band2=-2 band3=1 band4=2 band5=-3 band6=3 band7=-1 band8=2 band9=-2 band10=1 --quiet' \
  'sox equalizer x10' 'sox "$IN" "$OUT" equalizer 31.5 1o 3 equalizer 63 1o -2 equalizer 125 1o 1 equalizer 250 1o 2 equalizer 500 1o -3 equalizer 1000 1o 3 equalizer 2000 1o -1 equalizer 4000 1o 2 equalizer 8000 1o -2 equalizer 16000 1o 1' \
  'ffmpeg superequalizer' 'ffmpeg -nostdin -loglevel error -y -i "$IN" -af superequalizer=1b=1.41:2b=0.79:3b=1.12:4b=1.26:5b=0.71:6b=1.41:7b=0.89:8b=1.26:9b=0.79:10b=1.12 "$OUT"'

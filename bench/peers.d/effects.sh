# Hum removal, reverb and vocal suppression against SoX and ffmpeg.
# Sourced by bench/peers: row "NAME" 'OURS' ['PEER LABEL' 'PEER COMMAND']...
# with $IN (60 s, 44.1 kHz stereo 16-bit), $OUT and $ZARNSP.

# Ten notches at 50 Hz and its multiples, each 10 % of its frequency wide.
dehum_sox=""
dehum_ffmpeg=""
for k in 1 2 3 4 5 6 7 8 9 10; do
  f=$((50 * k))
  dehum_sox="$dehum_sox bandreject $f $((5 * k))h"
  dehum_ffmpeg="$dehum_ffmpeg${dehum_ffmpeg:+|}c0 f=$f w=$((5 * k)) g=-60 t=0|c1 f=$f w=$((5 * k)) g=-60 t=0"
done
row "dehum 50 Hz x10" '$ZARNSP render dehum "$IN" "$OUT" freq=50 count=10 harmonics=all --quiet' \
  'sox bandreject x10' 'sox "$IN" "$OUT"'"$dehum_sox" \
  'ffmpeg anequalizer x10' 'ffmpeg -v error -y -i "$IN" -af "anequalizer='"$dehum_ffmpeg"'" "$OUT"'

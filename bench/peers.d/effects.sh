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

# The reverb's own impulse response (dry off, tail cut where the stored
# response ends: delay 50 ms, window end 100 ms, then T ≥ decay), written
# once per decay for ffmpeg afir, so that both convolve the same response.
reverb_ir() {
  decay=$1
  ir="${TMPDIR:-/tmp}/zarnsp-peers-reverb-ir-$decay.wav"
  if [ ! -s "$ir" ]; then
    imp="${TMPDIR:-/tmp}/zarnsp-peers-impulse.wav"
    { printf '\377\177\377\177'; head -c $((44100 * 4 * 3)) /dev/zero; } |
      sox -t raw -r 44100 -e signed -b 16 -c 2 - "$imp"
    samples=$(( (44100 * decay / 1000 + 511) / 512 * 512 + 4410 ))
    "$ZARNSP" render reverb "$imp" "$ir.full.wav" decay="$decay" dry=0 --quiet &&
      sox "$ir.full.wav" "$ir" trim 0 "${samples}s" && rm -f "$ir.full.wav" "$imp"
  fi
  REVERB_IR=$ir
}
for decay in 200 2000; do
  for buffer in small medium large; do
    row "reverb decay $decay ms, buffer $buffer" \
      '$ZARNSP render reverb "$IN" "$OUT" decay='"$decay"' buffer='"$buffer"' --quiet' \
      'sox reverb' 'sox "$IN" "$OUT" reverb 50 50 100 100 50' \
      'ffmpeg afir (same response)' 'reverb_ir '"$decay"' && ffmpeg -v error -y -i "$IN" -i "$REVERB_IR" -filter_complex "[0:a][1:a]afir=gtype=none" "$OUT"'
  done
done

# The centre removed: ours in the voice band with widening, the peers over
# the whole band.
row "devocal defaults" '$ZARNSP render devocal "$IN" "$OUT" --quiet' \
  'sox oops' 'sox "$IN" "$OUT" oops' \
  'ffmpeg stereotools' 'ffmpeg -v error -y -i "$IN" -af "stereotools=mlev=0.015625" "$OUT"'

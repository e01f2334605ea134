# Rows of bench/peers for hum removal, reverb and vocal suppression (the form
# of a row is described at the top of bench/peers).

# Ten notches at 50 Hz and its multiples, each 10 % of its frequency wide:
# SoX ten band-rejects, ffmpeg ten -60 dB bands per channel.
effects_dehum_sox=""
effects_dehum_ffmpeg=""
for effects_k in 1 2 3 4 5 6 7 8 9 10; do
  effects_f=$((50 * effects_k))
  effects_w=$((5 * effects_k))
  effects_dehum_sox="$effects_dehum_sox bandreject $effects_f ${effects_w}h"
  effects_dehum_ffmpeg="$effects_dehum_ffmpeg${effects_dehum_ffmpeg:+|}c0 f=$effects_f w=$effects_w g=-60 t=0|c1 f=$effects_f w=$effects_w g=-60 t=0"
done
row "dehum 50 Hz x10" '$ZARNSP render dehum "$IN" "$OUT" freq=50 count=10 harmonics=all width=10 --quiet' \
  'sox bandreject x10' 'sox "$IN" "$OUT"'"$effects_dehum_sox" \
  'ffmpeg anequalizer x10' 'ffmpeg -nostdin -loglevel error -y -i "$IN" -af "anequalizer='"$effects_dehum_ffmpeg"'" "$OUT"'
# The drift band-stops (three sections a notch) against the same SoX bands.
row "dehum 50 Hz x10, drift=0.3" '$ZARNSP render dehum "$IN" "$OUT" freq=50 count=10 harmonics=all drift=0.3 --quiet' \
  'sox bandreject x10' 'sox "$IN" "$OUT"'"$effects_dehum_sox"

# The reverb's own impulse response for ffmpeg afir, so that both convolve
# the same response: an impulse rendered with the dry path off, cut where the
# stored response ends (window end 100 ms, then the tail of T >= decay
# samples), one per decay in $SCRATCH.
if command -v sox >/dev/null; then
  { printf '\377\177\377\177'; head -c $((44100 * 4 * 3)) /dev/zero; } |
    sox -t raw -r 44100 -e signed -b 16 -c 2 - "$SCRATCH/effects-impulse.wav"
  for effects_decay in 200 2000; do
    "$ZARNSP" render reverb "$SCRATCH/effects-impulse.wav" "$SCRATCH/effects-ir-full.wav" decay=$effects_decay dry=0 \
      --quiet &&
      sox "$SCRATCH/effects-ir-full.wav" "$SCRATCH/effects-reverb-ir-$effects_decay.wav" \
        trim 0 "$(((44100 * effects_decay / 1000 + 511) / 512 * 512 + 4410))s"
  done
fi
# Rows "reverb DECAY-MS BUFFER".
for effects_decay in 200 2000; do
  for effects_buffer in small medium large; do
    row "reverb $effects_decay $effects_buffer" \
      '$ZARNSP render reverb "$IN" "$OUT" decay='"$effects_decay"' buffer='"$effects_buffer"' --quiet' \
      'sox reverb' 'sox "$IN" "$OUT" reverb 50 50 100 100 50' \
      'ffmpeg afir (same response)' 'ffmpeg -nostdin -loglevel error -y -i "$IN" -i "$SCRATCH/effects-reverb-ir-'"$effects_decay"'.wav" -filter_complex "[0:a][1:a]afir=gtype=none" "$OUT"'
  done
done

# The centre removed: ours in the voice band (200 Hz … 7.9 kHz) with the
# widening stage, the peers over the whole band by the channel difference.
row "devocal defaults" '$ZARNSP render devocal "$IN" "$OUT" --quiet' \
  'sox oops' 'sox "$IN" "$OUT" oops' \
  'ffmpeg stereotools' 'ffmpeg -nostdin -loglevel error -y -i "$IN" -af "stereotools=mlev=0.015625" "$OUT"'

# The playback path into ALSA's null device (no card, no pacing): 60 s of
# 44.1 kHz stereo through `zarnsp play` against aplay into the same device.
row "play to the null device" '$ZARNSP play $IN device=null --quiet' \
  'aplay' 'aplay -q -D null $IN'

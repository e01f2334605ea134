# Rows of bench/peers for the file edge (the form of a row is described at
# the top of bench/peers): a 24-bit FLAC decoded, processed and encoded again
# as 24-bit FLAC, by us (decoded to 16 bits with TPDF dither, the processor,
# encoded at the input's width) and by the peers in one stream each.
if command -v sox >/dev/null; then
  sox "$IN" -b 24 "$SCRATCH/formats-in.flac"
fi
formats_in="$SCRATCH/formats-in.flac"
formats_out="$SCRATCH/formats-out.flac"
export formats_in formats_out
row "flac 24-bit pass-through" '$ZARNSP render passthrough "$formats_in" "$formats_out" --quiet' \
  'sox copy' 'sox "$formats_in" "$formats_out"' \
  'ffmpeg copy' 'ffmpeg -nostdin -loglevel error -y -i "$formats_in" -c:a flac -sample_fmt s32 "$formats_out"'
row "flac 24-bit equalizer band6=3" '$ZARNSP render equalizer "$formats_in" "$formats_out" band6=3 --quiet' \
  'sox equalizer' 'sox "$formats_in" "$formats_out" equalizer 1000 1o 3' \
  'ffmpeg equalizer' 'ffmpeg -nostdin -loglevel error -y -i "$formats_in" -af equalizer=f=1000:t=o:w=1:g=3 -c:a flac -sample_fmt s32 "$formats_out"'

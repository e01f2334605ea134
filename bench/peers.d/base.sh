# Rows of bench/peers for the base processor, fade and normalize.
row "pass-through" '$ZARNSP render passthrough "$IN" "$OUT" --quiet' \
  'sox copy' 'sox "$IN" "$OUT"'
row "fade" '$ZARNSP render fade "$IN" "$OUT" fade-in=1 fade-out=1 --quiet' \
  'sox fade' 'sox "$IN" "$OUT" fade t 1 60 1'
row "normalize" '$ZARNSP render normalize "$IN" "$OUT" level=1 --quiet' \
  'sox norm' 'sox "$IN" "$OUT" norm'

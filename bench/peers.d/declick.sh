# The declicker against ffmpeg's adeclick (its default and o=95, the overlap
# that repairs best); SoX has no declicker. Ours at the host's defaults (the
# repair stage), with the detector's own repair, and at the record's defaults
# (threshold 3.5, the band split: the host's start before the repair stage).
row "declick" '$ZARNSP render declick "$IN" "$OUT" --quiet' \
  'ffmpeg adeclick' 'ffmpeg -loglevel error -y -i "$IN" -af adeclick "$OUT"' \
  'ffmpeg adeclick o=95:t=5' 'ffmpeg -loglevel error -y -i "$IN" -af adeclick=o=95:t=5 "$OUT"'
row "declick repair=kalman" '$ZARNSP render declick "$IN" "$OUT" repair=kalman --quiet' \
  'ffmpeg adeclick' 'ffmpeg -loglevel error -y -i "$IN" -af adeclick "$OUT"'
row "declick record defaults" '$ZARNSP render declick "$IN" "$OUT" threshold=3.5 split=1 repair=kalman --quiet' \
  'ffmpeg adeclick' 'ffmpeg -loglevel error -y -i "$IN" -af adeclick "$OUT"'

# The declicker against ffmpeg's adeclick (its default and o=95, the overlap
# that repairs best); SoX has no declicker. Ours at its defaults (band split
# on) and with the split off.
row "declick" '$ZARNSP render declick "$IN" "$OUT" --quiet' \
  'ffmpeg adeclick' 'ffmpeg -loglevel error -y -i "$IN" -af adeclick "$OUT"' \
  'ffmpeg adeclick o=95' 'ffmpeg -loglevel error -y -i "$IN" -af adeclick=o=95 "$OUT"'
row "declick split=0" '$ZARNSP render declick "$IN" "$OUT" split=0 --quiet' \
  'ffmpeg adeclick' 'ffmpeg -loglevel error -y -i "$IN" -af adeclick "$OUT"'

# Rows of bench/peers for zarnsp.lv2: each stereo plugin through lilv's
# lv2bench (60 s in blocks of 512 frames, the plugin's default settings,
# instantiation and the latency measurement included) against the same
# processor's `zarnsp render` of the file. The bundle is built when missing.
lv2_bundle="$top/build/release/lib/lv2"
if [ ! -f "$lv2_bundle/zarnsp.lv2/zarnsp.so" ] ||
  [ -n "$(find "$top/src" "$top/app" "$top/lv2" -newer "$lv2_bundle/zarnsp.lv2/zarnsp.so" -print -quit 2>/dev/null)" ]; then
  (cd "$top" && cmake --build --preset release -j "${ZARNSP_JOBS:-4}" --target zarnsp_lv2_bundle >/dev/null) ||
    echo "bench/peers: the LV2 bundle could not be built (lv2-dev: scripts/deps build)" >&2
fi
export LV2_PATH="$lv2_bundle"
lv2_frames=$((44100 * seconds))
for lv2_proc in equalizer dehum reverb devocal declick dehiss pitch; do
  row "lv2 $lv2_proc" '$ZARNSP render '$lv2_proc' "$IN" "$OUT" --quiet' \
    'lv2bench (the plugin)' "lv2bench -n $lv2_frames -b 512 urn:zarnsp:$lv2_proc-stereo"
done
# mix2 renders with a second input; the plugin takes it as its side-chain.
row "lv2 mix2" '$ZARNSP render mix2 "$IN" "$OUT" second="$IN" --quiet' \
  'lv2bench (the plugin)' "lv2bench -n $lv2_frames -b 512 urn:zarnsp:mix2-stereo"

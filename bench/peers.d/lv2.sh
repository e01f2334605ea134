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
command -v lv2ls >/dev/null || echo "bench/peers: no lv2ls (lilv-utils: scripts/deps bench), so no lv2 rows" >&2
# Every stereo plugin the bundle lists; one with a side-chain input renders
# with a second input, which the plugin takes from its side-chain ports.
for lv2_uri in $(lv2ls 2>/dev/null | grep '^urn:zarnsp:.*-stereo$'); do
  lv2_proc=${lv2_uri#urn:zarnsp:}
  lv2_proc=${lv2_proc%-stereo}
  lv2_second=""
  if lv2info "$lv2_uri" 2>/dev/null | grep -q isSideChain; then lv2_second=' second="$IN"'; fi
  row "lv2 $lv2_proc" '$ZARNSP render '$lv2_proc' "$IN" "$OUT"'"$lv2_second"' --quiet' \
    'lv2bench (the plugin)' "lv2bench -n $lv2_frames -b 512 $lv2_uri"
done

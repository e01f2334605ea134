#!/usr/bin/env bash
# Remakes the seed corpora of fuzz/corpus from files SoX, ffmpeg and the host
# write (scripts/deps regenerate). Each seed stays a few KiB or less, so a
# bounded run spends its time mutating, not reading.
#
#   fuzz/make_corpus.sh [HOST]    HOST: the zarnsp binary (default: ./zarnsp)
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
host="${1:-$top/zarnsp}"
w="$top/fuzz/corpus/wavefile"
a="$top/fuzz/corpus/archive"
p="$top/fuzz/corpus/presets"
rm -rf "$w" "$a" "$p"
mkdir -p "$w" "$a" "$p"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# Wave files: 8/16-bit, mono/stereo, an odd data chunk with its pad byte,
# sizes unknown (written to a pipe), a file cut short, ffmpeg's LIST chunk
# with odd entries, its extensible header (above 48 kHz) and a bext chunk.
sox -R -n -r 8000 -b 8 -e unsigned -c 1 "$w/sox_u8_mono.wav" synth 0.05 sine 440
sox -R -n -r 8000 -b 8 -e unsigned -c 2 "$w/sox_u8_stereo.wav" synth 0.03 sine 440 sine 550
sox -R -n -r 8000 -b 8 -e unsigned -c 1 "$w/sox_u8_mono_odd.wav" synth 0.050125 sine 300
sox -R -n -r 11025 -b 16 -c 1 "$w/sox_s16_mono.wav" synth 0.03 sine 440
sox -R -n -r 11025 -b 16 -c 2 "$w/sox_s16_stereo.wav" synth 0.02 sine 440 sine 660
sox -R -V1 -n -r 8000 -b 16 -c 2 -t wav - synth 0.02 sine 440 sine 660 | cat >"$w/sox_s16_stereo_pipe.wav"
head -c 300 "$w/sox_s16_stereo.wav" >"$w/sox_s16_stereo_cut.wav"
ff() { ffmpeg -nostdin -loglevel error -y "$@"; }
ff -f lavfi -i "sine=f=440:r=8000:d=0.05" -c:a pcm_u8 -metadata title=ab -metadata artist=odd "$w/ffmpeg_u8_list.wav"
ff -f lavfi -i "sine=f=440:r=96000:d=0.005" -ac 2 -c:a pcm_s16le "$w/ffmpeg_s16_extensible.wav"
ff -f lavfi -i "sine=f=300:r=8000:d=0.02" -c:a pcm_s16le -write_bext 1 -metadata comment=x "$w/ffmpeg_s16_bext.wav"

# Stored settings, as --save-params writes them (the archive target loads
# every input into every record), and strings in the 1-byte, 16-bit, UTF-16
# and 32-bit length forms.
in="$scratch/in.wav"
sox -R -n -r 8000 -b 16 -c 1 "$in" synth 0.1 sine 440
sox -R -n -r 8000 -b 16 -c 2 "$scratch/in2.wav" synth 0.1 sine 440 sine 550
save() { # name processor args...
  local name="$1" proc="$2"
  shift 2
  "$host" render "$proc" "$in" "$scratch/out.wav" "$@" --quiet --save-params "$a/$name"
}
save equalizer equalizer band1=4 band6=-3 band10=15 master=-2
save equalizer_linear equalizer band3=-15 linear-phase=1
save fade fade fade-in=0.02 fade-out=0.03
save normalize normalize level=0.5
save dehum dehum freq=50 count=10 harmonics=all zero-phase=1
save reverb reverb decay=900 early=off buffer=large
save dehiss dehiss noise=-50 frame=1024 dynamic=off
save declick declick threshold=5 split=1 cutoff=2000 mode=speech
save pitch pitch semitones=-3 cents=25 material=speech precision=50
in="$scratch/in2.wav"  # devocal takes stereo
save devocal devocal widen=0 bass=120
printf '\x03abc\xff\x05\x01%0261d\xff\xfe\xff\x02h\x00i\x00\xff\xff\xff\x04\x00\x00\x00wxyz' 0 >"$a/strings"

# A presets file: two presets, tables for all three band counts.
python3 - "$p/two_presets.eql" <<'PY'
import struct, sys
names = [b"Speech", b"Bass boost"]
out = struct.pack("<h", len(names))
out += b"".join(n.ljust(128, b"\0") for n in names)
for bands in (10, 9, 8):
    for slot in range(30):
        row = [(-3 * slot + b) % 31 - 15 if slot < len(names) else 0 for b in range(bands)]
        out += struct.pack("<%dh" % bands, *row)
out += struct.pack("<30h", *([7, 1] + [0] * 28))
out += struct.pack("<30h", *([-2, 3] + [0] * 28))
open(sys.argv[1], "wb").write(out)
PY
ls -l "$w" "$a" "$p"

/*
 * Gathers a sound file's format, length, tags and channel peaks, and lays them out as text.
 * ReadFileInfo probes the file first, then measures it through CWaveFile or, when that cannot open
 * it, through the float reader. Both paths leave the peaks on the same 16-bit scale, so
 * FormatFileInfo needs only one conversion to dBFS.
 */
#include "app/host/FileInfo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "app/host/Exit.h"
#include "app/host/Numbers.h"
#include "platform/wavefile/WaveFile.h"

namespace host {

namespace {

// Rounds to whole milliseconds once, before splitting, so a carry reaches every field: 59.9996 s
// gives 60000 ms and prints 00:01:00.000, not a seconds field of 60.
std::string duration(std::int64_t frames, unsigned rate) {
  const auto ms = static_cast<long long>(std::llround(static_cast<double>(frames) * 1000.0 / rate));
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld.%03lld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                ms % 1000);
  return buf;
}

// A file the library does not read as it is, through libsndfile.
bool readOtherInfo(const std::string& path, FileInfo& info, std::string& error) {
  info.library = false;
  // At least one entry, because the callback takes sample indices modulo the size of this list.
  info.peaks.assign(static_cast<size_t>(std::max(info.format.channels, 1)), 0);
  const bool ok = ReadSoundFloat(path, info.format, error, [&](const float* s, std::int64_t frames) {
    const auto channels = info.peaks.size();
    for (size_t i = 0; i < static_cast<size_t>(frames) * channels; ++i) {
      int& peak = info.peaks[i % channels];
      // Full scale 1.0 becomes 32768, the magnitude of the lowest 16-bit sample; float samples
      // beyond full scale give larger peaks and so a level above 0 dBFS.
      peak = std::max(peak, static_cast<int>(std::lround(std::fabs(s[i]) * 32768.0)));
    }
  });
  if (!ok) return false;
  info.header = WAVEHEADERSTRUCT(PcmFormat(info.format.rate, info.format.channels, 16));
  // The header was built as 16-bit PCM; this puts back the stored width, where 0 makes
  // FormatFileInfo leave out the Bits line.
  info.header.bitsPerSample = static_cast<WORD>(info.format.StoredBits());
  info.frames = info.format.frames;
  return true;
}

}  // namespace

bool ReadFileInfo(const std::string& path, FileInfo& info, std::string& error) {
  if (!ProbeSound(path, info.format, info.tags, error)) return false;
  CWaveFile file;
  // Failing to open here is not yet an error: the probe has accepted the file, so the other reader
  // gets its turn and supplies the reason if it fails as well.
  if (!file.Open(path.c_str(), CWaveFile::modeWaveRead)) return readOtherInfo(path, info, error);
  info.header = file.GetHeader(true);
  info.frames = file.GetTotalFrames64();
  info.extensible = file.IsExtensible();
  const int channels = info.header.channels;
  info.peaks.assign(static_cast<size_t>(channels), 0);
  // 8-bit files are then delivered as 16-bit samples, which the short buffer and the common peak
  // scale both rely on.
  file.SetConvert8(1);
  constexpr int kBlock = 16384;
  std::vector<short> block(static_cast<size_t>(kBlock) * static_cast<size_t>(channels));
  for (int n; (n = file.Read(block.data(), kBlock)) > 0;) {
    for (int i = 0; i < n * channels; ++i) {
      int& peak = info.peaks[static_cast<size_t>(i % channels)];
      // Widened to int before abs, since 32768, the magnitude of -32768, does not fit a short.
      peak = std::max(peak, std::abs(static_cast<int>(block[static_cast<size_t>(i)])));
    }
  }
  return true;
}

std::string FormatFileInfo(const std::string& path, const FileInfo& info) {
  const WAVEHEADERSTRUCT& h = info.header;
  std::string text;
  char line[256];
  // Cuts a line at 255 characters, so text of open length, such as the path and the tags, is
  // appended to the result directly instead.
  auto add = [&](const char* fmt, auto... values) {
    std::snprintf(line, sizeof line, fmt, values...);
    text += line;
  };
  text = "File        : " + Escaped(path) + "\n";
  if (info.library) {
    add("Format      : WAV, PCM%s\n", info.extensible ? " (extensible header)" : "");
  } else {
    const bool exact = info.format.encoding == Encoding::Pcm8 || info.format.encoding == Encoding::Pcm16;
    text += "Format      : " + info.format.Describe() + ", which a render processes at 16 bits" +
            (exact ? "" : " with TPDF dither") + " and writes back as " + info.format.Describe() +
            " under its extension\n";
  }
  add("Channels    : %u\n", h.channels);
  add("Sample rate : %u\n", h.sampleRate);
  if (h.bitsPerSample != 0) add("Bits        : %u\n", h.bitsPerSample);
  add("Frames      : %lld\n", static_cast<long long>(info.frames));
  add("Duration    : %s\n", duration(info.frames, h.sampleRate).c_str());
  for (size_t c = 0; c < info.peaks.size(); ++c) {
    const double level = info.peaks[c] / 32768.0;
    // Silence is handled apart because the logarithm of 0 is not finite. Otherwise a peak of 16384
    // is level 0.5, shown as -6.02 dBFS.
    if (info.peaks[c] == 0)
      add("Peak ch%zu    : 0 (-inf dBFS)\n", c + 1);
    else
      add("Peak ch%zu    : %s (%s dBFS)\n", c + 1, FormatFixed(level, 4).c_str(),
          FormatFixed(20.0 * std::log10(level), 2).c_str());
  }
  if (const std::string tags = info.tags.Describe(); !tags.empty()) text += "Tags        : " + Escaped(tags) + "\n";
  if (!info.tags.bext.empty()) text += "Broadcast   : a bext chunk (kept by a render into WAV or RF64)\n";
  return text;
}

}  // namespace host

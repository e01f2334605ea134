/*
 * Makes a test recording and shows what the processors do to it. synthesise writes a six-second
 * stereo file into a fresh temporary folder, and DemoCommand then renders that same file through
 * each catalogue entry that has a demo note, calling RenderCommand in-process. report measures the
 * input and each successful output by reading them back from disk, so the figures describe what
 * was really written. The folder and its files are left in place for listening.
 */
#include "app/cli/Demo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/cli/Render.h"
#include "app/host/Catalog.h"
#include "app/host/Exit.h"
#include "app/host/Numbers.h"
#include "app/host/RenderJob.h"
#include "platform/wavefile/WaveFile.h"

namespace host {

namespace {

constexpr int kRate = 44100;
constexpr double kSeconds = 6.0;

// Peaks are in 16-bit sample units, and rms is on the same scale until toDb converts it. The
// second slot stays 0 for a mono file.
struct Level {
  int peak[2] = {0, 0};
  double rms[2] = {0.0, 0.0};
  int frames = 0;
  int rate = 0;  // of the file measured
};

// A recording with the faults restoration deals with: two tones (one per
// side, a common low note in both), faint hiss, mains hum at 50 Hz and a
// few clicks.
bool synthesise(const std::string& path, std::string& error) {
  CWaveFile file;
  if (!file.Open(path.c_str(), CWaveFile::modeWaveCreate)) {
    error = file.GetErrorText().str();
    return false;
  }
  WAVEHEADERSTRUCT hdr;
  hdr.channels = 2;
  hdr.sampleRate = kRate;
  hdr.bitsPerSample = 16;
  hdr.Recalculate();
  file.SetHeader(hdr);
  // 6.0 s at 44100 Hz is 264600 frames: 64 full blocks of 4096 and a last one of 2456.
  const int frames = static_cast<int>(kSeconds * kRate);
  std::vector<short> block(2 * 4096);
  // The fixed seed makes the hiss the same on each run, so figures from two runs can be compared.
  unsigned seed = 12345;
  auto noise = [&seed] {
    // Unsigned arithmetic wraps by definition, which the generator relies on. Sixteen bits of the
    // state are then scaled to the range from -1 up to just below 1.
    seed = seed * 1103515245u + 12345u;
    return static_cast<double>((seed >> 8) & 0xFFFF) / 32768.0 - 1.0;
  };
  for (int start = 0; start < frames; start += 4096) {
    const int n = std::min(4096, frames - start);
    for (int i = 0; i < n; ++i) {
      // Time is counted from the start of the file, not of the block, so the tones run on without
      // a jump at block borders.
      const double t = static_cast<double>(start + i) / kRate;
      const double low = 0.25 * std::sin(2 * M_PI * 110.0 * t);
      const double hum = 0.02 * std::sin(2 * M_PI * 50.0 * t);
      double left = low + 0.20 * std::sin(2 * M_PI * 440.0 * t) + hum + 0.01 * noise();
      double right = low + 0.20 * std::sin(2 * M_PI * 659.25 * t) + hum + 0.01 * noise();
      // The first click falls on frame 11025, at 0.25 s, and the next 22050 frames later, twelve
      // in all. The sides get opposite signs, so the clicks would cancel in a mono mix.
      if ((start + i) % 22050 == 11025) left += 0.6, right -= 0.6;  // clicks, twice a second
      // A click can push the sum past 1, up to about 1.08, hence the clamp. The factor 16000 then
      // holds peaks to just under half of full scale.
      block[2 * i] = static_cast<short>(std::lround(std::clamp(left, -1.0, 1.0) * 16000.0));
      block[2 * i + 1] = static_cast<short>(std::lround(std::clamp(right, -1.0, 1.0) * 16000.0));
    }
    if (file.Write(block.data(), n) != n) {
      error = file.GetErrorText().str();
      return false;
    }
  }
  // Closing can fail too, so success is reported only after it.
  if (!file.Close()) {
    error = file.GetErrorText().str();
    return false;
  }
  return true;
}

// Fills level from one pass over the file in blocks of 4096 frames; false means that it could not
// be opened.
bool measure(const std::string& path, Level& level) {
  CWaveFile file;
  if (!file.Open(path.c_str(), CWaveFile::modeWaveRead)) return false;
  file.SetConvert8(1);
  const int channels = file.GetWaveFormatEx().nChannels;
  level.rate = static_cast<int>(file.GetWaveFormatEx().nSamplesPerSec);
  std::vector<short> block(2 * 4096);
  double sum[2] = {0.0, 0.0};
  int n;
  while ((n = file.Read(block.data(), 4096)) > 0) {
    for (int i = 0; i < n; ++i)
      for (int c = 0; c < channels && c < 2; ++c) {
        // Widened to int first, because the magnitude of -32768 does not fit a short.
        const int v = block[static_cast<size_t>(i * channels + c)];
        level.peak[c] = std::max(level.peak[c], std::abs(v));
        sum[c] += static_cast<double>(v) * v;
      }
    level.frames += n;
  }
  // A file without frames gets 0 instead of a division by zero.
  for (int c = 0; c < 2; ++c) level.rms[c] = level.frames ? std::sqrt(sum[c] / level.frames) : 0.0;
  return true;
}

// Relative to 32768: an rms of 16384 is about -6.0 dB, and 0 gives minus infinity, since it has no
// logarithm.
double toDb(double v) { return v > 0 ? 20.0 * std::log10(v / 32768.0) : -INFINITY; }

void report(const char* what, const std::string& path) {
  Level l;
  if (!measure(path, l)) {
    std::printf("  %-34s (cannot be read back)\n", what);
    return;
  }
  std::printf("  %-34s %5.2f s  peak %6d / %6d  rms %6.1f / %6.1f dBFS\n    %s\n", what,
              static_cast<double>(l.frames) / std::max(l.rate, 1), l.peak[0], l.peak[1], toDb(l.rms[0]),
              toDb(l.rms[1]), path.c_str());
}

}  // namespace

int DemoCommand(const std::vector<std::string>& args) {
  if (!args.empty()) {
    PrintError("demo takes no arguments");
    return kExitUsage;
  }
  // An empty TMPDIR counts as unset; otherwise the folder would land in the root directory.
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zarnsp-demo-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable, terminated copy; the final name is
  // read back from this buffer.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) {
    PrintError("demo: cannot make a folder under " + pattern);
    return kExitFile;
  }
  const std::string dir = buf.data();
  const std::string input = dir + "/recording.wav";
  std::string error;
  if (!synthesise(input, error)) {
    PrintError(error);
    return kExitFile;
  }
  std::printf("zarnsp demo: a %s s stereo recording at %d Hz (two tones, hiss, 50 Hz hum, clicks)\n",
              FormatFixed(kSeconds, 0).c_str(), kRate);
  report("input", input);

  int failures = 0;
  for (const CatalogEntry& e : Catalog()) {
    // An empty note marks an entry that the demo leaves out.
    if (*e.demo.note == '\0') continue;
    const std::string out = dir + "/" + e.command + ".wav";
    // The list has the form of a render command line: processor, input, output, then settings. The
    // input is the synthesised file each time, so effects do not add up from one processor to the
    // next.
    std::vector<std::string> renderArgs = {e.command, input, out};
    renderArgs.insert(renderArgs.end(), e.demo.settings.begin(), e.demo.settings.end());
    renderArgs.push_back("--quiet");
    const int code = RenderCommand(renderArgs);
    // One failed render does not stop the others; it is counted, and the command ends with
    // kExitFailed.
    if (code != kExitOk) {
      ++failures;
      std::printf("  %-34s failed (exit %d)\n", e.demo.note, code);
      continue;
    }
    report(e.demo.note, out);
  }
  std::printf("files are in %s\n", dir.c_str());
  return failures ? kExitFailed : kExitOk;
}

}  // namespace host

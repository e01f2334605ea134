/*
 * Measures how loud a stretch of noise is and prints it as an RMS level in dBFS. After the
 * arguments are checked, the chosen stretches are read block by block into per-channel sums and
 * extremes, and the same blocks feed a profile meter if a profile was asked for. Input without
 * measurable noise is refused before any result is written. The profile is written next, and the
 * level is printed last, so a profile that fails leaves no level on standard output. Standard
 * output carries the level alone; notes about the run go to standard error.
 */
#include "app/cli/Noiseprint.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/host/CatalogDenoise.h"
#include "app/host/Exit.h"
#include "app/host/Host.h"
#include "app/host/Numbers.h"
#include "app/host/SoundFile.h"
#include "denoise/DeHiss.h"
#include "denoise/NoiseProfile.h"
#include "platform/wavefile/WaveFile.h"

namespace host {

int NoiseprintCommand(const std::vector<std::string>& args) {
  const char* usage = "usage: zarnsp noiseprint IN [select=START-END[,...]] [--profile FILE [frame=N]]";
  std::string path, select, profilePath;
  // Starts from the frame size dehiss uses by default, so a profile made without frame= fits a
  // render without it.
  int frame = DehissHostFrame();
  // Needed apart from frame, which has a value from the start and cannot show whether the user set
  // it.
  bool frameGiven = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      std::printf(
          "%s\n"
          "  prints the RMS level in dBFS of a stretch of pure noise (the whole file by default), the value\n"
          "  to give `zarnsp render dehiss IN OUT noise=LEVEL`; with --profile, also writes the noise's\n"
          "  spectrum per bin for `zarnsp render dehiss IN OUT profile=FILE` (frame= must match the\n"
          "  render's, %d by default; the file's form is in docs/NOISEPROFILE.md)\n",
          usage, frame);
      return kExitOk;
    }
    if (a == "--profile") {
      if (i + 1 >= args.size()) {
        PrintError(std::string("noiseprint: --profile needs a FILE (") + usage + ")");
        return kExitUsage;
      }
      profilePath = args[++i];
    } else if (a.rfind("select=", 0) == 0) {
      select = a.substr(7);
    } else if (a.rfind("frame=", 0) == 0) {
      double v = 0.0;
      const std::string text = a.substr(6);
      // Compared as a double, so 512.5 is refused and the conversion to int below is exact.
      if (!ParseNumber(text, v) || (v != 128 && v != 256 && v != 512 && v != 1024 && v != 2048)) {
        PrintError("noiseprint: frame=" + text + ": expected 128, 256, 512, 1024 or 2048");
        return kExitUsage;
      }
      frame = static_cast<int>(v);
      frameGiven = true;
    } else if (path.empty()) {
      path = a;
    } else {
      PrintError("noiseprint: unexpected argument '" + Escaped(a) + "' (" + usage + ")");
      return kExitUsage;
    }
  }
  if (path.empty()) {
    PrintError(std::string("noiseprint: expected IN (") + usage + ")");
    return kExitUsage;
  }
  if (frameGiven && profilePath.empty()) {
    PrintError("noiseprint: frame= sets the profile's analysis; give --profile FILE with it");
    return kExitUsage;
  }
  // Any format render reads, at the 16 bits dehiss will see.
  SoundInput input;
  std::string why;
  if (const int code = input.Open(path, why)) return FailWith(code, why);
  CWaveFile f;
  if (!f.Open(input.WavePath().c_str(), CWaveFile::modeWaveRead)) {
    PrintError(input.Named(f.GetErrorText().str()));
    return kExitFile;
  }
  f.SetConvert8(1);  // the 16-bit scale the processor works in
  const WAVEHEADERSTRUCT h = f.GetHeader();
  // The whole file unless select= replaces it. The end is exclusive: 0 to 1000 covers 1000 frames.
  std::vector<FrameStretch> stretches{{0, f.GetTotalFrames64()}};
  std::string error;
  if (!select.empty() && !ParseSelections(select, h.sampleRate, f.GetTotalFrames64(), stretches, error)) {
    PrintError(error);
    return kExitUsage;
  }
  // The mean is taken out per channel: the threshold compares with the
  // noise's power, and a DC offset is not hiss.
  const int channels = std::max<int>(1, h.channels);
  std::vector<double> sum(channels, 0.0), sum2(channels, 0.0);
  // Started at the opposite ends of the 16-bit range, so the first sample sets both.
  std::vector<int> lo(channels, 32767), hi(channels, -32768);
  std::int64_t count = 0;
  std::vector<short> block(8192 * channels);
  // Stays null without --profile, which the loop and the writing step test for.
  std::unique_ptr<CNoiseProfileMeter> meter;
  if (!profilePath.empty())
    meter = std::make_unique<CNoiseProfileMeter>(static_cast<int>(h.sampleRate), frame, channels);
  for (const FrameStretch& s : stretches) {
    f.Seek(static_cast<int>(s.start), 0);
    // Stretches need not adjoin in the file, so the meter is told where a new one begins.
    if (meter) meter->BeginStretch();
    for (std::int64_t left = s.end - s.start; left > 0;) {
      const int n = static_cast<int>(std::min<std::int64_t>(8192, left));
      // A short read ends the command, as a level from part of the stretch would pass for one of
      // the whole.
      if (f.Read(block.data(), n) != n) {
        PrintError(path + ": cannot read frames " + std::to_string(s.start) + "..");
        return kExitFile;
      }
      for (int i = 0; i < n; ++i)
        for (int c = 0; c < channels; ++c) {
          // Channels are interleaved: in stereo, channel 1 of frame 2 is block[5].
          const short s = block[static_cast<size_t>(i) * channels + c];
          lo[c] = std::min<int>(lo[c], s);
          hi[c] = std::max<int>(hi[c], s);
          // As a double, because squares reach 2^30 and their sum would soon overflow an int.
          // Whole numbers stay exact in it up to 2^53.
          const double v = s;
          sum[c] += v;
          sum2[c] += v * v;
        }
      if (meter) meter->Add(block.data(), static_cast<size_t>(n));
      count += n;
      left -= n;
    }
  }
  if (count == 0) {
    PrintError(path + ": no frames to measure");
    return kExitUsage;
  }
  // One frame equals its own mean, so its noise power would come out as zero whatever it holds.
  if (count < 2) {
    PrintError(path + ": the stretch is " + std::to_string(count) +
               " frame, too short to measure a noise level (at least 2 frames)");
    return kExitFailed;
  }
  // The offset is taken out, so a stretch that holds one value on every
  // channel has no noise; a non-zero value is a DC offset, not silence.
  bool constant = true, zero = true;
  std::string values;
  for (int c = 0; c < channels; ++c) {
    // All channels must be flat for the refusal below. A stereo file with one flat and one noisy
    // channel is still measured.
    constant = constant && lo[c] == hi[c];
    zero = zero && lo[c] == 0 && hi[c] == 0;
    // The lowest value is enough for the message, which is used only when lowest and highest
    // agree.
    values += (c ? ", " : "") + std::to_string(lo[c]);
  }
  if (constant && !zero) {
    PrintError(path + ": the stretch holds one constant value (a DC offset of " + values +
               " on the 16-bit scale) and no noise to measure");
    return kExitFailed;
  }
  double power = 0.0;
  for (int c = 0; c < channels; ++c) {
    const double mean = sum[c] / count;
    // The mean square less the squared mean is the power without the offset. Samples 1 and 3 give
    // 10 / 2 - 2 * 2 = 1.
    power += sum2[c] / count - mean * mean;
  }
  power /= channels;
  // Also keeps zero, or a tiny negative from rounding, away from the logarithm.
  if (power <= 0.0) {
    PrintError(path + ": the stretch is digital silence; there is no noise to measure");
    return kExitFailed;
  }
  // The factor is 10 for a power and 20 for the full-scale amplitude. A power of 1, an RMS of one
  // 16-bit step, gives about -90.3 dBFS.
  const double dbfs = 10.0 * std::log10(power) - 20.0 * std::log10(32768.0);
  if (meter) {
    CNoiseProfile profile;
    if (!meter->Finish(profile, error)) {
      PrintError(path + ": " + error);
      return kExitFailed;
    }
    // Written beside the target and renamed, so a failure leaves no half file.
    const std::string part = profilePath + ".part";
    // Writing and renaming can each fail. The rename sets no error text, so an empty one gets the
    // general message.
    if (!profile.Write(part, error) || std::rename(part.c_str(), profilePath.c_str()) != 0) {
      std::remove(part.c_str());
      PrintError(profilePath + ": " + (error.empty() ? std::string("cannot write the profile") : error));
      return kExitFile;
    }
    std::fprintf(stderr, "zarnsp: noise profile of %ld frames of %d samples written to %s\n", profile.frames,
                 frame, profilePath.c_str());
  }
  const std::string measured = FormatFixed(dbfs, 1);
  std::printf("%s dBFS\n", measured.c_str());
  // The suggestion is one dehiss takes: a level below its range is its lowest.
  const ParamDescriptor* noise = FindParam(CDeHissSoundProcessorParams().GetParamTable(), "noise");
  std::string level = measured;
  double rounded = 0.0;
  // Compares the rounded text that was printed, not dbfs, so the suggestion agrees with the level
  // shown. If the lowest were -80, a reading of -92.3 would be suggested as -80.
  if (noise != nullptr && ParseNumber(measured, rounded) && rounded < noise->minValue)
    level = FormatNumber(noise->minValue);
  std::fprintf(stderr, "zarnsp: %lld frames measured; render with noise=%s%s\n",
               static_cast<long long>(count), level.c_str(),
               level == measured ? "" : " (the lowest dehiss takes)");
  return kExitOk;
}

}  // namespace host

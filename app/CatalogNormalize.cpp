// The normalize entry: the peak is measured on the input unless given.
#include <cmath>

#include "app/CatalogEntries.h"
#include "app/Host.h"
#include "app/Numbers.h"
#include "app/Render.h"
#include "effects/FadeNormalize.h"
#include "platform/wavefile/WaveFile.h"

namespace host {

namespace {

// Both limits are allowed. 32768 is the magnitude of the lowest 16-bit sample, -32768, and one
// more than the highest positive one.
constexpr int kMinPeak = 1, kMaxPeak = 32768;

// A peak of 0 or below would scale by a huge or negative factor.
bool applyNormalizeOption(RenderJob& job, const std::string& name, const std::string& value,
                          std::string& error) {
  if (name != "peak") return false;
  double v = 0.0;
  // The floor test refuses fractions such as 100.5, and NaN as well, since NaN differs from
  // itself.
  if (!ParseNumber(value, v) || v != std::floor(v) || v < kMinPeak || v > kMaxPeak) {
    error = "peak=" + value + ": expected a whole sample value from 1 to 32768";
    return false;
  }
  job.peakGiven = true;
  // Exact, because v is known to be whole and in range by now.
  job.peak = static_cast<int>(v);
  return true;
}

bool prepareNormalize(RenderJob& job, std::string& error) {
  // A given peak saves the scan, and the input is not opened here.
  if (job.peakGiven) return true;
  CWaveFile file;
  if (!file.Open(job.input.c_str(), CWaveFile::modeWaveRead)) {
    error = file.GetErrorText().str();
    job.failureExit = kExitFile;
    return false;
  }
  // Reads the input ahead of the render, with the job passed along for the progress callback.
  job.peak = CNormalizeSoundProcessor::GetMaxValueInFile(file, job.scanProgress, &job);
  return true;
}

// Needs prepareNormalize to have run, as job.peak holds the measured value only after that.
void configureNormalize(RenderJob& job) {
  static_cast<CNormalizeSoundProcessor*>(job.processor)->m_nPeak = job.peak;
}

}  // namespace

CatalogEntry NormalizeEntry() {
  // The range in the help repeats kMinPeak and kMaxPeak as text, so change them together.
  return {"normalize",
          "CNormalizeSoundProcessor",
          "scales a file so that its peak reaches a level",
          {{"peak", "VALUE", "the input's peak sample value; measured from the input when not given", "",
            "measured", "1..32768"}},
          applyNormalizeOption,
          prepareNormalize,
          configureNormalize,
          {"level=0.9", "level=1 peak=16384"}};
}

}  // namespace host

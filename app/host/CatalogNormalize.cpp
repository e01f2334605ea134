// The normalize entry: the peak is measured on the input unless given.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "app/host/Catalog.h"
#include "app/host/Host.h"
#include "app/host/Numbers.h"
#include "app/host/RenderJob.h"
#include "effects/FadeNormalize.h"
#include "platform/wavefile/WaveFile.h"

namespace host {

namespace {

// The upper end is the magnitude of the most negative 16-bit sample, -32768, which is one more
// than the largest positive one.
constexpr int kMinPeak = 1, kMaxPeak = 32768;

// A peak of 0 or below would scale by a huge or negative factor.
bool applyNormalizeOption(RenderJob& job, const std::string& name, const std::string& value,
                          std::string& error) {
  if (name != "peak") return false;
  double v = 0.0;
  // Comparing with floor refuses fractions such as 1.5, and also a NaN, which is unequal to
  // itself; an infinity falls to the range check.
  if (!ParseNumber(value, v) || v != std::floor(v) || v < kMinPeak || v > kMaxPeak) {
    error = "peak=" + value + ": expected a whole sample value from 1 to 32768";
    return false;
  }
  job.peakGiven = true;
  job.peak = static_cast<int>(v);
  return true;
}

// Measured here and not while options are read, because a later stage of a chain gets its real
// input file only just before it runs. A scan that is cancelled marks the job through
// scanProgress, and the caller looks at that mark after this returns true.
bool prepareNormalize(RenderJob& job, std::string& error) {
  if (job.peakGiven) return true;
  CWaveFile file;
  if (!file.Open(job.input.c_str(), CWaveFile::modeWaveRead)) {
    error = file.GetErrorText().str();
    job.failureExit = kExitFile;
    return false;
  }
  job.peak = CNormalizeSoundProcessor::GetMaxValueInFile(file, job.scanProgress, &job);
  return true;
}

void configureNormalize(RenderJob& job) {
  static_cast<CNormalizeSoundProcessor*>(job.processor)->m_nPeak = job.peak;
}

// The peak the scale was computed from, and the gain it gave.
void summarizeNormalize(RenderJob& job, std::vector<std::pair<std::string, std::string>>& fields) {
  const auto& p = RecordCast<CNormalizeSoundProcessorParams>(*job.params);
  // A silent file has peak 0; taking at least 1 keeps the division below defined.
  const int peak = std::max(std::abs(job.peak), 1);
  fields.emplace_back("peak_used", std::to_string(peak));
  // With level=0.9 and a peak of 16384 the gain is 0.9 * 32768 / 16384 = 1.8, reported as 5.1 dB.
  // A level of 0 has no logarithm and is reported as null.
  const double gain = p.m_dLevel * 32768.0 / peak;
  fields.emplace_back("gain_db",
                      gain > 0.0 ? FormatNumber(std::round(200.0 * std::log10(gain)) / 10.0) : "null");
}

}  // namespace

ZARNSP_CATALOG_ENTRY(NormalizeEntry, 30) {
  CatalogEntry e{"normalize",
                 "CNormalizeSoundProcessor",
                 "scales a file so that its peak reaches a level",
                 {{"peak", "VALUE", "the input's peak sample value; measured from the input when not given",
                   "", "measured", "1..32768"}},
                 applyNormalizeOption,
                 prepareNormalize,
                 configureNormalize,
                 {"level=0.9", "level=1 peak=16384"},
                 {{"level=0.9"}, "normalize to 90 % of full scale"}};
  e.summarize = summarizeNormalize;
  return e;
}

}  // namespace host

// The studio's preview runs dehiss through its forker; the host's options
// (rule=, fast-attack=, profile=) must reach the forker's children as they
// reach a render's processor, or the preview sounds unlike the render. In
// process: the same settings through the render and through the forker
// configured by the catalogue entry give the same samples.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "app/host/Catalog.h"
#include "app/host/Chain.h"
#include "app/host/RenderJob.h"
#include "denoise/DeHiss.h"
#include "denoise/NoiseProfile.h"
#include "runner/RunProcessor.h"
#include "support/TestSupport.h"
#include "support/WaveFiles.h"

namespace {

constexpr int kRate = 44100;

using Settings = std::vector<std::pair<std::string, std::string>>;

// A job for `render dehiss IN ... settings` as the host builds it, up to
// its processor.
std::unique_ptr<host::RenderJob> Job(const std::string& in, const Settings& settings) {
  auto job = std::make_unique<host::RenderJob>();
  job->entry = host::FindEntry("dehiss");
  job->input = in;
  job->quiet = true;
  std::string error;
  EXPECT_EQ(host::ProbeInput(in, job->inputHeader, job->inputFrames, error), 0) << error;
  host::NewRecord(*job);
  EXPECT_EQ(host::ApplySettings(*job, settings, error), 0) << error;
  EXPECT_TRUE(job->entry->prepare(*job, error)) << error;
  return job;
}

TEST(HostDehissPreview, TheForkerSoundsAsTheRender) {
  testsupport::TempDir dir;
  // Half a second of hiss falling towards high frequencies, then tones in it.
  std::mt19937 g(25);
  std::normal_distribution<double> white(0.0, 600.0);
  std::vector<short> x(2 * kRate);
  double lowPassed = 0.0;
  for (size_t i = 0; i < x.size(); ++i) {
    lowPassed = 0.9 * lowPassed + 0.1 * white(g);
    const double t = static_cast<double>(i) / kRate;
    const double tones =
        i < kRate / 2 ? 0.0 : 3000.0 * std::sin(2 * M_PI * 440 * t) + 800.0 * std::sin(2 * M_PI * 3100 * t);
    x[i] = static_cast<short>(std::lround(tones + lowPassed));
  }
  const std::string in = dir.File("in.wav");
  testsupport::WriteWave(in, kRate, 1, 16, x);
  CNoiseProfileMeter meter(kRate, 1024, 1);
  meter.Add(x.data(), kRate * 2 / 5);
  CNoiseProfile profile;
  std::string error;
  ASSERT_TRUE(meter.Finish(profile, error)) << error;
  const std::string hiss = dir.File("hiss.txt");
  ASSERT_TRUE(profile.Write(hiss, error)) << error;

  // The host's rule with a profile; the record's rule with the host's fast
  // attack (the record has none).
  const Settings cases[] = {{{"profile", hiss}}, {{"rule", "smooth"}, {"noise", "-45"}}};
  for (const Settings& settings : cases) {
    SCOPED_TRACE(settings[0].first + "=" + settings[0].second);
    auto render = Job(in, settings);
    RunReport report;
    ASSERT_EQ(host::RunJob(*render, dir.File("render.wav"), nullptr, report), RUN_COMPLETED) << report.reason;

    auto preview = Job(in, settings);
    CAutoDeHissSoundProcessor* forker = CAutoDeHissSoundProcessor::BeginThread();
    ASSERT_NE(forker, nullptr);
    preview->processor = forker;
    preview->entry->configure(*preview);
    ASSERT_EQ(
        RunProcessor(forker, preview->params.get(), in.c_str(), dir.File("forker.wav").c_str(), nullptr),
        RUN_COMPLETED);

    const auto a = testsupport::ReadWave(dir.File("render.wav"));
    const auto b = testsupport::ReadWave(dir.File("forker.wav"));
    ASSERT_EQ(a.size(), x.size());
    EXPECT_EQ(a, b);
    EXPECT_NE(a, x);
  }
}

}  // namespace

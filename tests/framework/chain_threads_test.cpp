// Chains of processors in one call: the result equals the stages rendered
// one after another with RunProcessor through files, sample for sample; the
// length is kept; a cancel or a failing stage ends every stage and leaves no
// temporary file behind.
#include "runner/RunChain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "effects/Equalizer.h"
#include "effects/FadeNormalize.h"
#include "framework/FrameworkTestFixtures.h"
#include "framework/SoundProcessor.h"
#include "platform/core/Exception.h"
#include "platform/wavefile/WaveFile.h"
#include "support/TestSupport.h"

using namespace fwtest;

namespace {

// Throws from its run after a few blocks, as a processor whose engine fails.
class CFailingProcessor : public CSoundProcessor {
  DECLARE_SOUNDPROCESSOR(CFailingProcessor)

 public:
  // Copies up to four blocks of 1024 frames before it throws, so the failure comes in the middle
  // of a stream and not at its start. The block of 2048 shorts fits 1024 frames of at most two
  // channels.
  int StartProcessing() override {
    std::vector<short> block(2048);
    for (int i = 0; i < 4 && !m_bBreak; ++i) {
      const int n = ReadSamples(block.data(), 1024, nullptr);
      WriteSamples(block.data(), n);
    }
    // The throw stands after the loop, so it is also reached when a break cut the copying short.
    throw CNotSupportedException();
  }
};
IMPLEMENT_DYNCREATE(CFailingProcessor, CSoundProcessor)

// Keeps every other frame: a stage that changes the length.
class CHalvingProcessor : public CSoundProcessor {
  DECLARE_SOUNDPROCESSOR(CHalvingProcessor)

 public:
  int CalculateOutputSampleCount(int nInFrames) override { return nInFrames / 2; }
  // Works through the input in blocks of as many frames as 4096 shorts hold, 2048 for stereo, and
  // packs the kept frames to the front of the second buffer before writing them.
  int StartProcessing() override {
    const int channels = GetInputFormat().nChannels;
    std::vector<short> in(4096), out(4096);
    while (!m_bBreak) {
      CLockLevel lock(m_lockProcess);
      const int want = 4096 / channels;
      const int n = ReadSamples(in.data(), want, nullptr);
      int kept = 0;
      // The count runs on across blocks, so that the choice does not start afresh with each one.
      // With three channels a block has 1365 frames, so the second block begins at frame 1365, an
      // odd one, and drops it.
      for (int i = 0; i < n; ++i, ++m_nSeen) {
        if (m_nSeen % 2 != 0) continue;
        std::copy_n(in.begin() + i * channels, channels, out.begin() + kept * channels);
        ++kept;
      }
      if (!m_bBreak) WriteSamples(out.data(), kept);
      // An input that is an exact multiple of the block still ends here: 4096 stereo frames give
      // two full reads, then one of 0 frames, which writes nothing and leaves the loop.
      if (n < want) break;  // the short read after the end of the input
    }
    return 0;
  }

 private:
  // StartProcessing does not reset this, so an object serves for one run. The reference and the
  // chain each begin a processor of their own.
  long m_nSeen = 0;
};
IMPLEMENT_DYNCREATE(CHalvingProcessor, CSoundProcessor)

// One stage as the test describes it: the processor class and its record.
struct StageSpec {
  // More than a label: "normalize" makes the chain stage ask for its whole input, and "halving"
  // changes the length the test expects.
  std::string name;
  // A factory and not an object, because one description is used twice, for the reference files
  // and for the chain, and each use needs its own thread.
  std::function<CSoundProcessor*()> begin;
  // Returns a new record that the caller owns; both users put it into a unique_ptr at once.
  std::function<CSoundProcessorParams*()> record;
};

StageSpec Passthrough() {
  return {"passthrough", [] { return CSoundProcessor::BeginThread(); },
          [] { return new CSoundProcessorParams; }};
}

StageSpec Halving() {
  return {"halving", [] { return CHalvingProcessor::BeginThread(); },
          [] { return new CSoundProcessorParams; }};
}

// The inner function copies band, value and linear, since it is called after this function has
// returned. The band indexes the record's array unchecked, so it must be a valid one.
StageSpec Equalizer(int band, int value, bool linear) {
  return {"equalizer" + std::string(linear ? " linear" : ""),
          [] { return CEqualizerSoundProcessor::BeginThread(); },
          [=] {
            auto* p = new CEqualizerSoundProcessorParams;
            p->m_nBandValues[band] = static_cast<std::int16_t>(value);
            p->m_nLinearPhase = linear ? 1 : 0;
            return p;
          }};
}

StageSpec Fade(double in, double out) {
  return {"fade", [] { return CFadeSoundProcessor::BeginThread(); },
          [=] {
            auto* p = new CFadeSoundProcessorParams;
            p->m_dFadeIn = in;
            p->m_dFadeOut = out;
            return p;
          }};
}

// The record carries the level alone. The peak belongs to the processor and has to be set through
// SetPeakFrom before the run.
StageSpec Normalize(double level) {
  return {"normalize", [] { return CNormalizeSoundProcessor::BeginThread(); },
          [=] {
            auto* p = new CNormalizeSoundProcessorParams;
            p->m_dLevel = level;
            return p;
          }};
}

// Normalize takes its peak from the file it reads, as the host measures it.
bool SetPeakFrom(CSoundProcessor* p, const char* file) {
  // Any other kind of processor needs no peak and counts as success, so callers can use this for
  // every stage without asking what it is.
  auto* n = dynamic_cast<CNormalizeSoundProcessor*>(p);
  if (n == nullptr) return true;
  CWaveFile f;
  // A missing name or a file that does not open is an error for normalize, as there is nothing to
  // measure.
  if (file == nullptr || !f.Open(file, CWaveFile::modeWaveRead)) return false;
  n->m_nPeak = CNormalizeSoundProcessor::GetMaxValueInFile(f);
  return true;
}

// The reference: each stage rendered by RunProcessor into a file of its own.
WaveContent RenderOneAfterAnother(const std::vector<StageSpec>& specs, const std::string& in,
                                  const testsupport::TempDir& dir) {
  std::string from = in;
  for (size_t k = 0; k < specs.size(); ++k) {
    // The reference files go into the test's own directory and not into the one watched for
    // leftovers. The next case overwrites them.
    const std::string to = dir.File("ref" + std::to_string(k) + ".wav");
    CSoundProcessor* p = specs[k].begin();
    std::unique_ptr<CSoundProcessorParams> params(specs[k].record());
    // Measured on the output of the stage before, which is complete by now. This is an EXPECT
    // because the ASSERT macros return without a value and cannot be used in a function that
    // returns one.
    EXPECT_TRUE(SetPeakFrom(p, from.c_str()));
    EXPECT_EQ(RunProcessor(p, params.get(), from.c_str(), to.c_str(), nullptr), RUN_COMPLETED)
        << specs[k].name;
    from = to;
  }
  return ReadWave(from);
}

// Owns the parameter records while the stages hold plain pointers to them, so a Chain must outlive
// the RunChain call that uses its stages.
struct Chain {
  std::vector<std::unique_ptr<CSoundProcessorParams>> records;
  std::vector<ChainStage> stages;
  // The processors' threads begin here already, before RunChain is called. A test that swaps a
  // stage's processor has to end the one made here.
  explicit Chain(const std::vector<StageSpec>& specs) {
    for (const StageSpec& s : specs) {
      records.emplace_back(s.record());
      ChainStage st;
      st.processor = s.begin();
      // The pointer stays valid when the vector grows, as only the unique_ptr moves and not the
      // record.
      st.params = records.back().get();
      // The peak has to be known before the first frame is scaled, so normalize cannot work on a
      // stream that is still being made.
      st.readsWholeInput = s.name == "normalize";
      CSoundProcessor* p = st.processor;
      // Captures the processor pointer by value, because the local stage is moved away below. A
      // replaced processor therefore needs a new callback too.
      st.beforeRun = [p](const char* file, std::string& error) {
        if (SetPeakFrom(p, file)) return true;
        error = "no file to measure";
        return false;
      };
      stages.push_back(std::move(st));
    }
  }
};

// Points TMPDIR at a directory of its own for the time of a test. Input, output and reference
// files lie in the other directory, so anything found in this one was left behind by a run.
class ChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    m_oldTmp = old ? old : "";
    // Keeps a variable that was not set apart from one set to an empty text, so that TearDown
    // restores the exact state.
    m_hadTmp = old != nullptr;
    setenv("TMPDIR", temps.Path().c_str(), 1);
  }
  void TearDown() override {
    if (m_hadTmp)
      setenv("TMPDIR", m_oldTmp.c_str(), 1);
    else
      unsetenv("TMPDIR");
  }
  testsupport::TempDir dir;
  testsupport::TempDir temps;  // $TMPDIR of the chains: empty after each

 private:
  std::string m_oldTmp;
  bool m_hadTmp = false;
};

// The largest magnitude on the 16-bit scale (8-bit samples widened).
int PeakOf(const WaveContent& w) {
  // An int, because the largest magnitude does not fit a short: the 8-bit value 0 gives (0 - 128)
  // * 256 = -32768, so 32768, while 255 gives 32512.
  int peak = 0;
  if (w.header.bitsPerSample == 8) {
    for (const unsigned char b : w.data) peak = std::max(peak, std::abs((b - 128) * 256));
  } else {
    for (const short v : w.Samples16()) peak = std::max(peak, std::abs(static_cast<int>(v)));
  }
  return peak;
}

// Two sines and a small share of the pattern, which keeps the signal from repeating so that a
// shifted or lost frame shows. The sum stays within 9000 + 4000 + 1500 = 14500, so the cast to
// short cannot overflow.
std::vector<short> Tone(int frames, int channels) {
  std::vector<short> s(static_cast<size_t>(frames) * static_cast<size_t>(channels));
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      s[static_cast<size_t>(i * channels + c)] =
          static_cast<short>(9000.0 * std::sin(0.013 * i * (c + 1)) + 4000.0 * std::sin(0.41 * i + c) +
                             PatternSample(i, c) / 20);
  return s;
}

TEST_F(ChainTest, EqualsTheStagesRenderedOneAfterAnother) {
  const struct {
    const char* name;
    int channels, bits, rate, frames;
    std::vector<StageSpec> stages;
  } cases[] = {
      {"equalizer, fade, normalize",
       2,
       16,
       44100,
       70001,
       {Equalizer(5, -6, false), Fade(0.3, 0.4), Normalize(0.9)}},
      {"linear-phase equalizer, then another",
       2,
       16,
       22050,
       50000,
       {Equalizer(1, -4, true), Equalizer(7, 6, false)}},
      {"8-bit mono through a linear-phase stage and normalize",
       1,
       8,
       11025,
       30010,
       {Passthrough(), Equalizer(3, -5, false), Equalizer(6, -3, true), Normalize(0.5)}},
      {"normalize first, fade last", 2, 16, 44100, 40000, {Normalize(1.0), Passthrough(), Fade(0.1, 0.2)}},
      {"a stage that halves the length between two others",
       2,
       16,
       22050,
       30001,
       {Equalizer(2, -4, false), Halving(), Equalizer(5, 3, false), Normalize(0.6)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = dir.File("in.wav"), out = dir.File("out.wav");
    const std::vector<short> tone = Tone(c.frames, c.channels);
    if (c.bits == 16) {
      WriteWave16(in, c.channels, tone, c.rate);
    } else {
      std::vector<unsigned char> bytes(tone.size());
      // The shift rounds down and 128 is the middle of unsigned 8-bit sound: -14500 becomes -57
      // and then 71, 14500 becomes 56 and then 184.
      for (size_t i = 0; i < tone.size(); ++i) bytes[i] = static_cast<unsigned char>((tone[i] >> 8) + 128);
      WriteWaveBytes(in, Format(c.channels, 8, c.rate), bytes.data(), bytes.size());
    }
    const WaveContent expected = RenderOneAfterAnother(c.stages, in, dir);

    Chain chain(c.stages);
    ChainReport report;
    ChainOptions options;
    options.measurePeaks = true;
    ASSERT_EQ(RunChain(chain.stages, in.c_str(), out.c_str(), nullptr, report, options), RUN_COMPLETED)
        << report.run.reason;
    const WaveContent got = ReadWave(out);
    // Looks at the second stage alone, so a halving stage must stand there in the table. Frames 0,
    // 2 and so on are kept, which rounds an odd length up: 30001 gives 15001.
    const int halved = c.stages[1].name == "halving" ? 2 : 1;
    EXPECT_EQ(got.Frames(), (c.frames + halved - 1) / halved);
    EXPECT_EQ(got.header.bitsPerSample, c.bits);
    EXPECT_TRUE(got.data == expected.data);
    ASSERT_EQ(report.stages.size(), c.stages.size());
    EXPECT_EQ(report.stages.front().inputFrames, c.frames);
    // The report gives peaks on the 16-bit scale for 8-bit files too, hence the widening in
    // PeakOf.
    EXPECT_EQ(report.stages.front().peakIn, PeakOf(ReadWave(in)));
    EXPECT_EQ(report.stages.back().peakOut, PeakOf(got));
    EXPECT_EQ(report.stages.back().outputFrames, got.Frames());
    // Ties neighbours together: what one stage puts out, in frames and in peak, is what the next
    // takes in. The check for a peak above 0 keeps two unmeasured zeros from passing as equal.
    for (size_t k = 0; k < c.stages.size(); ++k) {
      if (c.stages[k].name != "halving") {
        EXPECT_EQ(report.stages[k].outputFrames, report.stages[k].inputFrames);
      }
      if (k > 0) {
        EXPECT_EQ(report.stages[k].inputFrames, report.stages[k - 1].outputFrames);
      }
      EXPECT_GT(report.stages[k].peakOut, 0);
      if (k > 0) {
        EXPECT_EQ(report.stages[k].peakIn, report.stages[k - 1].peakOut);
      }
    }
    // Looked at while the chain object still exists, so RunChain itself must have removed its
    // files.
    EXPECT_TRUE(temps.List().empty());
  }
}

TEST_F(ChainTest, CancelAndFailureEndEveryStageAndLeaveNoTemporaryFile) {
  const std::string in = dir.File("in.wav"), out = dir.File("out.wav");
  WriteWave16(in, 2, Tone(200000, 2));
  {
    // Cancelled once the second part of the chain (from normalize's
    // temporary input on) has started.
    Chain chain({Equalizer(2, -3, false), Normalize(0.8), Equalizer(4, 3, true)});
    bool second = false;
    // Keeps the original callback, which the replacement still calls; without it normalize would
    // run with no peak set.
    auto measure = chain.stages[1].beforeRun;
    chain.stages[1].beforeRun = [&](const char* file, std::string& error) {
      second = true;
      return measure(file, error);
    };
    ChainReport report;
    // The progress callback returns 0 until normalize is about to measure its input, then 1, which
    // asks for the cancel.
    const int result = RunChain(
        chain.stages, in.c_str(), out.c_str(), [&](double) { return second ? 1 : 0; }, report);
    EXPECT_EQ(result, RUN_CANCELLED);
    EXPECT_TRUE(temps.List().empty());
  }
  {
    // The second of three stages fails while the others wait on it.
    Chain chain({Equalizer(2, -3, false), Passthrough(), Passthrough()});
    // The constructor has already begun a pass-through in this place. It is ended before its
    // pointer is overwritten, as nothing else could end it afterwards.
    chain.stages[1].processor->KillProcessor(true);
    chain.stages[1].processor = CFailingProcessor::BeginThread();
    // The old callback still points to the processor just killed and would use it after its end.
    chain.stages[1].beforeRun = nullptr;
    ChainReport report;
    EXPECT_EQ(RunChain(chain.stages, in.c_str(), out.c_str(), nullptr, report), RUN_FAILED);
    // Stages count from 0. The others are ended as well, but the report has to name the one that
    // failed.
    EXPECT_EQ(report.stage, 1);
    EXPECT_EQ(report.run.failure, RunReport::Failure::Processing);
    EXPECT_TRUE(temps.List().empty());
  }
  {
    // A stage's own refusal before it starts names it; nothing runs after.
    Chain chain({Passthrough(), Normalize(1.0)});
    // Replaces the peak measurement of normalize. The text set here must arrive unchanged as the
    // reason of the run.
    chain.stages[1].beforeRun = [](const char*, std::string& error) {
      error = "refused";
      return false;
    };
    ChainReport report;
    EXPECT_EQ(RunChain(chain.stages, in.c_str(), out.c_str(), nullptr, report), RUN_FAILED);
    EXPECT_EQ(report.stage, 1);
    EXPECT_EQ(report.run.reason, "refused");
    EXPECT_TRUE(temps.List().empty());
  }
}

}  // namespace

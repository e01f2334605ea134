// The noise-reduction and mixer entries: dehiss (stream mode, or the engine's
// own file mode on selections), mix and mix2 (the second input connected as
// the second feed), and `zarnsp noiseprint`, which measures the level to give
// noise=.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/CatalogEntries.h"
#include "app/Exit.h"
#include "app/Host.h"
#include "app/Noiseprint.h"
#include "app/Numbers.h"
#include "app/Progress.h"
#include "app/Render.h"
#include "app/Selections.h"
#include "buffers/WaveFileEndpoints.h"
#include "denoise/DeHiss.h"
#include "effects/Mix.h"
#include "framework/RunProcessor.h"
#include "platform/wavefile/WaveFile.h"

namespace host {

namespace {

using Stretch = FrameStretch;

// Records the clip flag on the worker thread as a mix run ends.
class CMixEndWatch : public CObject {
 public:
  // The two mixer classes are told apart by runtime class, because GetClip is reached through the
  // concrete type; any other processor counts as not clipped.
  int OnEnd(void* pEvent) {
    auto* ev = static_cast<SoundProcessorCallbackStruct*>(pEvent);
    CSoundProcessor* p = ev->pProcessor;
    int clip = 0;
    if (p->IsKindOf(RUNTIME_CLASS(CMixSoundProcessor))) clip = static_cast<CMixSoundProcessor*>(p)->GetClip();
    if (p->IsKindOf(RUNTIME_CLASS(CMix2SoundProcessor)))
      clip = static_cast<CMix2SoundProcessor*>(p)->GetClip();
    // The flag is raised here but not lowered, so it still holds when finishedMix reads it after
    // the run.
    if (clip && m_pClipped != nullptr) *m_pClipped = 1;
    return 1;
  }
  // Points at the clipped member of the same job's DenoiseOptions, set by configureMix; atomic
  // because the run's end is reported on the worker thread.
  std::atomic<int>* m_pClipped = nullptr;
};

// What the dehiss and mix options ask for, for one job (a chain's stages and
// a batch's files each have their own).
struct DenoiseOptions {
  std::string select;
  bool keepContext = true;
  bool contextGiven = false;
  // For dehiss, empty means no select= was given, and the whole file goes through the ordinary
  // processor.
  std::vector<Stretch> stretches;
  std::string second;
  std::int64_t secondFrames = 0;
  // Owned here because the processor is connected to it in configureMix and uses it for the whole
  // run.
  std::unique_ptr<CWaveFileFeed> secondFeed;
  std::atomic<int> clipped{0};
  // Handed to the processor by address, so it has to live in the job's state and not on
  // configureMix's stack.
  CMixEndWatch watch;
};

// Creates the state on first use, so the hooks may run in any combination. The cast back is
// unchecked: a job that reaches these hooks must not carry another entry's state.
DenoiseOptions& Options(RenderJob& job) {
  if (!job.entryState) job.entryState = std::make_shared<DenoiseOptions>();
  return *static_cast<DenoiseOptions*>(job.entryState.get());
}

// ---------------------------------------------------------------- dehiss

bool applyDehissOption(RenderJob& job, const std::string& name, const std::string& value,
                       std::string& error) {
  DenoiseOptions& o = Options(job);
  if (name == "select") {
    o.select = value;
    // Seconds are turned into frames and checked against the input here, so inputHeader and
    // inputFrames have to be filled before options are applied.
    return ParseSelections(value, job.inputHeader.sampleRate, job.inputFrames, o.stretches, error);
  }
  if (name == "context") {
    if (value != "keep" && value != "drop") {
      error = "context=" + value + ": expected keep or drop";
      return false;
    }
    o.keepContext = value == "keep";
    // Kept apart from keepContext because keep is also the default; without it prepareDehiss could
    // not tell context=keep from no option at all.
    o.contextGiven = true;
    return true;
  }
  return false;
}

// The check waits until all options are in, since context= may come before select= on the command
// line.
bool prepareDehiss(RenderJob& job, std::string& error) {
  DenoiseOptions& o = Options(job);
  // context= without select= would be silently ignored.
  if (o.contextGiven && o.stretches.empty()) {
    error = "context= applies to select=; give the stretches to denoise with select=START-END";
    job.failureExit = kExitUsage;
    return false;
  }
  return true;
}

// The file mode's engine: the host prints its own summary.
class CHostDoDeNoise : public CDoDeNoise {
 public:
  bool ExtraShowMsgCondition() override { return false; }
};

// Progress of one selection mapped onto the whole job.
struct SelectionProgress {
  // Must be set before the engine runs, as onSelectionProgress dereferences it without a test.
  RenderJob* job = nullptr;
  // Both are fractions of the whole job: where this selection begins and how much of the total it
  // covers.
  double base = 0.0, span = 1.0;
};
// The engine's callback receives nothing but a fraction, so the job has to be found through a
// variable. One per thread keeps parallel renders apart, provided the engine calls back on the
// thread that started it.
thread_local SelectionProgress g_selection;  // the render on this thread

// The result of the job's own callback goes back to the engine unchanged; without a callback it is
// 0.
int onSelectionProgress(double fraction) {
  RenderJob& job = *g_selection.job;
  return job.scanProgress ? job.scanProgress(g_selection.base + g_selection.span * fraction, &job) : 0;
}

// All of from's frames, as stored, to to's current position.
bool copyAll(CWaveFile& from, CWaveFile& to) {
  // A short copy counts as failure, because the number of frames copied has to equal the source's
  // length.
  return CopyFileWave(&from, &to, 0, -1) == from.GetTotalFrames64();
}

// Runs the engine on one selection; false with the reason.
bool denoiseSelection(RenderJob& job, const Stretch& s, const std::string& out, bool inPlace,
                      RunReport& report) {
  // Reads job.input itself, not the output, so a selection is not affected by what earlier ones
  // wrote.
  CWaveFile in;
  if (!in.Open(job.input.c_str(), CWaveFile::modeWaveRead)) {
    report.failure = RunReport::Failure::Input;
    report.reason = in.GetErrorText().str();
    return false;
  }
  // A copy, so the file, range and callback set below stay out of the job's parameter record and
  // the next selection starts from the user's settings.
  DeNoiseStruct settings = static_cast<CDeHissSoundProcessorParams&>(*job.params).m_Params;
  settings.pInputFile = &in;
  settings.strOutputFile = out.c_str();
  settings.bOpenExisting = 0;
  settings.bKeepOutputOpen = 0;
  // In place, out already holds a copy of the input and just the stretch is replaced; otherwise
  // out is a file for this selection alone.
  settings.bInPlaceSelection = inPlace ? 1 : 0;
  settings.nSelStart = static_cast<int>(s.start);
  // A stretch ends one past its last frame, while the engine wants the last frame itself: 0 to
  // 1000 becomes 0 and 999.
  settings.nSelEnd = static_cast<int>(s.end - 1);
  settings.pfnProgress = &onSelectionProgress;
  CHostDoDeNoise engine;
  if (!engine.InitClassDoDeNoise(&settings, false)) {
    report.failure = RunReport::Failure::Processing;
    report.reason = "selection " + std::to_string(s.start) + "f-" + std::to_string(s.end) +
                    "f cannot be denoised (see above)";
    return false;
  }
  float ratio = 0.0f;
  const int ok = engine.DoDeNoise(ratio);
  // DoDeNoise can succeed and still have stopped early, so the frame counts decide. They are read
  // before the engine is ended.
  const bool complete = engine.GetFramesProcessed() >= engine.GetTotalFrames();
  engine.EndClassDoDeNoise();
  if (!ok) {
    report.failure = RunReport::Failure::Output;
    report.reason = "cannot write";
    return false;
  }
  // False here leaves report.failure as it was; renderDehiss then looks at the cancel flags to
  // name the outcome.
  return complete;
}

int renderDehiss(RenderJob& job, const std::string& outPath, RunProgressCallback, RunReport& report) {
  DenoiseOptions& o = Options(job);
  // Without stretches there is nothing for the file mode to do, and the return value hands the job
  // back before a file is touched.
  if (o.stretches.empty()) return kRenderWithProcessor;
  std::int64_t total = 0;
  for (const Stretch& s : o.stretches) total += s.end - s.start;
  g_selection.job = &job;
  // The output starts as the input (context kept) or empty (selections only).
  CWaveFile in, outFile;
  if (!in.Open(job.input.c_str(), CWaveFile::modeWaveRead)) {
    report.failure = RunReport::Failure::Input;
    report.reason = in.GetErrorText().str();
    return RUN_FAILED;
  }
  // With conversion off on both files the samples outside the selections are copied as stored,
  // whatever their width.
  in.SetConvert8(0);
  outFile.SetConvert8(0);
  // The order matters: the header goes before the data, and the file is closed before
  // denoiseSelection or the append below opens it again by name. With context=drop it holds a
  // header and no frames at this point.
  if (!outFile.Open(outPath.c_str(), CWaveFile::modeWaveCreate) || !outFile.SetHeader(in.GetHeader(true)) ||
      (o.keepContext && !copyAll(in, outFile)) || !outFile.Close()) {
    report.failure = RunReport::Failure::Output;
    report.reason = outFile.GetErrorText().str();
    return RUN_FAILED;
  }
  double done = 0.0;
  for (const Stretch& s : o.stretches) {
    // With stretches of 100 and 300 frames the second gets base 0.25 and span 0.75, so half of it
    // done shows as 0.625 of the job. The base is taken before done grows.
    g_selection.base = done / total;
    g_selection.span = static_cast<double>(s.end - s.start) / total;
    done += s.end - s.start;
    bool ok;
    if (o.keepContext) {
      ok = denoiseSelection(job, s, outPath, true, report);
    } else {
      // Each selection into a file of its own, appended to the output.
      const CString part = CWaveFile::GetTempName();
      // An empty temporary name stops here, before the engine is given an output path.
      ok = !part.IsEmpty() && denoiseSelection(job, s, part.str(), false, report);
      if (ok) {
        CWaveFile p, dst;
        ok = p.Open(part, CWaveFile::modeWaveRead) && dst.Open(outPath.c_str(), CWaveFile::modeWaveReadWrite);
        if (ok) {
          p.SetConvert8(0);
          dst.SetConvert8(0);
          // Moves to the end of the data written so far, so selections follow one another in the
          // order of stretches.
          dst.Seek(dst.GetDataLength(), 0);
          // Close is part of the test, so a file that cannot be finished counts as a failed
          // append.
          ok = copyAll(p, dst) && dst.Close();
        }
        if (!ok && report.failure == RunReport::Failure::None) {
          report.failure = RunReport::Failure::Output;
          report.reason = "cannot append a denoised selection";
        }
      }
      // Runs after failures too, so no temporary file stays behind. p and dst have left their
      // scope by now, which matters on Windows, where an open file usually cannot be deleted.
      if (!part.IsEmpty()) std::remove(part);
    }
    // A stopped engine gives the same false as a failing one; the job's flag and the global
    // request tell the two apart.
    if (!ok) return job.cancelled || CancelRequested() ? RUN_CANCELLED : RUN_FAILED;
  }
  return RUN_COMPLETED;
}

void finishedDehiss(RenderJob& job) {
  DenoiseOptions& o = Options(job);
  // The summary is about selections, so a whole-file run prints none.
  if (o.stretches.empty() || job.quiet) return;
  std::int64_t total = 0;
  for (const Stretch& s : o.stretches) total += s.end - s.start;
  std::fprintf(stderr, "zarnsp: denoised %zu selection(s), %lld frames; %s\n", o.stretches.size(),
               static_cast<long long>(total),
               o.keepContext ? "the rest of the input is unchanged" : "the output holds the selections only");
}

// ---------------------------------------------------------------- mixers

bool applyMixOption(RenderJob& job, const std::string& name, const std::string& value, std::string& error) {
  if (name != "second") return false;
  DenoiseOptions& o = Options(job);
  CWaveFile f;
  // Opened now so that a missing file or a wrong format is reported before rendering starts; the
  // samples are read later through the feed.
  if (!f.Open(value.c_str(), CWaveFile::modeWaveRead)) {
    error = f.GetErrorText().str();
    job.failureExit = kExitFile;
    return false;
  }
  // The mixer combines the inputs sample by sample and nothing here converts them, so channels,
  // rate and width all have to agree.
  const WAVEHEADERSTRUCT a = job.inputHeader, b = f.GetHeader(true);
  if (a.channels != b.channels || a.sampleRate != b.sampleRate || a.bitsPerSample != b.bitsPerSample) {
    error = "second=" + Escaped(value) + ": " + std::to_string(b.channels) + " ch, " +
            std::to_string(b.sampleRate) + " Hz, " + std::to_string(b.bitsPerSample) +
            " bit; the first input has " + std::to_string(a.channels) + " ch, " +
            std::to_string(a.sampleRate) + " Hz, " + std::to_string(a.bitsPerSample) +
            " bit (both inputs need the same format)";
    return false;
  }
  // Stored after the checks have passed, so a non-empty second names a file that opened and
  // matched. A repeated second= replaces the earlier one.
  o.second = value;
  o.secondFrames = f.GetTotalFrames64();
  return true;
}

// That second= is missing can be known only after the last option, hence the check here. The feed
// is also made at this step, ready for configureMix.
bool prepareMix(RenderJob& job, std::string& error) {
  DenoiseOptions& o = Options(job);
  if (o.second.empty()) {
    error = std::string(job.entry->command) + " needs the second input: second=FILE";
    job.failureExit = kExitUsage;
    return false;
  }
  try {
    // The feed reports trouble by throwing; catching it here turns it into the false and error
    // text that prepare hooks return.
    o.secondFeed = std::make_unique<CWaveFileFeed>(o.second.c_str());
  } catch (const CFileException& e) {
    error = o.second + ": " + e.GetErrorMessage().str();
    return false;
  }
  return true;
}

void configureMix(RenderJob& job) {
  auto* p = static_cast<CDoubleFeedSoundProcessor*>(job.processor);
  DenoiseOptions& o = Options(job);
  // The switch is 1 just while Connect runs, which makes this the second feed. Left at 1, a later
  // Connect would find it set as well.
  p->m_nSecondFeed = 1;
  o.secondFeed->Connect(p);
  p->m_nSecondFeed = 0;
  o.watch.m_pClipped = &o.clipped;
  // The cast turns a member function of CMixEndWatch into the handler type SetEndHandler takes; it
  // is called on o.watch, so object and function have to belong together.
  p->SetEndHandler(&o.watch, static_cast<CSoundProcessor::EndHandler>(&CMixEndWatch::OnEnd));
}

void finishedMix(RenderJob& job) {
  DenoiseOptions& o = Options(job);
  // With 1000 input frames and 800 in the second file the warning says 800 of 1000; with 1200 in
  // the second, its last 200 are named as unused. Equal lengths give no warning.
  if (o.secondFrames < job.inputFrames)
    PrintWarning("the output ends with the shorter second input: " + std::to_string(o.secondFrames) + " of " +
                 std::to_string(job.inputFrames) + " frames");
  else if (o.secondFrames > job.inputFrames)
    PrintWarning("the output ends with the shorter first input; the last " +
                 std::to_string(o.secondFrames - job.inputFrames) + " frames of " + Escaped(o.second) +
                 " are not used");
  if (o.clipped)
    PrintWarning("the mix clipped: samples beyond the 16-bit range were limited (lower the gains)");
}

}  // namespace

CatalogEntry DehissEntry() {
  // The initializer is positional: the {} after prepareDehiss says there is no configure hook, and
  // renderDehiss comes after the examples.
  return {
      "dehiss",
      "CDeHissSoundProcessor",
      "broadband noise (hiss) reduction by spectral attenuation; noise= is the hiss level from "
      "`zarnsp noiseprint`",
      {{"select", "START-END[,...]",
        "denoise only these stretches (seconds, or frames with f), by the engine's file mode", "",
        "whole file", "within the input"},
       {"context", "keep|drop",
        "with select=: keep the rest of the input in the output, or write the selections only (each still "
        "analysed with up to 16 hops of its surroundings)",
        "", "keep", "keep, drop"}},
      applyDehissOption,
      prepareDehiss,
      {},
      {"noise=-40 dynamic=off", "noise=-50 frame=1024 select=1-3.5,8-9 context=keep"},
      renderDehiss,
      finishedDehiss};
}

CatalogEntry MixEntry() {
  // The {} before finishedMix leaves the render hook empty, so the mix runs through the ordinary
  // processor path.
  return {"mix",
          "CMixSoundProcessor",
          "crossfades IN with a second input of the same format: (IN*ratio + SECOND*(1-ratio))*gain; ends "
          "with the shorter input",
          {{"second", "FILE", "the second input (same channels, rate and bits as IN)", "", "required",
            "a wave file"}},
          applyMixOption,
          prepareMix,
          configureMix,
          {"second=b.wav ratio=0.7", "second=b.wav invert2=1 gain=2"},
          {},
          finishedMix};
}

// Shares its hooks with mix: configureMix works on the common base CDoubleFeedSoundProcessor, and
// CMixEndWatch knows both classes.
CatalogEntry Mix2Entry() {
  return {"mix2",
          "CMix2SoundProcessor",
          "weights IN and a second input of the same format: IN*gain1 + SECOND*gain2; ends with the shorter "
          "input",
          {{"second", "FILE", "the second input (same channels, rate and bits as IN)", "", "required",
            "a wave file"}},
          applyMixOption,
          prepareMix,
          configureMix,
          {"second=b.wav gain1=0.5 gain2=0.5", "second=b.wav gain2=-1"},
          {},
          finishedMix};
}

// ---------------------------------------------------------------- noiseprint

int NoiseprintCommand(const std::vector<std::string>& args) {
  std::string path, select;
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") {
      std::puts(
          "usage: zarnsp noiseprint IN [select=START-END[,...]]\n"
          "  prints the RMS level in dBFS of a stretch of pure noise (the whole file by default), the value\n"
          "  to give `zarnsp render dehiss IN OUT noise=LEVEL`");
      return kExitOk;
    }
    // rfind with position 0 is a prefix test. A repeated select= replaces the earlier one, while a
    // second path is an error.
    if (a.rfind("select=", 0) == 0)
      select = a.substr(7);
    else if (path.empty())
      path = a;
    else {
      PrintError("noiseprint: unexpected argument '" + Escaped(a) +
                 "' (usage: zarnsp noiseprint IN [select=...])");
      return kExitUsage;
    }
  }
  if (path.empty()) {
    PrintError("noiseprint: expected IN (usage: zarnsp noiseprint IN [select=START-END[,...]])");
    return kExitUsage;
  }
  // The mean is taken out per channel: the threshold compares with the
  // noise's power, and a DC offset is not hiss.
  WAVEHEADERSTRUCT h;
  // Sized inside the callback, since the channel count is not known until the header has been
  // read.
  std::vector<double> sum, sum2;
  std::vector<int> lo, hi;
  std::int64_t count = 0;
  int channels = 1;
  const int read = ReadSelectedFrames(path, select, h, [&](const short* block, int n) {
    if (sum.empty()) {  // the header is read by now
      channels = std::max<int>(1, h.channels);
      // lo and hi start at the opposite ends of the 16-bit range, so the first sample sets both.
      sum.assign(channels, 0.0), sum2.assign(channels, 0.0), lo.assign(channels, 32767),
          hi.assign(channels, -32768);
    }
    for (int i = 0; i < n; ++i)
      for (int c = 0; c < channels; ++c) {
        // Samples are interleaved: frame i of channel c is at i * channels + c.
        const short s = block[static_cast<size_t>(i) * channels + c];
        lo[c] = std::min<int>(lo[c], s);
        hi[c] = std::max<int>(hi[c], s);
        const double v = s;
        sum[c] += v;
        sum2[c] += v * v;
      }
    count += n;
  });
  if (read != 0) return read;
  if (count == 0) {
    PrintError(path + ": no frames to measure");
    return kExitUsage;
  }
  // A single frame equals its own mean, so its variance would be 0 and look like silence.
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
    // Judged per channel, so 5 throughout on the left and -3 on the right is still constant and is
    // reported as "5, -3". Exact sample values are compared because rounding could leave a tiny
    // power for such a stretch.
    constant = constant && lo[c] == hi[c];
    zero = zero && lo[c] == 0 && hi[c] == 0;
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
    // Variance as the mean square less the squared mean. Samples 90 and 110 have mean 100 and mean
    // square 10100, which leaves 100.
    power += sum2[c] / count - mean * mean;
  }
  power /= channels;
  // Keeps log10 away from zero, and from a slightly negative value that rounding can produce.
  if (power <= 0.0) {
    PrintError(path + ": the stretch is digital silence; there is no noise to measure");
    return kExitFailed;
  }
  // Power is a squared amplitude, hence the factor 10 against 20 for full scale: a power of 100
  // gives 20 - 90.3 = -70.3 dBFS.
  const double dbfs = 10.0 * std::log10(power) - 20.0 * std::log10(32768.0);
  // The level alone goes to stdout, so a script can capture it; the explanation goes to stderr.
  std::printf("%.1f dBFS\n", dbfs);
  std::fprintf(stderr, "zarnsp: %lld frames measured; render with noise=%.1f\n",
               static_cast<long long>(count), dbfs);
  return kExitOk;
}

}  // namespace host

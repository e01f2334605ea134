// The mixer entries, mix and mix2: the second input is connected as the
// processor's second feed.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/host/Catalog.h"
#include "app/host/Exit.h"
#include "app/host/Host.h"
#include "app/host/RenderJob.h"
#include "app/host/SoundFile.h"
#include "effects/Mix.h"
#include "endpoints/WaveFileEndpoints.h"
#include "platform/wavefile/WaveFile.h"

namespace host {

namespace {

// The second input of one job (a chain's stages and a batch's files each
// have their own).
// A mix that clips is told by the host's count, as every render is.
struct MixOptions {
  std::string second;  // as given
  // Kept after the option is checked, because prepareMix asks it for WavePath() again when it
  // makes the feed.
  std::shared_ptr<SoundInput> input;  // any format the host reads, as the processor reads it
  std::int64_t secondFrames = 0;
  std::unique_ptr<CWaveFileFeed> secondFeed;
  int bypassSource = 0;  // mix2: which input passes while bypassed
};

// The hooks of both entries reach their state through here, so whichever runs first creates it.
// The cast is unchecked and holds only as long as these entries put nothing but a MixOptions into
// entryState.
MixOptions& mixOptions(RenderJob& job) {
  if (!job.entryState) job.entryState = std::make_shared<MixOptions>();
  return *static_cast<MixOptions*>(job.entryState.get());
}

bool applyMixOption(RenderJob& job, const std::string& name, const std::string& value, std::string& error) {
  MixOptions& o = mixOptions(job);
  if (name == "bypass-source") {
    if (value != "first" && value != "second") {
      error = "bypass-source=" + value + ": expected first or second";
      return false;
    }
    o.bypassSource = value == "second" ? 1 : 0;
    return true;
  }
  // A name that is not handled here gives false with error left untouched, while a refused value
  // fills error first.
  if (name != "second") return false;
  auto input = std::make_shared<SoundInput>();
  CWaveFile f;
  if (const int code = input->Open(value, error)) {
    job.failureExit = code;
    return false;
  }
  // This open only reads the header and the frame count; prepareMix opens the same path again as
  // the feed that the render reads.
  if (!f.Open(input->WavePath().c_str(), CWaveFile::modeWaveRead)) {
    error = input->Named(f.GetErrorText().str());
    job.failureExit = kExitFile;
    return false;
  }
  // Nothing is converted to fit: a 48000 Hz second input beside a 44100 Hz first one is refused,
  // even if channels and bits agree.
  const WAVEHEADERSTRUCT a = job.inputHeader, b = f.GetHeader(true);
  if (a.channels != b.channels || a.sampleRate != b.sampleRate || a.bitsPerSample != b.bitsPerSample) {
    error = "second=" + Escaped(value) + ": " + std::to_string(b.channels) + " ch, " +
            std::to_string(b.sampleRate) + " Hz, " + std::to_string(b.bitsPerSample) +
            " bit; the first input has " + std::to_string(a.channels) + " ch, " +
            std::to_string(a.sampleRate) + " Hz, " + std::to_string(a.bitsPerSample) +
            " bit (both inputs need the same format)";
    return false;
  }
  // The state changes only after each check has passed, so a refused file leaves no half-set
  // second input behind.
  o.second = value;
  o.input = std::move(input);
  o.secondFrames = f.GetTotalFrames64();
  return true;
}

// Has to succeed before configureMix runs, as that connects the feed made here without looking
// whether there is one. The feed is made for the run and not while options are read, so building a
// chain only checks the file.
bool prepareMix(RenderJob& job, std::string& error) {
  MixOptions& o = mixOptions(job);
  if (o.second.empty()) {
    error = std::string(job.entry->command) + " needs the second input: second=FILE";
    job.failureExit = kExitUsage;
    return false;
  }
  try {
    // The constructor tells a failed open by an exception, which is turned into the error text and
    // a false return that the hook's caller expects.
    o.secondFeed = std::make_unique<CWaveFileFeed>(o.input->WavePath().c_str());
  } catch (const CFileException& e) {
    error = o.second + ": " + e.GetErrorMessage().str();
    return false;
  }
  return true;
}

// m_nSecondFeed is 1 only around Connect, so that this feed is taken as the second one; it goes
// back to 0 so that the main input is connected as the first.
void configureMix(RenderJob& job) {
  auto* p = static_cast<CDoubleFeedSoundProcessor*>(job.processor);
  MixOptions& o = mixOptions(job);
  p->m_nSecondFeed = 1;
  o.secondFeed->Connect(p);
  p->m_nSecondFeed = 0;
  // Both entries share this hook, but the field exists only in the mix2 class, so the class is
  // asked before the cast.
  if (p->IsKindOf(RUNTIME_CLASS(CMix2SoundProcessor)))
    static_cast<CMix2SoundProcessor*>(p)->m_nByPassSource = o.bypassSource;
}

// ChainFingerprint takes the size and change time of the paths listed here, so a changed second
// file changes the fingerprint. The path is the one the user gave, not WavePath().
std::vector<std::string> secondInput(RenderJob& job) {
  const std::string& second = mixOptions(job).second;
  return second.empty() ? std::vector<std::string>{} : std::vector<std::string>{second};
}

void finishedMix(RenderJob& job) {
  MixOptions& o = mixOptions(job);
  // With 1000 input frames and 800 in the second file the warning says 800 of 1000 frames; with
  // 1200 in the second file it says the last 200 are not used. Equal lengths give no warning.
  if (o.secondFrames < job.inputFrames)
    PrintWarning("the output ends with the shorter second input: " + std::to_string(o.secondFrames) + " of " +
                 std::to_string(job.inputFrames) + " frames");
  else if (o.secondFrames > job.inputFrames)
    PrintWarning("the output ends with the shorter first input; the last " +
                 std::to_string(o.secondFrames - job.inputFrames) + " frames of " + Escaped(o.second) +
                 " are not used");
}

}  // namespace

ZARNSP_CATALOG_ENTRY(MixEntry, 90) {
  CatalogEntry e{
      "mix",
      "CMixSoundProcessor",
      "crossfades IN with a second input of the same format: (IN*ratio + SECOND*(1-ratio))*gain; ends "
      "with the shorter input",
      {{"second", "FILE", "the second input (same channels, rate and bits as IN)", "", "required",
        "a sound file"}},
      applyMixOption,
      prepareMix,
      configureMix,
      {"second=b.wav ratio=0.7", "second=b.wav invert2=1 gain=2"},
      {},  // not in the demo: it has no second input
      {},
      finishedMix};
  e.otherInputs = secondInput;
  return e;
}

// Shares its hooks with mix. applyMixOption itself takes bypass-source for either entry; the
// option list here is what offers it for mix2 alone.
ZARNSP_CATALOG_ENTRY(Mix2Entry, 100) {
  CatalogEntry e{
      "mix2",
      "CMix2SoundProcessor",
      "weights IN and a second input of the same format: IN*gain1 + SECOND*gain2; ends with the shorter "
      "input",
      {{"second", "FILE", "the second input (same channels, rate and bits as IN)", "", "required",
        "a sound file"},
       {"bypass-source", "NAME", "the input that passes while the processor is bypassed (preview b, Python)",
        "", "first", "first|second"}},
      applyMixOption,
      prepareMix,
      configureMix,
      {"second=b.wav gain1=0.5 gain2=0.5", "second=b.wav gain2=-1"},
      {},  // not in the demo: it has no second input
      {},
      finishedMix};
  e.otherInputs = secondInput;
  return e;
}

}  // namespace host

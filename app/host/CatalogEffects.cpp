// The hum removal, reverb and vocal suppression entries: named choices
// (harmonic sets, damping, buffer sizes) and host-side settings (tail padding,
// frame ranges) the records do not hold as numbers a user types.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "app/host/Catalog.h"
#include "app/host/Exit.h"
#include "app/host/Numbers.h"
#include "app/host/RenderJob.h"
#include "effects/Echo.h"
#include "effects/Notcher.h"
#include "effects/SuppressVocal.h"

namespace host {

namespace {

// A one-line note on stderr that --quiet silences.
void note(const RenderJob& job, const std::string& text) {
  if (!job.quiet) std::fprintf(stderr, "zarnsp: %s: %s\n", job.entry->command, text.c_str());
}

// ---------------------------------------------------------------- dehum

const char* const kHarmonicNames[] = {"odd", "even", "all"};

// The host options given for one job.
struct DehumOptions {
  // Half-width of the band around freq; 0 keeps plain notches, whose width comes from the record.
  double drift = 0.0;  // Hz
};

// Made on first use, so prepareDehum and configureDehum find a drift of 0 when the option was not
// given. For a dehum job entryState must hold this type alone, since the cast does not check it.
DehumOptions& dehumOptions(RenderJob& job) {
  if (!job.entryState) job.entryState = std::make_shared<DehumOptions>();
  return *static_cast<DehumOptions*>(job.entryState.get());
}

bool applyDehumOption(RenderJob& job, const std::string& name, const std::string& value, std::string& error) {
  if (name == "drift") {
    double v = 0.0;
    // Written as a negated range so that a NaN, for which every comparison is false, is refused
    // too.
    if (!ParseNumber(value, v) || !(v >= 0.0 && v <= 5.0)) {
      error = "drift=" + value + ": expected a number of Hz from 0 to 5";
      return false;
    }
    dehumOptions(job).drift = v;
    return true;
  }
  if (name != "harmonics") return false;
  // The set number is also the index into kHarmonicNames, so the names must stay in the order of
  // the constants. prepareDehum uses the same index for its messages.
  for (int set = kNotchOdd; set <= kNotchAll; ++set)
    if (value == kHarmonicNames[set]) {
      RecordCast<CNotcherSoundProcessorParams>(*job.params).m_nHarmonicSet = set;
      return true;
    }
  error = "harmonics=" + value + ": expected odd, even or all";
  return false;
}

// The notches stop below half the rate; the user is told where they lie
// before the run.
bool prepareDehum(RenderJob& job, std::string& error) {
  const auto& p = RecordCast<CNotcherSoundProcessorParams>(*job.params);
  // Validate speaks first, and the drift is compared with freq only if the record itself is sound.
  // This cannot be done while options are read, because freq may not be settled by then.
  error = p.Validate(job.inputHeader.blockAlign);
  const double drift = dehumOptions(job).drift;
  // The limit bites only at low frequencies, since drift is at most 5 Hz: freq=50 allows anything
  // below 12.5 Hz, but freq=16 refuses drift=4.
  if (error.empty() && drift > 0.0 && !(drift < p.m_dFrequency / 4.0))
    error = "drift=" + FormatNumber(drift) + ": must stay below a quarter of freq (" +
            FormatNumber(p.m_dFrequency / 4.0) + " Hz)";
  if (!error.empty()) {
    job.failureExit = kExitUsage;
    return false;
  }
  const unsigned long rate = job.inputHeader.sampleRate;
  const double f0 = p.m_dFrequency;
  // The drift is part of the question because it changes the shape of each notch, and with it how
  // many fit below half the rate.
  const unsigned long most = CNotcher::MaxCount(rate, f0, p.m_nHarmonicSet, drift);
  const auto asked = static_cast<unsigned long>(p.m_nMultiplicity);
  const unsigned long count = std::min(asked, most);
  const std::string used = FormatNumber(f0) + " Hz";
  // Not an error: the run goes on and copies the input. The warning tells a typed count=0 from a
  // frequency too high for the rate.
  if (count == 0) {
    PrintWarning(asked == 0 ? "count=0: the input is copied unchanged"
                            : "no notch of the " + std::string(kHarmonicNames[p.m_nHarmonicSet]) +
                                  " multiples of " + used + " lies below half the rate (" +
                                  std::to_string(rate / 2) + " Hz): the input is copied unchanged");
    return true;
  }
  // Odd multiples run 1, 3, 5, even ones 2, 4, 6, and the full set 1, 2, 3. With freq=50 and
  // count=10 the last notch lies at (1 + 9 x 2) x 50 = 950 Hz for odd, 1000 Hz for even and 500 Hz
  // for all.
  const unsigned long step = p.m_nHarmonicSet == kNotchAll ? 1 : 2;
  const unsigned long first = p.m_nHarmonicSet == kNotchEven ? 2 : 1;
  const double last = static_cast<double>(first + (count - 1) * step) * f0;
  // With zero phase the depth is given for one pass, and the filter runs twice; the text adds "a
  // pass" for that reason.
  const double depth = p.m_nLinearPhase ? CNotcher::kDriftZeroPhaseDepthDb : CNotcher::kDriftDepthDb;
  const std::string shape = drift > 0.0
                                ? ", each flat over k x (" + used + " +- " + FormatNumber(drift) + " Hz), " +
                                      FormatNumber(depth) + " dB deep" + (p.m_nLinearPhase ? " a pass" : "")
                                : ", each " + FormatNumber(p.m_dBandwidth) + " % wide";
  // The line is put together from the reduced count, so it describes the notches that fit, not
  // those asked for. It goes through note, so quiet mode drops it.
  note(job, std::to_string(count) + (count == 1 ? " notch at " : " notches from ") + used +
                (count == 1 ? ""
                            : " to " + FormatNumber(last) + " Hz (" + kHarmonicNames[p.m_nHarmonicSet] +
                                  " multiples)") +
                shape +
                (!p.m_nLinearPhase ? ""
                 : drift > 0.0     ? ", zero phase (two passes)"
                                   : ", zero phase (two passes at half the width)"));
  // Only the message is made here: the record is const in this function and keeps the count as
  // asked.
  if (count < asked)
    PrintWarning("count=" + std::to_string(asked) + " reduced to " + std::to_string(count) +
                 ": only that many notches lie below half the rate (" + std::to_string(rate / 2) + " Hz)");
  return true;
}

// The notches start settled on the input's first periods: narrow ones would
// let the hum through for seconds while they ring in.
void configureDehum(RenderJob& job) {
  // Drift and settling are members of the processor, not of its record, so they have to be set on
  // the object itself before it runs.
  auto* p = static_cast<CNotcherSoundProcessor*>(job.processor);
  p->m_dDrift = dehumOptions(job).drift;
  p->m_bSettle = true;
}

// ---------------------------------------------------------------- reverb

struct NamedValue {
  // One row of a choice table. The value is a double so that one type serves both the damping
  // factors and the whole-number FFT orders.
  const char* name;
  double value;
};

// The panel's "High frequency attenuation" choices and buffer sizes.
const NamedValue kDampings[] = {{"none", kEchoDampingChoices[0]},  {"very-small", kEchoDampingChoices[1]},
                                {"small", kEchoDampingChoices[2]}, {"medium", kEchoDampingChoices[3]},
                                {"large", kEchoDampingChoices[4]}, {"very-large", kEchoDampingChoices[5]}};
// The values are orders, that is powers of two, while the help text of the entry gives the sizes
// in frames.
const NamedValue kBuffers[] = {
    {"small", kEchoBufferOrders[0]}, {"medium", kEchoBufferOrders[1]}, {"large", kEchoBufferOrders[2]}};

// Taking the table by reference keeps its length, so no count or end marker is needed. The result
// points into the static table, or is null when no name matches exactly.
template <size_t N>
const NamedValue* findNamed(const NamedValue (&table)[N], const std::string& name) {
  for (const NamedValue& v : table)
    if (name == v.name) return &v;
  return nullptr;
}

// Builds the list for error messages from the table itself, such as "small, medium, large", so a
// new row appears there without further work.
template <size_t N>
std::string namesOf(const NamedValue (&table)[N]) {
  std::string names;
  for (const NamedValue& v : table) names += (names.empty() ? "" : ", ") + std::string(v.name);
  return names;
}

// The help text of the pad option repeats this limit as 0..600 and must change with it.
constexpr double kMaxPadSeconds = 600.0;

bool applyReverbOption(RenderJob& job, const std::string& name, const std::string& value,
                       std::string& error) {
  auto& p = RecordCast<CEchoSoundProcessorParams>(*job.params);
  if (name == "damping") {
    // The comma expression stores the value and then returns true; a name not in the table falls
    // through to the error.
    if (const NamedValue* v = findNamed(kDampings, value)) return p.m_dDamping = v->value, true;
    error = "damping=" + value + ": expected one of " + namesOf(kDampings);
    return false;
  }
  if (name == "buffer") {
    // The order is held as a double in the table and goes back to int for the record.
    if (const NamedValue* v = findNamed(kBuffers, value))
      return p.m_nFFTOrder = static_cast<int>(v->value), true;
    error = "buffer=" + value + ": expected one of " + namesOf(kBuffers);
    return false;
  }
  if (name == "pad") {
    double v = 0.0;
    if (!ParseTime(value, job.inputHeader.sampleRate, v) || v > kMaxPadSeconds) {
      error = "pad=" + value + ": expected a time from 0 to " + FormatNumber(kMaxPadSeconds) +
              " s (seconds, mm:ss.ms, or frames as 44100f)";
      return false;
    }
    // The padding belongs to the job, not to the record, so it reaches the processor by way of
    // configureReverb.
    job.padSeconds = v;
    return true;
  }
  return false;
}

bool prepareReverb(RenderJob& job, std::string& error) {
  // Checks the record as a whole once the options are in. An empty text means it is valid, and
  // only a refusal sets the usage exit code.
  error = RecordCast<CEchoSoundProcessorParams>(*job.params).Validate();
  if (error.empty()) return true;
  job.failureExit = kExitUsage;
  return false;
}

void configureReverb(RenderJob& job) {
  static_cast<CEchoSoundProcessor*>(job.processor)->SetTailPadding(job.padSeconds);
}

// ---------------------------------------------------------------- devocal

// One position of a range; the processor counts frames in int.
bool parsePosition(const std::string& text, double rate, std::int64_t& frame) {
  // Positions up to 2147483646 pass, so the casts to int in applyDevocalOption cannot overflow.
  return ParseFramePosition(text, rate, frame) && frame <= INT_MAX - 1;
}

// Turns the text into a flat list of start and end frames closed by -1. At 44100 Hz, 10-42.5,61-90
// becomes 441000, 1874250, 2690100, 3969000, -1.
bool applyDevocalOption(RenderJob& job, const std::string& name, const std::string& value,
                        std::string& error) {
  if (name != "ranges") return false;
  const double rate = job.inputHeader.sampleRate;
  std::vector<int> ranges;
  std::int64_t previousEnd = -1;
  size_t at = 0;
  // The test allows at to equal the length, so an empty value or a trailing comma gives one more,
  // empty item, which is refused for having no dash. After the last real item, at is one past the
  // length and the loop ends.
  while (at <= value.size()) {
    const size_t comma = std::min(value.find(',', at), value.size());
    const std::string item = value.substr(at, comma - at);
    const size_t dash = item.find('-');
    std::int64_t start = 0, end = 0;
    if (dash == std::string::npos || !parsePosition(item.substr(0, dash), rate, start) ||
        !parsePosition(item.substr(dash + 1), rate, end)) {
      error = "ranges=" + value + ": '" + item + "' is not START-END (seconds, or frames with an f suffix)";
      return false;
    }
    // Ranges must rise but may touch, since a start equal to the previous end passes. The initial
    // previousEnd of -1 lets the first range begin at frame 0.
    if (end <= start || start < previousEnd) {
      error = "ranges=" + value + ": '" + item + "' " +
              (end <= start ? "ends before it starts" : "overlaps or precedes the range before it");
      return false;
    }
    ranges.push_back(static_cast<int>(start));
    ranges.push_back(static_cast<int>(end));
    previousEnd = end;
    at = comma + 1;
  }
  ranges.push_back(-1);
  // The job's list is replaced only once the whole text has parsed, so an error leaves the old
  // one. prepareDevocal later puts a raw pointer to this storage into the record, so the list must
  // not change after that.
  job.frameRanges = std::move(ranges);
  return true;
}

bool prepareDevocal(RenderJob& job, std::string& error) {
  // Set ahead of the checks so that each refusal carries the usage code, and cleared once they
  // have passed.
  job.failureExit = kExitUsage;
  if (job.inputHeader.channels != 2) {
    error = "devocal needs a stereo input; " + job.input + " has " +
            std::to_string(job.inputHeader.channels) + " channel" +
            (job.inputHeader.channels == 1 ? "" : "s");
    return false;
  }
  auto& p = RecordCast<CSuppressVocalSoundProcessorParams>(*job.params);
  error = p.Validate(job.inputHeader.sampleRate);
  if (!error.empty()) return false;
  job.failureExit = 0;
  // Doubling the cutoff avoids the rounding of rate / 2, and the unsigned long long constant keeps
  // the product from overflowing. At 44100 Hz, treble=22050 gets the note and 22049 does not. It
  // is only a note, because the run can still go on.
  if (p.m_nTrebleCutoff > 0 && 2ull * static_cast<unsigned>(p.m_nTrebleCutoff) >= job.inputHeader.sampleRate)
    note(job, "treble=" + std::to_string(p.m_nTrebleCutoff) + " Hz is not below half the rate (" +
                  std::to_string(job.inputHeader.sampleRate / 2) + " Hz): no treble is kept");
  // The record points at the job's list, which outlives the run.
  p.m_pFrameRanges = job.frameRanges.empty() ? nullptr : job.frameRanges.data();
  // With no ranges given the record holds a null pointer, which stands for the whole input.
  return true;
}

// A chain hands the processor its record before the prepare hook has pointed
// it at the ranges; the processor keeps a copy, so it gets the record again.
void configureDevocal(RenderJob& job) { job.processor->ParametersChanged(job.params.get()); }

}  // namespace

// The hooks share state through the job: harmonics= goes into the record, while drift= waits in
// the entry's options until configureDehum passes it on.
ZARNSP_CATALOG_ENTRY(DehumEntry, 50) {
  CatalogEntry e{
      "dehum",
      "CNotcherSoundProcessor",
      "removes mains hum and its harmonics with a comb of narrow notches",
      {{"harmonics", "SET", "which multiples of freq get a notch", "", "odd", "odd|even|all", false, true},
       {"drift", "HZ",
        "mains wander to follow: each notch becomes a band-stop flat over k x (freq +- HZ), 50 dB deep "
        "(40 a pass with zero-phase; width is then not used)",
        "Hz", "0", "0..5"}},
      applyDehumOption,
      prepareDehum,
      configureDehum,
      {"freq=50.2 count=10 harmonics=all", "freq=60 count=4 harmonics=odd drift=0.3 zero-phase=1"},
      {{"freq=50", "count=10", "harmonics=all"}, "dehum: 50 Hz and harmonics out"}};
  // Width 2 % keeps the most music once freq is known to 0.01 Hz (zarnsp
  // humprint measures it): the record's 10 % takes the bass with the hum.
  e.initRecord = [](CSoundProcessorParams& p) {
    // Replaces the record's own bandwidth as the starting value for this entry.
    static_cast<CNotcherSoundProcessorParams&>(p).m_dBandwidth = 2.0;
  };
  e.plugin = {true, true, true, "lv2:FilterPlugin"};
  return e;
}

// No initRecord is set here, so the defaults named in the option texts have to be those the record
// itself starts with. The lists of names likewise repeat kDampings and kBuffers by hand.
ZARNSP_CATALOG_ENTRY(ReverbEntry, 60) {
  CatalogEntry e{"reverb",
          "CEchoSoundProcessor",
          "adds a room: early reflections and a decaying tail by partitioned FFT convolution",
          {{"damping", "NAME", "high-frequency attenuation of the tail", "", "very-large",
            "none|very-small|small|medium|large|very-large", false, true},
           {"buffer", "SIZE", "FFT block: small 512, medium 2048, large 16384 frames", "", "medium",
            "small|medium|large", false, true},
           {"pad", "SECONDS", "silence rendered after the input's end, so the tail is heard out", "s", "0",
            "0..600"}},
          applyReverbOption,
          prepareReverb,
          configureReverb,
          {"decay=1000 wet=80 pad=3", "delay=20 early=off decay=400 damping=none buffer=large"},
          {{"decay=800", "wet=60", "pad=2"}, "reverb: 800 ms decay, 2 s tail"}};
  // A stream has no end to pad.
  e.plugin = {true, true, true, "lv2:ReverbPlugin", {"pad"}};
  return e;
}

// The configure hook is needed although it sets nothing new: it is what brings the range pointer
// from prepareDevocal to the processor's copy of the record.
ZARNSP_CATALOG_ENTRY(DevocalEntry, 70) {
  CatalogEntry e{"devocal",
          "CSuppressVocalSoundProcessor",
          "removes centre-panned sound (a lead voice) from stereo, keeping bass and treble",
          {{"ranges", "START-END,...", "only these parts (seconds, or frames with an f suffix)", "", "all",
            "ranges in order"}},
          applyDevocalOption,
          prepareDevocal,
          configureDevocal,
          {"widen=0 level=150", "bass=120 treble=9000 ranges=10-42.5,61-90"},
          {{"widen=0"}, "devocal: centre removed"}};
  e.plugin = {true, false, true, "lv2:SpatialPlugin"};  // stereo only
  return e;
}

}  // namespace host

// The hum removal, reverb and vocal suppression entries: named choices
// (harmonic sets, damping, buffer sizes) and host-side settings (tail padding,
// frame ranges) the records do not hold as numbers a user types.
#include <algorithm>
#include <cstdio>
#include <string>

#include "app/CatalogEntries.h"
#include "app/Exit.h"
#include "app/Numbers.h"
#include "app/Render.h"
#include "effects/Echo.h"
#include "effects/Notcher.h"

namespace host {

namespace {

// A one-line note on stderr that --quiet silences.
void note(const RenderJob& job, const std::string& text) {
  if (!job.quiet) std::fprintf(stderr, "zarnsp: %s: %s\n", job.entry->command, text.c_str());
}

// ---------------------------------------------------------------- dehum

const char* const kHarmonicNames[] = {"odd", "even", "all"};

// The constants double as indexes into kHarmonicNames, so the order of the names has to follow
// their values.
bool applyDehumOption(RenderJob& job, const std::string& name, const std::string& value, std::string& error) {
  if (name != "harmonics") return false;
  for (int set = kNotchOdd; set <= kNotchAll; ++set)
    if (value == kHarmonicNames[set]) {
      static_cast<CNotcherSoundProcessorParams&>(*job.params).m_nHarmonicSet = set;
      return true;
    }
  error = "harmonics=" + value + ": expected odd, even or all";
  return false;
}

// The notches come from the integer part of the frequency and stop below
// half the rate; the user is told both before the run.
bool prepareDehum(RenderJob& job, std::string& error) {
  const auto& p = static_cast<const CNotcherSoundProcessorParams&>(*job.params);
  // An empty text means valid. This comes first because the code below converts the frequency and
  // count to unsigned and indexes kHarmonicNames with the set.
  error = p.Validate(job.inputHeader.blockAlign);
  if (!error.empty()) {
    job.failureExit = kExitUsage;
    return false;
  }
  const unsigned long rate = job.inputHeader.sampleRate;
  // Truncates, so 59.94 becomes 59; the messages below mention it when the two differ.
  const auto f0 = static_cast<unsigned long>(p.m_dFrequency);
  const unsigned long most = CNotcher::MaxCount(rate, f0, p.m_nHarmonicSet);
  const auto asked = static_cast<unsigned long>(p.m_nMultiplicity);
  // Serves the messages only: the record is const here and keeps the count the user asked for.
  const unsigned long count = std::min(asked, most);
  std::string used = std::to_string(f0) + " Hz";
  if (static_cast<double>(f0) != p.m_dFrequency)
    used += " (the integer part of " + FormatNumber(p.m_dFrequency) + ")";
  // Having no notch is a valid job, so this warns and returns true. It also keeps count - 1 below
  // from wrapping around, as the type is unsigned.
  if (count == 0) {
    PrintWarning(asked == 0 ? "count=0: the input is copied unchanged"
                            : "no notch of the " + std::string(kHarmonicNames[p.m_nHarmonicSet]) +
                                  " multiples of " + used + " lies below half the rate (" +
                                  std::to_string(rate / 2) + " Hz): the input is copied unchanged");
    return true;
  }
  // Odd and even multiples lie two steps of f0 apart, all multiples one.
  const unsigned long step = p.m_nHarmonicSet == kNotchAll ? 1 : 2;
  const unsigned long first = p.m_nHarmonicSet == kNotchEven ? 2 * f0 : f0;
  // For freq=60, odd and 4 notches this is 60 + 3 * 2 * 60 = 420, the last of 60, 180, 300 and
  // 420.
  const unsigned long last = first + (count - 1) * step * f0;
  note(job, std::to_string(count) + (count == 1 ? " notch at " : " notches from ") + used +
                (count == 1 ? ""
                            : " to " + std::to_string(last) + " Hz (" + kHarmonicNames[p.m_nHarmonicSet] +
                                  " multiples)") +
                ", each " + FormatNumber(p.m_dBandwidth) + " % wide" +
                (p.m_nLinearPhase ? ", zero phase (two passes at half the width)" : ""));
  // Sent as a warning and not through note, so job.quiet is not consulted here.
  if (count < asked)
    PrintWarning("count=" + std::to_string(asked) + " reduced to " + std::to_string(count) +
                 ": only that many notches lie below half the rate (" + std::to_string(rate / 2) + " Hz)");
  return true;
}

// ---------------------------------------------------------------- reverb

struct NamedValue {
  // One type serves both tables; the buffer table's whole numbers are cast back to int where they
  // are used.
  const char* name;
  double value;
};

// The panel's "High frequency attenuation" choices and buffer sizes.
const NamedValue kDampings[] = {{"none", 1.0},   {"very-small", 0.75}, {"small", 0.6},
                                {"medium", 0.5}, {"large", 0.4},       {"very-large", 0.25}};
// The values are FFT orders, powers of two. The frames named in the help are half the FFT length:
// order 10 gives 1024 and 512, order 15 gives 32768 and 16384.
const NamedValue kBuffers[] = {{"small", 10}, {"medium", 12}, {"large", 15}};

// Taking the array by reference lets the compiler supply its length, so a row can be added without
// changing a count. Null means no such name.
template <size_t N>
const NamedValue* findNamed(const NamedValue (&table)[N], const std::string& name) {
  for (const NamedValue& v : table)
    if (name == v.name) return &v;
  return nullptr;
}

// Builds the list for error messages from the table itself, so it cannot fall out of step with
// what findNamed accepts.
template <size_t N>
std::string namesOf(const NamedValue (&table)[N]) {
  std::string names;
  for (const NamedValue& v : table) names += (names.empty() ? "" : ", ") + std::string(v.name);
  return names;
}

constexpr double kMaxPadSeconds = 600.0;

bool applyReverbOption(RenderJob& job, const std::string& name, const std::string& value,
                       std::string& error) {
  auto& p = static_cast<CEchoSoundProcessorParams&>(*job.params);
  if (name == "damping") {
    // The comma operator stores the value first and then returns true; an unknown name falls
    // through to the error.
    if (const NamedValue* v = findNamed(kDampings, value)) return p.m_dDamping = v->value, true;
    error = "damping=" + value + ": expected one of " + namesOf(kDampings);
    return false;
  }
  if (name == "buffer") {
    if (const NamedValue* v = findNamed(kBuffers, value))
      return p.m_nFFTOrder = static_cast<int>(v->value), true;
    error = "buffer=" + value + ": expected one of " + namesOf(kBuffers);
    return false;
  }
  if (name == "pad") {
    double v = 0.0;
    // ParseNumber has to succeed before v is compared. Both limits are allowed, so pad=600 passes.
    if (!ParseNumber(value, v) || v < 0.0 || v > kMaxPadSeconds) {
      error = "pad=" + value + ": expected seconds from 0 to " + FormatNumber(kMaxPadSeconds);
      return false;
    }
    // Kept on the job and not in the parameter record, because the padding is set on the processor
    // object; configureReverb hands it over.
    job.padSeconds = v;
    return true;
  }
  return false;
}

// Validates the record as a whole once all options are in, as applyReverbOption checks its values
// one at a time.
bool prepareReverb(RenderJob& job, std::string& error) {
  error = static_cast<const CEchoSoundProcessorParams&>(*job.params).Validate();
  if (error.empty()) return true;
  job.failureExit = kExitUsage;
  return false;
}

void configureReverb(RenderJob& job) {
  static_cast<CEchoSoundProcessor*>(job.processor)->SetTailPadding(job.padSeconds);
}

}  // namespace

CatalogEntry DehumEntry() {
  // The list ends after the examples: dehum has no configure, render or finished hook, since its
  // settings all live in the parameter record.
  return {"dehum",
          "CNotcherSoundProcessor",
          "removes mains hum and its harmonics with a comb of narrow notches",
          {{"harmonics", "SET", "which multiples of freq get a notch", "", "odd", "odd|even|all"}},
          applyDehumOption,
          prepareDehum,
          {},
          {"freq=50 count=10 harmonics=all", "freq=60 width=5 count=4 harmonics=odd zero-phase=1"}};
}

CatalogEntry ReverbEntry() {
  // Choices, defaults and ranges here are plain text. Change kDampings, kBuffers or kMaxPadSeconds
  // and these strings have to follow.
  return {"reverb",
          "CEchoSoundProcessor",
          "adds a room: early reflections and a decaying tail by partitioned FFT convolution",
          {{"damping", "NAME", "high-frequency attenuation of the tail", "", "very-large",
            "none|very-small|small|medium|large|very-large"},
           {"buffer", "SIZE", "FFT block: small 512, medium 2048, large 16384 frames", "", "medium",
            "small|medium|large"},
           {"pad", "SECONDS", "silence rendered after the input's end, so the tail is heard out", "s", "0",
            "0..600"}},
          applyReverbOption,
          prepareReverb,
          configureReverb,
          {"decay=1000 wet=80 pad=3", "delay=20 early=off decay=400 damping=none buffer=large"}};
}

}  // namespace host

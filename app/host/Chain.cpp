/*
 * Turns a list of processor stages into render jobs, runs them as one chain, and stores and
 * reloads such chains. Words are parsed and checked into stage requests, a stored file may supply
 * or confirm them, and BuildChainJobs makes a job for each stage while carrying format and length
 * from one to the next. RunChainJobs then starts the processors and hands them to RunChain with
 * hooks that refer back into the job vector, which therefore must not be resized during a run.
 * Saving and fingerprinting share the records' archive form and add as text what that form leaves
 * out. After a measured run the full-scale counts become clipping figures and warnings.
 */
#include "app/host/Chain.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "app/host/Exit.h"
#include "app/host/Numbers.h"
#include "app/host/OutputTarget.h"
#include "app/host/Progress.h"
#include "platform/core/Archive.h"
#include "platform/core/File.h"
#include "platform/core/NumberText.h"
#include "platform/wavefile/WaveFile.h"
#include "runner/SpecialProcessors.h"

namespace host {

namespace {

// The first four bytes of a chain file; a record file starts with its size
// tag, a small positive number, so the two cannot be confused.
const unsigned char kChainMagic[4] = {'Z', 'S', 'P', 'C'};
// 1: each stage's command and record; 2: and after each record the settings
// its archive form does not hold (a count, then name and value strings).
constexpr std::int32_t kChainVersion = 2;

// The format and length with which a stage hands the input on.
bool passThrough(const CatalogEntry& entry, CSoundProcessorParams& params, WAVEHEADERSTRUCT& header,
                 std::int64_t& frames) {
  // Asks a separate instance, so no processor has to be started to learn the result. The settings
  // go in before the format, because the output format may depend on them, as it does for
  // resample. header and frames are changed in place.
  auto inspect = InspectProcessor(entry);
  if (!inspect) return false;
  inspect->ParametersChanged(&params);
  if (!inspect->SetInputFormat(header, false)) return false;
  header = WAVEHEADERSTRUCT(inspect->GetRealOutputFormat());
  // The processor counts in int, so a longer length is passed on unchanged.
  if (frames <= INT32_MAX) {
    // Shift pitch counts what it has written, so it tells 0 before its run;
    // the host holds it to its input's length.
    const int told = inspect->CalculateOutputSampleCount(static_cast<int>(frames));
    // A 0 for an input that has frames is taken as no answer, and the input's length stands.
    if (told > 0 || frames == 0) frames = told;
  }
  return true;
}

// Sets the message and hands the code back, so that a failing branch is a single return statement.
int failWith(int code, std::string& error, const std::string& message) {
  error = message;
  return code;
}

}  // namespace

// The index counts from 0 and the text from 1: index 0 of a chain that starts with fade reads
// stage 1 (fade).
std::string StageName(size_t index, const CatalogEntry& entry) {
  return "stage " + std::to_string(index + 1) + " (" + entry.command + ")";
}

// Also serves as a comparison: ApplyStoredChain takes two chains as the same when their labels are
// equal, so settings do not count.
std::string ChainLabel(const std::vector<ChainStageRequest>& stages) {
  std::string label;
  for (const auto& s : stages) label += (label.empty() ? "" : " + ") + std::string(s.entry->command);
  return label;
}

// Splits at blanks outside quotes; either kind of quote may start in the middle of a word.
// second="my file.wav" becomes the one word second=my file.wav. There are no escapes, a quote of
// the other kind inside quotes is kept, and an unclosed quote takes in the rest of the text.
std::vector<std::string> SplitWords(const std::string& text) {
  std::vector<std::string> words;
  std::string w;
  // Kept apart from the text in w, so that an empty pair of quotes still gives an empty word.
  bool inWord = false;
  char quote = 0;
  for (const char c : text) {
    if (quote != 0) {
      if (c == quote)
        quote = 0;
      else
        w += c;
    } else if (c == '\'' || c == '"') {
      quote = c;
      inWord = true;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (inWord) words.push_back(w);
      w.clear();
      inWord = false;
    } else {
      w += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(w);
  return words;
}

// Reads PROC name=value ... + PROC ... in one pass, then checks the setting names in a second. An
// empty token list is accepted and leaves no stages; the values are not looked at until
// ApplySettings. After a refusal stages may be partly filled.
bool ParseChainTokens(const std::vector<std::string>& tokens, std::vector<ChainStageRequest>& stages,
                      std::string& error) {
  stages.clear();
  // True at the start and after a '+'. It tells a processor name from a setting, and still being
  // true at the end means a '+' with nothing after it.
  bool expectName = true;
  for (const std::string& t : tokens) {
    if (t == "+") {
      if (expectName) {
        error = stages.empty() ? "a chain starts with a processor, not '+'"
                               : "'+' must be followed by a processor";
        return false;
      }
      expectName = true;
      continue;
    }
    if (expectName) {
      // One limit for chains typed and stored, before any record is made.
      if (stages.size() == kMaxChainStages) {
        error = "the chain has more than " + std::to_string(kMaxChainStages) + " stages";
        return false;
      }
      const CatalogEntry* e = FindEntry(t);
      if (e == nullptr) {
        error = "stage " + std::to_string(stages.size() + 1) + ": unknown processor '" + Escaped(t) +
                "'; valid names: " + CommandNames();
        return false;
      }
      stages.push_back({e, {}});
      expectName = false;
      continue;
    }
    // There is a last stage here, since expectName turns false only once a stage has been added.
    ChainStageRequest& s = stages.back();
    // Only the first '=' separates, so a value may hold more of them: second=a=b.wav gives the
    // value a=b.wav. A word that starts with '=' has no name and is refused.
    const size_t eq = t.find('=');
    if (eq == std::string::npos || eq == 0) {
      error = StageName(stages.size() - 1, *s.entry) + ": " + Escaped(t) +
              ": expected name=value (or '+' before the next processor)";
      return false;
    }
    s.settings.emplace_back(t.substr(0, eq), t.substr(eq + 1));
  }
  if (expectName && !stages.empty()) {
    error = "the chain ends with '+'";
    return false;
  }
  for (size_t k = 0; k < stages.size(); ++k) {
    const auto& s = stages[k];
    auto inspect = InspectProcessor(*s.entry);
    // Made only for its parameter table, against which the names are checked.
    const std::unique_ptr<CSoundProcessorParams> defaults(inspect->CreateParameters());
    std::set<std::string> seen;
    for (const auto& [name, value] : s.settings) {
      if (FindParam(defaults->GetParamTable(), name.c_str()) == nullptr && !IsHostOption(*s.entry, name)) {
        error = StageName(k, *s.entry) + ": unknown parameter '" + Escaped(name) +
                "'; valid names: " + ValidSettingNames(*defaults, *s.entry);
        return false;
      }
      // The set is new for each stage, so the same name may appear in two stages but not twice in
      // one.
      if (!seen.insert(name).second) {
        error = StageName(k, *s.entry) + ": " + name + " is given twice";
        return false;
      }
    }
  }
  return true;
}

// A file that cannot be opened or has fewer than four bytes is simply no chain file; telling the
// user about it is left to the code that loads it.
bool IsChainFile(const std::string& path) {
  unsigned char magic[4] = {0, 0, 0, 0};
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  const size_t got = std::fread(magic, 1, 4, f);
  std::fclose(f);
  return got == 4 && std::memcmp(magic, kChainMagic, 4) == 0;
}

// An empty stages is filled from the file; otherwise the file must hold the same processors in the
// same order. The stored settings go to stored and not into stages, so that BuildChainJobs can
// apply them before the command line's. stored is filled while reading, so it may be used only if
// the result is kExitOk.
int ApplyStoredChain(const std::string& path, std::vector<ChainStageRequest>& stages, StoredChain& stored,
                     std::string& error) {
  CFile file;
  CFileException fe;
  if (!file.Open(path.c_str(), CFile::modeRead, &fe))
    return failWith(kExitFile, error, fe.GetErrorMessage().str());
  unsigned char magic[4] = {0, 0, 0, 0};
  const UINT got = file.Read(magic, 4);
  stored = StoredChain{};
  if (got != 4 || std::memcmp(magic, kChainMagic, 4) != 0) {
    // A single processor's record, as `render PROC ... --save-params` stores it.
    file.Close();
    // The record is read as that of the processor on the command line, so exactly one stage must
    // be given.
    if (stages.size() != 1)
      return failWith(kExitUsage, error,
                      path +
                          ": holds no chain (save one with `zarnsp render IN OUT PROC ... + PROC ... "
                          "--save-params FILE`)");
    std::unique_ptr<CSoundProcessorParams> record = NewRecordOf(*stages[0].entry);
    int code = kExitUsage;
    if (!LoadRecordFile(*record, path, code, error, stages[0].entry->command)) return code;
    stored.commands = {stages[0].entry->command};
    stored.records.push_back(std::move(record));
    // An empty list keeps the three vectors of stored equally long; BuildChainJobs reads
    // settings[k] wherever there is a record k.
    stored.settings.emplace_back();
    return kExitOk;
  }
  try {
    file.Seek(4, CFile::begin);
    CArchive ar(&file, CArchive::load);
    std::int32_t version = 0, count = 0;
    ar >> version >> count;
    // Checked before the loop, so a damaged count cannot start a long read. Older versions from 1
    // on are still accepted.
    if (version < 1 || version > kChainVersion || count < 1 ||
        count > static_cast<std::int32_t>(kMaxChainStages))
      return failWith(kExitUsage, error,
                      path + ": not a chain file of this version" +
                          (count > static_cast<std::int32_t>(kMaxChainStages)
                               ? " (more than " + std::to_string(kMaxChainStages) + " stages)"
                               : std::string()));
    std::vector<ChainStageRequest> fromFile;
    for (int k = 0; k < count; ++k) {
      CString command;
      ar >> command;
      const CatalogEntry* e = FindEntry(command.str());
      if (e == nullptr)
        return failWith(kExitUsage, error,
                        path + ": stage " + std::to_string(k + 1) + " is '" + Escaped(command.str()) +
                            "', which this zarnsp does not offer");
      const std::string stage = path + ": " + StageName(static_cast<size_t>(k), *e);
      std::unique_ptr<CSoundProcessorParams> record = NewRecordOf(*e);
      // Each record is kept whole, with its length, so its own reader gets
      // exactly its bytes and a foreign record is seen by its size tag. A
      // record with no archive form (mix's) has none, and its settings follow.
      std::int32_t length = 0;
      ar >> length;
      // 0 stands for a record with no archive form. Lengths of 1 to 3 cannot hold the four-byte
      // size tag, and the upper bound of 1048576 bytes keeps a damaged length from asking for a
      // huge buffer.
      if (length < 0 || (length > 0 && length < 4) || length > (1 << 20))
        return failWith(kExitUsage, error, stage + " is damaged");
      if (length > 0) {
        std::vector<std::uint8_t> bytes(static_cast<size_t>(length));
        ar.ReadExact(bytes.data(), static_cast<UINT>(length));
        // Asked before Serialize, so that the bytes of another processor are refused and not read
        // into this record's fields.
        if (!record->IsOwnArchiveForm(bytes.data(), length))
          return failWith(kExitUsage, error, stage + " holds no settings of this processor");
        CMemFile mem(&bytes);
        CArchive rec(&mem, CArchive::load);
        record->Serialize(rec);
      }
      std::vector<std::pair<std::string, std::string>> settings;
      // A version 1 file goes straight on to the next stage here; reading a count would eat into
      // that stage's command.
      if (version >= 2) {
        std::int32_t n = 0;
        ar >> n;
        if (n < 0 || n > 1000) return failWith(kExitUsage, error, stage + " is damaged");
        for (std::int32_t i = 0; i < n; ++i) {
          CString name, value;
          ar >> name >> value;
          settings.emplace_back(name.str(), value.str());
        }
      }
      std::string why;
      if (!ValidateRecord(*record, why)) return failWith(kExitUsage, error, stage + ": " + why);
      // Copies the settings, which are still needed below, where they are moved into stored.
      fromFile.push_back({e, settings});
      stored.commands.emplace_back(e->command);
      stored.records.push_back(std::move(record));
      stored.settings.push_back(std::move(settings));
    }
    std::uint8_t extra = 0;
    // One more byte is asked for, and getting none shows that the file ends with its last stage.
    if (ar.Read(&extra, 1) != 0)
      return failWith(kExitUsage, error, path + ": holds more than its chain (bytes after the last stage)");
    // The stored settings are checked as the command line's are.
    std::vector<ChainStageRequest> check;
    // The stages are turned back into words, so that unknown and repeated names are refused by the
    // same code as typed ones. The parsed result in check is not used further.
    std::vector<std::string> tokens;
    for (const ChainStageRequest& s : fromFile) {
      if (!tokens.empty()) tokens.emplace_back("+");
      tokens.emplace_back(s.entry->command);
      for (const auto& [name, value] : s.settings) tokens.push_back(name + "=" + value);
    }
    if (!ParseChainTokens(tokens, check, error)) return failWith(kExitUsage, error, path + ": " + error);
    // They are already in stored.settings. Left here they would be applied a second time, and
    // would count as given on the command line.
    for (ChainStageRequest& s : fromFile) s.settings.clear();
    if (stages.empty()) {
      stages = std::move(fromFile);
    } else if (ChainLabel(stages) != ChainLabel(fromFile)) {
      return failWith(
          kExitUsage, error,
          path + " holds the chain '" + ChainLabel(fromFile) + "', not '" + ChainLabel(stages) + "'");
    }
  } catch (const CException& e) {
    return failWith(kExitUsage, error, path + ": " + e.GetErrorMessage().str());
  }
  return kExitOk;
}

// Settings are laid over each other in a fixed order: the entry's starting record, the stored
// record, the stored settings, the command line's. A stored chain must match stages one for one,
// as ApplyStoredChain makes sure. The result is an exit code, with the stage named in the error.
int BuildChainJobs(const std::vector<ChainStageRequest>& stages, const StoredChain& stored,
                   const std::string& input, const WAVEHEADERSTRUCT& header, std::int64_t frames, bool quiet,
                   std::vector<RenderJob>& jobs, std::string& error) {
  jobs.clear();
  // Sized once before the loop, so that the reference to each job stays valid while it is filled.
  jobs.resize(stages.size());
  WAVEHEADERSTRUCT hdr = header;
  for (size_t k = 0; k < stages.size(); ++k) {
    const ChainStageRequest& s = stages[k];
    RenderJob& job = jobs[k];
    job.entry = s.entry;
    job.input = input;
    job.quiet = quiet;
    job.inputHeader = hdr;
    job.inputFrames = frames;
    NewRecord(job);
    const std::string stage = StageName(k, *s.entry);
    std::string why;
    if (k < stored.records.size()) {
      *job.params = *stored.records[k];
      // What the record does not hold; given in the file, not on the command
      // line, which may then change any of it.
      if (const int code = ApplySettings(job, stored.settings[k], why))
        return failWith(code, error, stage + " (stored): " + why);
      // Otherwise a stored name would pass for a typed one, and pitch, for example, would refuse a
      // typed semitones= beside a stored ratio.
      job.givenNames.clear();
    }
    if (const int code = ApplySettings(job, s.settings, why))
      return failWith(code, error, stage + ": " + why);
    // The next stage sees this one's output format.
    const std::unique_ptr<CSoundProcessorParams> probe = job.params->Clone();
    // hdr and frames now describe this stage's output. After resample with rate=48000, an input of
    // 441000 frames at 44100 Hz reaches the next stage as 480000 frames at 48000 Hz.
    if (!passThrough(*s.entry, *probe, hdr, frames))
      return failWith(kExitFailed, error,
                      stage + ": cannot take the format of its input (" +
                          std::to_string(job.inputHeader.channels) + " channels, " +
                          std::to_string(job.inputHeader.bitsPerSample) + " bits, " +
                          std::to_string(job.inputHeader.sampleRate) + " Hz)");
  }
  return kExitOk;
}

namespace {

// The result is empty for a record with no archive form, such as mix's; callers use that to tell
// the two kinds apart.
std::vector<std::uint8_t> archiveForm(const CSoundProcessorParams& params) {
  std::vector<std::uint8_t> bytes;
  CMemFile mem(&bytes);
  CArchive rec(&mem, CArchive::store);
  params.SerializeOut(rec);
  // Closing writes out what the archive still holds in its buffer; without it the returned bytes
  // could be incomplete.
  rec.Close();
  return bytes;
}

// The chain file, written by temporary file and rename.
bool writeChainFile(const std::vector<const RenderJob*>& jobs, const std::string& path, std::string& error) {
  return WriteSideFile(path, error, [&](const std::string& temp, std::string& why) {
    try {
      CFile file(temp.c_str(), CFile::modeCreate | CFile::modeWrite);
      // Written directly to the file and before the archive exists, so the mark stands ahead of
      // what the archive buffers.
      file.Write(kChainMagic, 4);
      CArchive ar(&file, CArchive::store);
      // The order of these writes is the one ApplyStoredChain reads: version, count, then for each
      // stage the command, the record's length and bytes, and the number of settings with their
      // names and values. A change here needs a new version and a matching reader.
      ar << kChainVersion << static_cast<std::int32_t>(jobs.size());
      for (const RenderJob* job : jobs) {
        const std::vector<std::uint8_t> bytes = archiveForm(*job->params);
        ar << CString(job->entry->command) << static_cast<std::int32_t>(bytes.size());
        ar.Write(bytes.data(), static_cast<UINT>(bytes.size()));
        const auto settings = SettingsOutsideRecord(*job);
        ar << static_cast<std::int32_t>(settings.size());
        for (const auto& [name, value] : settings) ar << CString(name) << CString(value);
      }
      // The archive is closed first, as its last bytes still have to go into the open file. Both
      // closes stand inside the try, so a failure while flushing is reported as well.
      ar.Close();
      file.Close();
    } catch (const CException& e) {
      why = e.GetErrorMessage().str();
      return false;
    }
    return true;
  });
}

}  // namespace

std::vector<std::pair<std::string, std::string>> SettingsOutsideRecord(const RenderJob& job) {
  std::vector<std::pair<std::string, std::string>> out;
  // The record as a load would make it: the entry's starting record, then
  // the stored bytes. A value of the table that comes out otherwise is
  // written as text, exactly (17 digits hold any double).
  const std::unique_ptr<CSoundProcessorParams> back = NewRecordOf(*job.entry);
  std::vector<std::uint8_t> bytes = archiveForm(*job.params);
  // For a record with no archive form, back stays the starting record, so each value that differs
  // from the start is written as text.
  if (!bytes.empty()) {
    try {
      CMemFile mem(&bytes);
      CArchive ar(&mem, CArchive::load);
      back->Serialize(ar);
    } catch (const CException&) {
    }
  }
  for (const ParamDescriptor& d : job.params->GetParamTable()) {
    const double v = d.get(*job.params);
    // A field archived as a float, for example, brings 0.1 back as 0.10000000149, which is
    // unequal, so the exact value is kept beside the record.
    if (d.get(*back) != v) out.emplace_back(d.name, numtext::General(v, 17));
  }
  // Host options that end up in the record are left out, since the stored bytes already bring them
  // back.
  for (const auto& [name, value] : job.hostSettings)
    for (const HostOption& o : job.entry->options)
      if (name == o.name && !o.keptInRecord) out.emplace_back(name, value);
  return out;
}

// Collects pointers, so the writer can serve a whole chain here and a single job in
// SaveSettingsFile without copying jobs.
bool SaveChainFile(const std::vector<RenderJob>& jobs, const std::string& path, std::string& error) {
  std::vector<const RenderJob*> all;
  for (const RenderJob& job : jobs) all.push_back(&job);
  return writeChainFile(all, path, error);
}

bool SaveSettingsFile(const RenderJob& job, const std::string& path, std::string& error) {
  // The record's own form where it holds everything (the form the studio and
  // the panels read); a chain of one stage where it does not.
  if (!SettingsOutsideRecord(job).empty() || archiveForm(*job.params).empty())
    return writeChainFile({&job}, path, error);
  return WriteSideFile(path, error, [&](const std::string& temp, std::string& why) {
    return SaveRecordFile(*job.params, temp, why);
  });
}

// Two chains get the same text when their commands, records, host settings and side inputs agree.
// The main input is not part of it, so a caller has to identify that file by itself.
std::string ChainFingerprint(std::vector<RenderJob>& jobs) {
  std::vector<std::uint8_t> bytes;
  {
    CMemFile mem(&bytes);
    CArchive ar(&mem, CArchive::store);
    for (RenderJob& job : jobs) {
      ar << CString(job.entry->command);
      job.params->SerializeOut(ar);
      // What the record does not hold: the host options (reverb's pad=,
      // normalize's peak=, dehiss select=, mix's second=) and the identity
      // of the other inputs read. Only when there are any, so a chain
      // without them keeps the fingerprint its outputs were made with.
      std::string extra;
      for (const auto& [name, value] : job.hostSettings) extra += name + "=" + value + "\n";
      if (job.entry->otherInputs)
        for (const std::string& path : job.entry->otherInputs(job)) {
          struct stat st {};
          // A file that is missing gives -1 for both size and time, which still differs from any
          // file that is there. The time is counted in nanoseconds, so two quick writes of equal
          // size can be told apart where the file system records it that finely.
          const bool there = ::stat(path.c_str(), &st) == 0;
          extra += "input " + path + " " + std::to_string(there ? static_cast<long long>(st.st_size) : -1) +
                   " " +
                   std::to_string(there ? static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL +
                                              st.st_mtim.tv_nsec
                                        : -1) +
                   "\n";
        }
      if (!extra.empty()) ar << CString(extra);
    }
    // The bytes are complete only after this, so the hash is taken after the block.
    ar.Close();
  }
  // FNV-1a, 64 bits: a mark of identity, not of secrecy.
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const std::uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ULL;
  // Sixteen hex digits and the terminating zero; the leading zeros keep the text the same length
  // for each hash.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

// Reads only the header and the length. header and frames are already set when a file is refused
// as too long, so the exit code has to be checked first.
int ProbeInput(const std::string& path, WAVEHEADERSTRUCT& header, std::int64_t& frames, std::string& error) {
  CWaveFile probe;
  if (!probe.Open(path.c_str(), CWaveFile::modeWaveRead))
    return failWith(kExitFile, error, probe.GetErrorText().str());
  header = probe.GetHeader(true);
  frames = probe.GetTotalFrames64();
  // Processors are handed frame counts as int, so a longer file is refused here before it can be
  // cut short by a cast.
  if (frames > INT32_MAX)
    return failWith(kExitFile, error,
                    path + ": " + std::to_string(frames) + " frames; at most " + std::to_string(INT32_MAX) +
                        " frames can be rendered");
  return kExitOk;
}

namespace {

// An entry's render hook reports through a plain function; this thread's
// chain takes it.
class ProgressTrampoline {
 public:
  // Keeps only the address of the function, which therefore has to outlive this object. The
  // earlier pointer is put back at the end, so a render started inside another on the same thread
  // does not lose the outer one's progress.
  explicit ProgressTrampoline(const std::function<int(double)>& progress) : m_old(t_current) {
    t_current = &progress;
  }
  ~ProgressTrampoline() { t_current = m_old; }
  ProgressTrampoline(const ProgressTrampoline&) = delete;
  ProgressTrampoline& operator=(const ProgressTrampoline&) = delete;
  // With no function set, or an empty one, the answer is 0, which lets the render go on.
  static int Call(double fraction, void*) { return t_current && *t_current ? (*t_current)(fraction) : 0; }

 private:
  static thread_local const std::function<int(double)>* t_current;
  const std::function<int(double)>* m_old;
};
thread_local const std::function<int(double)>* ProgressTrampoline::t_current = nullptr;

// A prepare hook's long scan: cancelled by a signal.
int scanProgress(double, void* pJob) {
  // pJob is the job that the prepare hook passed along with this function, as prepareNormalize
  // does.
  auto* job = static_cast<RenderJob*>(pJob);
  // The mark stays on the job, because the hook may return true after a scan that was broken off;
  // beforeRun looks at it right after.
  if (CancelRequested()) job->cancelled = true;
  return job->cancelled ? 1 : 0;
}

// Gives the text and, through code, the exit code that belongs to it. Failures of a file come
// first and name the file; the rest are put down to the stage, if one is known. A negative stage
// means that none is.
std::string failureMessage(const std::vector<RenderJob>& jobs, const ChainReport& report, int& code) {
  const RunReport& run = report.run;
  const std::string where = report.stage >= 0 ? StageName(static_cast<size_t>(report.stage),
                                                          *jobs[static_cast<size_t>(report.stage)].entry) +
                                                    ": "
                                              : "";
  switch (run.failure) {
    case RunReport::Failure::Input:
      code = kExitFile;
      // A report without a file means the chain's own input, so RunChainJobs has to restore that
      // name in the first job before it calls this.
      return (run.file.empty() ? jobs.front().input : run.file) + ": " + run.reason;
    case RunReport::Failure::Output:
      code = kExitFile;
      return (run.file.empty() ? std::string("the output") : run.file) + ": " + run.reason;
    case RunReport::Failure::InputChanged:
      code = kExitFailed;
      return run.file + ": " + run.reason;
    case RunReport::Failure::Processing:
    case RunReport::Failure::None:
      break;
  }
  // A stage's prepare hook that refused the settings (they were checked
  // before the run, but only its input tells) is a refusal, as in render.
  if (report.stage >= 0 && jobs[static_cast<size_t>(report.stage)].failureExit != 0 && !run.reason.empty()) {
    code = jobs[static_cast<size_t>(report.stage)].failureExit;
    return where + run.reason;
  }
  code = kExitFailed;
  return where + "processing failed" + (run.reason.empty() ? "" : " (" + run.reason + ")");
}

// Each stage's clipped samples from the counts measured as the frames passed.
void countClipping(const std::vector<RenderJob>& jobs, const std::string& outFile, ChainRunResult& r) {
  const size_t n = jobs.size();
  // -1 says not measured, as opposed to 0 for measured and clean of clipping; WarnClipping passes
  // over both.
  r.clipped.assign(n, -1);
  r.clippedShare.assign(n, 0.0);
  WAVEHEADERSTRUCT last;
  std::int64_t ignored = 0;
  std::string error;
  // The last stage has no following job to take the channel count from, so the finished file is
  // asked. If it cannot be read, 1 is assumed.
  const int lastChannels = ProbeInput(outFile, last, ignored, error) == kExitOk ? last.channels : 1;
  for (size_t k = 0; k < n && k < r.report.stages.size(); ++k) {
    const ChainStageReport& s = r.report.stages[k];
    // A negative count on either side was not taken, and the stage keeps its -1.
    if (s.fullScaleIn < 0 || s.fullScaleOut < 0) continue;
    // Samples that came in at full scale are not blamed on the stage: 10 before and 25 after make
    // 15. A stage that lowers the level would give a negative number, which is held at 0.
    r.clipped[k] = std::max<std::int64_t>(0, s.fullScaleOut - s.fullScaleIn);
    const int channels = k + 1 < n ? jobs[k + 1].inputHeader.channels : lastChannels;
    const double samples = static_cast<double>(s.outputFrames) * std::max(channels, 1);
    // 15 clipped samples in 48000 stereo frames are 15 of 96000, a share of 0.00015625.
    r.clippedShare[k] = samples > 0 ? static_cast<double>(r.clipped[k]) / samples : 0.0;
    if (k < r.summaries.size()) r.summaries[k].emplace_back("clipped", std::to_string(r.clipped[k]));
  }
}

}  // namespace

// Starts the processors, wires each entry's hooks into a ChainStage and lets RunChain do the work.
// The hooks hold references to the jobs and to r.summaries, so neither may change size before
// RunChain returns. The message and exit code are filled for a failure, not for a cancelled run.
ChainRunResult RunChainJobs(std::vector<RenderJob>& jobs, const std::string& outFile,
                            const std::function<int(double)>& progress, bool measurePeaks,
                            const std::string& tempPattern) {
  ChainRunResult r;
  r.summaries.resize(jobs.size());
  // Saved because the hooks below put a stage's own input file into job.input during the run.
  const std::string chainInput = jobs.empty() ? std::string() : jobs.front().input;
  std::vector<std::string> names;
  for (const RenderJob& job : jobs) names.push_back(job.inputName);
  std::vector<ChainStage> stages(jobs.size());
  for (size_t k = 0; k < jobs.size(); ++k) {
    RenderJob& job = jobs[k];
    CSoundProcessor* p = CSoundProcessor::BeginThread(CRuntimeClass::FromName(job.entry->className));
    if (p == nullptr) {
      // RunChain ends the processors it is given, but it is not reached from here, so the ones
      // already started are ended by hand.
      for (size_t i = 0; i < k; ++i) stages[i].processor->KillProcessor(true);
      r.exitCode = kExitFailed;
      r.message = StageName(k, *job.entry) + ": cannot start the processor";
      return r;
    }
    job.processor = p;
    job.scanProgress = &scanProgress;
    ChainStage& st = stages[k];
    st.processor = p;
    st.params = job.params.get();
    // A hook that looks at the input before the run needs it whole.
    st.readsWholeInput = static_cast<bool>(job.entry->prepare);
    st.beforeRun = [&job, k](const char* file, std::string& error) {
      // A different file means that this stage reads what the stages before it wrote. Its format
      // and length are then taken from the file itself, replacing what BuildChainJobs had worked
      // out in advance.
      if (file != nullptr && job.input != file) {
        // The result of the stages before: its own format and length.
        job.input = file;
        job.inputName = "the input of " + StageName(k, *job.entry);
        WAVEHEADERSTRUCT header;
        std::int64_t frames = 0;
        if (ProbeInput(file, header, frames, error) != kExitOk) return false;
        job.inputHeader = header;
        job.inputFrames = frames;
      }
      // prepare has to come before configure, which uses its results: the second feed for mix, the
      // measured peak for normalize.
      if (job.entry->prepare && !job.entry->prepare(job, error)) return false;
      // Stops here so that a peak from a scan that was broken off is not used for the render.
      if (job.cancelled) {
        error = "cancelled";
        return false;
      }
      if (job.entry->configure) job.entry->configure(job);
      return true;
    };
    if (job.entry->render) {
      st.render = [&job](const char* in, const char* out, const std::function<int(double)>& progress,
                         RunReport& report) {
        job.input = in;
        // Lives until the end of this call, so the plain function given to the hook reaches this
        // stage's progress for just as long.
        ProgressTrampoline scope(progress);
        const int result = job.entry->render(job, out, &ProgressTrampoline::Call, report);
        // The hook may decline and leave the work to the processor; that answer is translated into
        // the one RunChain knows.
        return result == kRenderWithProcessor ? kChainRunProcessor : result;
      };
    }
    // r.summaries was sized before the loop, so this reference stays valid when afterRun fills it.
    StageSummary& summary = r.summaries[k];
    st.afterRun = [&job, &summary](CSoundProcessor*) {
      if (job.entry->summarize) job.entry->summarize(job, summary);
    };
  }
  ChainOptions options;
  options.measurePeaks = measurePeaks;
  options.tempPattern = tempPattern;
  // The progress function may be empty. A nonzero answer from it or a pending cancel request gives
  // 1, which asks the chain to stop.
  r.result = RunChain(
      stages, chainInput.c_str(), outFile.c_str(),
      [&](double f) { return (progress && progress(f) != 0) || CancelRequested() ? 1 : 0; }, r.report,
      options);
  for (size_t k = 0; k < jobs.size(); ++k) {
    jobs[k].processor = nullptr;  // RunChain has ended them
    // Puts the chain's input back, so the jobs can be run again and failureMessage names the right
    // file.
    jobs[k].input = chainInput;
    jobs[k].inputName = names[k];
  }
  bool cancelled = CancelRequested();
  for (const RenderJob& job : jobs) cancelled = cancelled || job.cancelled;
  // A request that comes after the last frame does not turn a finished render into a cancelled
  // one.
  if (cancelled && r.result != RUN_COMPLETED) r.result = RUN_CANCELLED;
  if (r.result == RUN_FAILED) r.message = failureMessage(jobs, r.report, r.exitCode);
  // Only for a completed run, as the channel count is read from the output file.
  if (r.result == RUN_COMPLETED && measurePeaks) countClipping(jobs, outFile, r);
  return r;
}

// Compares two finished files where no counts were taken during the run. -1 means that one of them
// could not be measured; the share then stays 0, as it does when the output has no frames.
std::int64_t ClippedBetween(const std::string& in, const std::string& out, double& share) {
  int peak = 0;
  std::int64_t before = 0, after = 0;
  share = 0.0;
  if (!MeasureWaveFile(in.c_str(), peak, before) || !MeasureWaveFile(out.c_str(), peak, after)) return -1;
  WAVEHEADERSTRUCT h;
  std::int64_t frames = 0;
  std::string error;
  const std::int64_t clipped = std::max<std::int64_t>(0, after - before);
  if (ProbeInput(out, h, frames, error) == kExitOk && frames > 0)
    share = static_cast<double>(clipped) / (static_cast<double>(frames) * std::max<int>(h.channels, 1));
  return clipped;
}

std::string ClippingText(const std::string& label, std::int64_t clipped, double share) {
  // A share of 0.00015625 is 0.015625 %, printed as 0.016. Below 0.001 % three decimals would show
  // only zeros, so two significant digits are printed there.
  const double percent = 100.0 * share;
  // With a decimal point whatever the locale, as every number the host prints.
  const std::string text = percent >= 1.0     ? FormatFixed(percent, 1)
                           : percent >= 0.001 ? FormatFixed(percent, 3)
                                              : numtext::General(percent, 2);
  return label + ": " + std::to_string(clipped) + (clipped == 1 ? " sample" : " samples") + " clipped (" +
         text + " %)";
}

void WarnClipping(const std::vector<RenderJob>& jobs, const ChainRunResult& run) {
  // Bounded by both vectors, because clipped is empty when the run was not measured or did not
  // complete. A single job is named by its command alone, since a stage number would say nothing.
  for (size_t k = 0; k < run.clipped.size() && k < jobs.size(); ++k)
    if (run.clipped[k] > 0)
      PrintWarning(ClippingText(jobs.size() == 1 ? std::string(jobs[k].entry->command) : StageName(k, *jobs[k].entry),
                                run.clipped[k], run.clippedShare[k]));
}

}  // namespace host

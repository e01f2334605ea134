// The `zarnsp` Python module: the host's catalogue and render machinery over
// NumPy arrays, a streaming Processor over the in-memory feed and sink, and
// the library's wave files. Audio is processed with the GIL released, so
// several Python threads process at once; a render checks for Ctrl-C about
// every 100 ms.
#include <errno.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/host/Catalog.h"
#include "app/host/Chain.h"
#include "app/host/DeviceUse.h"
#include "app/host/Exit.h"
#include "app/host/FileInfo.h"
#include "app/host/OutputTarget.h"
#include "app/host/RenderJob.h"
#include "endpoints/BufferEndpoints.h"
#include "framework/SoundProcessor.h"
#include "platform/core/Sync.h"
#include "platform/wavefile/WaveFile.h"
#include "runner/RunProcessor.h"
#include "runner/SpecialProcessors.h"

namespace py = pybind11;

namespace {

using Settings = std::vector<std::pair<std::string, std::string>>;

// ---------------------------------------------------------------- errors

[[noreturn]] void raise(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  throw py::error_already_set();
}

// The host's exit codes as Python exceptions: bad settings are ValueError,
// files OSError, the rest RuntimeError.
[[noreturn]] void raiseForExit(int code, const std::string& message) {
  raise(code == kExitUsage  ? PyExc_ValueError
        : code == kExitFile ? PyExc_OSError
                            : PyExc_RuntimeError,
        message);
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Checks for a signal (Ctrl-C) about every 100 ms while the GIL is released;
// a pending exception is kept to be raised once the work has stopped.
class Interrupts {
 public:
  Interrupts() = default;
  Interrupts(const Interrupts&) = delete;
  Interrupts& operator=(const Interrupts&) = delete;
  ~Interrupts() {
    if (m_type == nullptr) return;
    const py::gil_scoped_acquire gil;
    Py_XDECREF(m_type);
    Py_XDECREF(m_value);
    Py_XDECREF(m_trace);
  }
  // True once a signal handler raised. Call without the GIL.
  bool Check(bool now = false) {
    if (m_type != nullptr) return true;
    const auto t = std::chrono::steady_clock::now();
    if (!now && t - m_last < std::chrono::milliseconds(100)) return false;
    m_last = t;
    const py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() == 0) return false;
    PyErr_Fetch(&m_type, &m_value, &m_trace);
    if (m_type == nullptr) m_type = Py_NewRef(PyExc_KeyboardInterrupt);
    return true;
  }
  // Raises the kept exception, if any. Call with the GIL.
  void RaiseIfInterrupted() {
    if (m_type == nullptr) return;
    PyErr_Restore(m_type, m_value, m_trace);
    m_type = m_value = m_trace = nullptr;
    throw py::error_already_set();
  }

 private:
  std::chrono::steady_clock::time_point m_last = std::chrono::steady_clock::now();
  PyObject* m_type = nullptr;
  PyObject* m_value = nullptr;
  PyObject* m_trace = nullptr;
};

// The host's warnings on this thread, kept to become Python warnings once
// the GIL is back.
class Warnings {
 public:
  Warnings() = default;
  Warnings(const Warnings&) = delete;
  Warnings& operator=(const Warnings&) = delete;
  ~Warnings() { Stop(); }
  // Without the GIL, on the thread that does the work.
  void Start() { host::SetThreadWarningHandler(&keep, this); }
  void Stop() { host::SetThreadWarningHandler(nullptr, nullptr); }
  // With the GIL; the in-memory files' paths are given their meaning.
  void Emit(const std::string& inPath = "", const std::string& outPath = "");

 private:
  static void keep(const std::string& text, void* self) {
    static_cast<Warnings*>(self)->m_texts.push_back(text);
  }
  std::vector<std::string> m_texts;
};

// ---------------------------------------------------------------- samples

// Frames as the library moves them: interleaved 16-bit samples.
struct Pcm {
  std::vector<short> data;
  int channels = 1;
  std::int64_t frames = 0;
};

// The form an array came in, which the arrays given back keep.
struct Shape {
  bool isFloat = false;
  bool oneD = false;
};

// Float samples are in −1 … 1; they reach 16 bits as the library's float
// paths store them (scaled by 32768, clamped, truncated toward zero).
inline short floatToPcm(float x) { return safefloat2int16(x * 32768.0f); }

Pcm toPcm(const py::array& samples, Shape& shape, const char* what) {
  const bool isInt16 = py::isinstance<py::array_t<std::int16_t>>(samples);
  const bool isFloat = py::isinstance<py::array_t<float>>(samples);
  if (!isInt16 && !isFloat)
    raise(PyExc_TypeError, std::string(what) + " must be int16 or float32 (float in -1..1), not " +
                               py::str(static_cast<py::handle>(samples.dtype())).cast<std::string>() +
                               "; convert with .astype(numpy.float32)");
  if (samples.ndim() != 1 && samples.ndim() != 2)
    raise(PyExc_ValueError, std::string(what) + " must be 1-D (mono) or frames x channels, not " +
                                std::to_string(samples.ndim()) + "-D");
  Pcm pcm;
  pcm.frames = samples.shape(0);
  pcm.channels = samples.ndim() == 1 ? 1 : static_cast<int>(samples.shape(1));
  if (pcm.channels < 1 || pcm.channels > 2)
    raise(PyExc_ValueError, std::string(what) + " has " + std::to_string(pcm.channels) +
                                " channels; the processors take 1 (mono) or 2 (stereo)");
  if (pcm.frames > INT32_MAX)
    raise(PyExc_ValueError, std::string(what) + " has " + std::to_string(pcm.frames) + " frames; at most " +
                                std::to_string(INT32_MAX) + " can be processed");
  shape.isFloat = isFloat;
  shape.oneD = samples.ndim() == 1;
  const size_t n = static_cast<size_t>(pcm.frames) * static_cast<size_t>(pcm.channels);
  pcm.data.resize(n);
  if (isInt16) {
    const auto a = py::array_t<std::int16_t, py::array::c_style | py::array::forcecast>::ensure(samples);
    if (n > 0) std::memcpy(pcm.data.data(), a.data(), n * sizeof(short));
  } else {
    const auto a = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(samples);
    const float* f = a.data();
    for (size_t i = 0; i < n; ++i) pcm.data[i] = floatToPcm(f[i]);
  }
  return pcm;
}

py::array fromPcm(const short* data, std::int64_t frames, int channels, const Shape& shape) {
  std::vector<py::ssize_t> dims{static_cast<py::ssize_t>(frames)};
  if (!(shape.oneD && channels == 1)) dims.push_back(channels);
  const size_t n = static_cast<size_t>(frames) * static_cast<size_t>(channels);
  if (!shape.isFloat) {
    py::array_t<std::int16_t> a(dims);
    if (n > 0) std::memcpy(a.mutable_data(), data, n * sizeof(short));
    return a;
  }
  py::array_t<float> a(dims);
  float* f = a.mutable_data();
  for (size_t i = 0; i < n; ++i) f[i] = static_cast<float>(data[i]) / 32768.0f;
  return a;
}

py::array fromPcm(const Pcm& pcm, const Shape& shape) {
  return fromPcm(pcm.data.data(), pcm.frames, pcm.channels, shape);
}

void checkRate(long long rate) {
  if (rate < static_cast<long long>(kMinSampleRate) || rate > static_cast<long long>(kMaxSampleRate))
    raise(PyExc_ValueError, "rate=" + std::to_string(rate) + ": expected a sample rate from " +
                                std::to_string(kMinSampleRate) + " to " + std::to_string(kMaxSampleRate) +
                                " Hz");
}

void Warnings::Emit(const std::string& inPath, const std::string& outPath) {
  Stop();
  std::vector<std::string> texts;
  texts.swap(m_texts);
  for (std::string& t : texts) {
    t = replaceAll(replaceAll(std::move(t), inPath, "the input samples"), outPath, "the result");
    if (PyErr_WarnEx(PyExc_UserWarning, t.c_str(), 1) != 0) throw py::error_already_set();
  }
}

// ---------------------------------------------------------------- files

// A file that lives in memory (memfd, or an unlinked file in $TMPDIR where
// there is none), reached by a path the wave-file library opens.
class MemoryFile {
 public:
  explicit MemoryFile(const char* name) {
    m_fd = ::memfd_create(name, MFD_CLOEXEC);
    if (m_fd < 0) {
      const char* dir = std::getenv("TMPDIR");
      std::string templ = std::string(dir && *dir ? dir : "/tmp") + "/.zarnsp-python-XXXXXX";
      m_fd = ::mkstemp(templ.data());
      if (m_fd >= 0) ::unlink(templ.c_str());
    }
    if (m_fd < 0)
      throw std::runtime_error(std::string("cannot make a file in memory: ") + std::strerror(errno));
    m_path = "/proc/self/fd/" + std::to_string(m_fd);
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  ~MemoryFile() { ::close(m_fd); }
  const std::string& Path() const { return m_path; }

 private:
  int m_fd = -1;
  std::string m_path;
};

// Writes 16-bit frames as a wave file; false with the reason.
bool writeWave(const std::string& path, const Pcm& pcm, unsigned rate, std::string& error) {
  CWaveFile file;
  if (!file.Open(path.c_str(), CWaveFile::modeWaveCreate) ||
      !file.SetHeader(WAVEHEADERSTRUCT(PcmFormat(rate, pcm.channels, 16)))) {
    error = file.GetErrorText().str();
    return false;
  }
  constexpr std::int64_t kBlock = 1 << 16;
  for (std::int64_t at = 0; at < pcm.frames; at += kBlock) {
    const int n = static_cast<int>(std::min(kBlock, pcm.frames - at));
    if (file.Write(pcm.data.data() + at * pcm.channels, n) != n) {
      error = file.GetErrorText().str();
      return false;
    }
  }
  if (!file.Close()) {
    error = file.GetErrorText().str();
    return false;
  }
  return true;
}

// Reads a wave file as 16-bit frames (8-bit files widened); false with the reason.
bool readWave(const std::string& path, Pcm& pcm, WAVEHEADERSTRUCT& header, std::string& error) {
  CWaveFile file;
  if (!file.Open(path.c_str(), CWaveFile::modeWaveRead)) {
    error = file.GetErrorText().str();
    return false;
  }
  header = file.GetHeader(true);
  file.SetConvert8(1);
  pcm.channels = header.channels;
  pcm.frames = file.GetTotalFrames64();
  if (pcm.frames > INT32_MAX) {
    error = path + ": " + std::to_string(pcm.frames) + " frames; at most " + std::to_string(INT32_MAX) +
            " can be read";
    return false;
  }
  pcm.data.resize(static_cast<size_t>(pcm.frames) * static_cast<size_t>(pcm.channels));
  std::int64_t at = 0;
  while (at < pcm.frames) {
    const int want = static_cast<int>(std::min<std::int64_t>(1 << 16, pcm.frames - at));
    const int n = file.Read(pcm.data.data() + at * pcm.channels, want);
    if (n <= 0) break;
    at += n;
  }
  if (at < pcm.frames) {
    error = path + ": the file ended after " + std::to_string(at) + " of its " + std::to_string(pcm.frames) +
            " frames";
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- settings

bool knownName(const host::CatalogEntry& entry, const CSoundProcessorParams& record,
               const std::string& name) {
  return FindParam(record.GetParamTable(), name.c_str()) != nullptr || host::IsHostOption(entry, name);
}

// A keyword's value as the command line would give it.
std::string valueText(const std::string& name, py::handle v) {
  static const py::object numpyBool = py::module_::import("numpy").attr("bool_");
  if (py::isinstance<py::bool_>(v) || py::isinstance(v, numpyBool))
    return PyObject_IsTrue(v.ptr()) ? "1" : "0";
  if (py::isinstance<py::str>(v)) return v.cast<std::string>();
  if (PyIndex_Check(v.ptr())) return py::str(py::reinterpret_steal<py::object>(PyNumber_Index(v.ptr())));
  PyObject* f = PyNumber_Float(v.ptr());
  if (f == nullptr) {
    PyErr_Clear();
    raise(PyExc_TypeError, name + ": expected a number, a bool or a name, not " +
                               py::str(py::type::of(v).attr("__name__")).cast<std::string>());
  }
  return py::repr(py::reinterpret_steal<py::object>(f)).cast<std::string>();
}

// Keyword arguments as name=value settings; a Python name with '_' stands
// for the parameter with '-' (linear_phase for linear-phase).
Settings settingsFrom(const host::CatalogEntry& entry, const py::dict& kwargs) {
  auto inspect = host::InspectProcessor(entry);
  const std::unique_ptr<CSoundProcessorParams> record(inspect->CreateParameters());
  Settings settings;
  for (const auto& [key, value] : kwargs) {
    std::string name = key.cast<std::string>();
    if (!knownName(entry, *record, name)) {
      std::string dashed = name;
      std::replace(dashed.begin(), dashed.end(), '_', '-');
      if (knownName(entry, *record, dashed)) name = dashed;
    }
    settings.emplace_back(name, valueText(name, value));
  }
  return settings;
}

const host::CatalogEntry& findEntry(const std::string& name) {
  const host::CatalogEntry* entry = host::FindEntry(name);
  if (entry == nullptr)
    raise(PyExc_ValueError, "unknown processor '" + name + "'; valid names: " + host::CommandNames());
  return *entry;
}

// The stages of render's first argument: a processor's name (its settings
// are the keywords), or a list of names and (name, {settings}) pairs.
std::vector<std::pair<const host::CatalogEntry*, Settings>> stagesFrom(const py::object& what,
                                                                       const py::kwargs& kwargs) {
  std::vector<std::pair<const host::CatalogEntry*, Settings>> stages;
  if (py::isinstance<py::str>(what)) {
    const host::CatalogEntry& entry = findEntry(what.cast<std::string>());
    stages.emplace_back(&entry, settingsFrom(entry, kwargs));
    return stages;
  }
  if (!py::isinstance<py::sequence>(what))
    raise(PyExc_TypeError, "render takes a processor's name or a list of (name, {parameters}) stages");
  if (kwargs.size() > 0)
    raise(PyExc_TypeError, "with a chain, each stage's parameters go in its own dict: [(name, {...}), ...]");
  for (const py::handle item : what.cast<py::sequence>()) {
    if (py::isinstance<py::str>(item)) {
      stages.emplace_back(&findEntry(item.cast<std::string>()), Settings{});
      continue;
    }
    if (!py::isinstance<py::sequence>(item) || py::len(item) != 2 ||
        !py::isinstance<py::str>(item[py::int_(0)]) || !py::isinstance<py::dict>(item[py::int_(1)]))
      raise(PyExc_TypeError, "a chain's stage is a name or a (name, {parameters}) pair, not " +
                                 py::repr(item).cast<std::string>());
    const host::CatalogEntry& entry = findEntry(item[py::int_(0)].cast<std::string>());
    stages.emplace_back(&entry, settingsFrom(entry, item[py::int_(1)].cast<py::dict>()));
  }
  if (stages.empty()) raise(PyExc_ValueError, "the chain has no stages");
  return stages;
}

// ---------------------------------------------------------------- render

py::array render(const py::object& what, const py::array& samples, long long rate, const py::kwargs& kwargs) {
  const auto given = stagesFrom(what, kwargs);
  checkRate(rate);
  Shape shape;
  const Pcm input = toPcm(samples, shape, "samples");

  std::vector<std::string> tokens;
  for (const auto& [entry, settings] : given) {
    if (!tokens.empty()) tokens.emplace_back("+");
    tokens.emplace_back(entry->command);
    for (const auto& [name, value] : settings) tokens.push_back(name + "=" + value);
  }
  // One processor's messages name it rather than its stage.
  const std::string single = given.size() == 1 ? host::StageName(0, *given[0].first) + ": " : std::string();
  auto message = [&](std::string text, const std::string& inPath, const std::string& outPath) {
    if (!single.empty() && text.rfind(single, 0) == 0)
      text.replace(0, single.size(), std::string(given[0].first->command) + ": ");
    text = replaceAll(std::move(text), inPath, "the input samples");
    return replaceAll(std::move(text), outPath, "the result");
  };
  std::vector<host::ChainStageRequest> stages;
  std::string error;
  if (!host::ParseChainTokens(tokens, stages, error)) raise(PyExc_ValueError, message(error, "", ""));

  Interrupts interrupts;
  Warnings warnings;
  int code = kExitOk;
  int result = RUN_COMPLETED;
  Pcm output;
  std::string inPath, outPath;
  {
    const py::gil_scoped_release release;
    warnings.Start();
    try {
      const MemoryFile in("zarnsp-input"), out("zarnsp-result");
      inPath = in.Path();
      outPath = out.Path();
      const auto header = WAVEHEADERSTRUCT(PcmFormat(static_cast<unsigned>(rate), input.channels, 16));
      std::vector<host::RenderJob> jobs;
      if (!writeWave(inPath, input, static_cast<unsigned>(rate), error)) {
        code = kExitFile;
      } else if ((code = host::BuildChainJobs(stages, host::StoredChain{}, inPath, header, input.frames, true,
                                              jobs, error)) == kExitOk) {
        host::ChainRunResult run = host::RunChainJobs(
            jobs, outPath, [&](double) { return interrupts.Check() ? 1 : 0; }, false);
        result = run.result;
        if (result == RUN_FAILED) {
          code = run.exitCode ? run.exitCode : kExitFailed;
          error = run.message;
        } else if (result == RUN_COMPLETED) {
          WAVEHEADERSTRUCT h;
          if (!readWave(outPath, output, h, error)) code = kExitFailed;
        }
      }
    } catch (const std::exception& e) {
      code = kExitFailed;
      error = e.what();
    } catch (const CException& e) {
      code = kExitFailed;
      error = e.GetErrorMessage().str();
    }
  }
  warnings.Emit(inPath, outPath);
  interrupts.RaiseIfInterrupted();
  if (code != kExitOk) raiseForExit(code, message(error, inPath, outPath));
  if (result == RUN_CANCELLED) raise(PyExc_RuntimeError, "the render was cancelled");
  return fromPcm(output, shape);
}

// ---------------------------------------------------------------- files

py::tuple readFile(const std::string& path, const py::object& dtype) {
  Shape shape;
  const py::dtype dt = py::dtype::from_args(dtype);
  if (dt.equal(py::dtype::of<float>()))
    shape.isFloat = true;
  else if (!dt.equal(py::dtype::of<std::int16_t>()))
    raise(PyExc_TypeError,
          "dtype must be int16 or float32, not " + py::str(static_cast<py::handle>(dt)).cast<std::string>());
  Pcm pcm;
  WAVEHEADERSTRUCT header;
  std::string error;
  bool ok = false;
  {
    const py::gil_scoped_release release;
    ok = readWave(path, pcm, header, error);
  }
  if (!ok) raise(PyExc_OSError, error);
  return py::make_tuple(fromPcm(pcm, shape), header.sampleRate);
}

void writeFile(const std::string& path, const py::array& samples, long long rate) {
  checkRate(rate);
  Shape shape;
  const Pcm pcm = toPcm(samples, shape, "samples");
  std::string error;
  bool ok = false;
  {
    const py::gil_scoped_release release;
    // As render writes OUT: a temporary file beside it, renamed at the end.
    host::OutputTarget target;
    ok = target.Prepare(path, error) &&
         writeWave(target.TempPath(), pcm, static_cast<unsigned>(rate), error) &&
         target.CommitResult(error) == host::OutputTarget::Commit::Done;
    if (!ok) error = replaceAll(error, target.TempPath(), path);
  }
  if (!ok) raise(PyExc_OSError, error);
}

py::dict fileInfo(const std::string& path) {
  host::FileInfo info;
  std::string error;
  bool ok = false;
  {
    const py::gil_scoped_release release;
    ok = host::ReadFileInfo(path, info, error);
  }
  if (!ok) raise(PyExc_OSError, error);
  const WAVEHEADERSTRUCT& header = info.header;
  const std::int64_t frames = info.frames;
  py::dict d;
  d["path"] = path;
  d["rate"] = header.sampleRate;
  d["channels"] = header.channels;
  d["bits"] = header.bitsPerSample;
  d["frames"] = frames;
  d["seconds"] = static_cast<double>(frames) / header.sampleRate;
  d["extensible"] = info.extensible;
  py::list peak;
  for (int p : info.peaks) peak.append(p / 32768.0);
  d["peak"] = peak;
  return d;
}

// ---------------------------------------------------------------- catalogue

const char* typeName(ParamType t) {
  switch (t) {
    case ParamType::Integer:
      return "integer";
    case ParamType::Real:
      return "real";
    case ParamType::Boolean:
      return "boolean";
  }
  return "";
}

py::dict processors() {
  py::dict all;
  for (const host::CatalogEntry& e : host::Catalog()) {
    auto inspect = host::InspectProcessor(e);
    const std::unique_ptr<CSoundProcessorParams> record(inspect->CreateParameters());
    py::list params;
    for (const ParamDescriptor& d : record->GetParamTable()) {
      py::dict p;
      p["name"] = d.name;
      p["label"] = d.label;
      p["unit"] = d.unit;
      p["type"] = typeName(d.type);
      p["default"] = d.defaultValue;
      p["min"] = d.minValue;
      p["max"] = d.maxValue;
      p["meaning"] = d.meaning;
      params.append(p);
    }
    py::list options;
    for (const host::HostOption& o : e.options) {
      py::dict p;
      p["name"] = o.name;
      p["value"] = o.valueHint;
      p["unit"] = o.unit;
      p["default"] = o.defaultText;
      p["range"] = o.rangeText;
      p["meaning"] = o.meaning;
      options.append(p);
    }
    py::dict entry;
    entry["summary"] = e.summary;
    entry["class"] = e.className;
    entry["parameters"] = params;
    entry["options"] = options;
    all[e.command] = entry;
  }
  return all;
}

// ---------------------------------------------------------------- streaming

// The in-memory feed of a stream, which also hands the processor new
// settings. A processor holds its processing lock from the read that starts
// a block to the write that ends it, and waits for input inside it, so a
// record given from the host's thread would wait for the next block's input
// (or for ever, when that thread is the one to give it). The feed is called
// on the worker at the read that starts a block, with the lock held, so a
// record made current there is taken between two blocks.
// It reports the stream's frames delivered as a file feed reports its
// position, so a processor's block positions (devocal's ranges) count from
// the stream's start rather than from each refill.
class StreamFeed : public CWaveBufferFeed {
 public:
  StreamFeed() { m_bFileOpen = true; }
  int InBufferEmpty(void* pEvent) override {
    std::unique_ptr<CSoundProcessorParams> next;
    {
      const std::lock_guard<std::mutex> lock(m_mutex);
      next.swap(m_pending);
    }
    auto* ev = static_cast<SoundProcessorCallbackStruct*>(pEvent);
    if (next) ev->pProcessor->ParametersChanged(next.get());
    const int before = ev->pInBuffer->GetDataInBuffer();
    const int result = CWaveBufferFeed::InBufferEmpty(pEvent);
    m_delivered += ev->pInBuffer->GetDataInBuffer() - before;
    return result;
  }
  std::int64_t GetFeedFilePosition() override { return m_delivered; }
  // Before a stream starts (no run in progress).
  void Rewind() { m_delivered = 0; }
  // Any thread: the record the processor takes at its next refill.
  void Hand(std::unique_ptr<CSoundProcessorParams> record) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_pending = std::move(record);
  }
  // The record not yet taken, if any (between runs).
  std::unique_ptr<CSoundProcessorParams> Take() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return std::move(m_pending);
  }

 private:
  std::mutex m_mutex;
  std::unique_ptr<CSoundProcessorParams> m_pending;
  std::atomic<std::int64_t> m_delivered{0};
};

// A processor on its worker thread, fed and drained in memory: process()
// gives it frames and returns what it has produced so far, flush() ends the
// stream and returns the rest. A processor that keeps the length gets its
// tail zeros at the flush and gives exactly as many frames as it took, so the
// blocks joined equal one render of the whole input. After a flush the next
// process() starts a new stream.
class Stream {
 public:
  Stream(const std::string& name, long long rate, int channels, const py::kwargs& kwargs)
      : m_entry(findEntry(name)), m_rate(static_cast<unsigned>(rate)), m_channels(channels) {
    checkRate(rate);
    if (channels < 1 || channels > 2)
      raise(PyExc_ValueError,
            "channels=" + std::to_string(channels) + ": the processors take 1 or 2 channels");
    m_shape.oneD = channels == 1;
    const Settings settings = settingsFrom(m_entry, kwargs);
    const WAVEHEADERSTRUCT header(PcmFormat(m_rate, channels, 16));
    m_feed.m_Buffer.SetHeader(header);
    std::string error;
    int code = kExitOk;
    Warnings warnings;
    {
      const py::gil_scoped_release release;
      warnings.Start();
      m_job.quiet = true;  // no notes on stderr, as a render has none
      // What only a render takes (a file converter, a processor that must
      // know where its input ends, dehiss select=) is refused here.
      code = host::StartLiveProcessor(m_entry, settings, header, "", m_feed, m_job, error);
      error = replaceAll(replaceAll(std::move(error), "(`zarnsp render`)", "(zarnsp.render)"),
                         "(`zarnsp render`, `zarnsp preview`)", "(zarnsp.render)");
      if (code == kExitOk) {
        m_p = m_job.processor;
        // Deleted here rather than by its thread, so close() returns once
        // the thread is gone.
        m_p->m_bAutoDelete = FALSE;
        const tWAVEFORMATEX real = m_p->GetRealInputFormat();
        if (real.nChannels != channels || real.nSamplesPerSec != m_rate) {
          code = kExitFailed;
          error = std::string(m_entry.command) + " cannot take " + std::to_string(channels) +
                  " channels at " + std::to_string(m_rate) + " Hz";
        } else {
          try {
            // Output reaches the sink in blocks of 4096 frames, so that
            // process() returns what is done without a long wait.
            m_p->ResizeBuffers(CSoundProcessor::c_nSourceBufferSize, 4096 * channels * 2);
            m_p->ConnectSink(&m_sink);
            m_keeps = m_p->CalculateOutputSampleCount(100000) == 100000;
            Begin();
          } catch (const CException& e) {
            code = kExitFailed;
            error = e.GetErrorMessage().str();
          }
        }
        if (code != kExitOk) End();
      }
      warnings.Stop();
    }
    warnings.Emit();
    if (code == kExitFile && m_entry.prepare) {
      // A hook that measures the input: a stream has no whole input to read.
      std::string options;
      for (const host::HostOption& o : m_entry.options)
        options += (options.empty() ? "" : ", ") + std::string(o.name);
      raise(PyExc_ValueError, error + "; a Processor has no whole input to read" +
                                  (options.empty() ? std::string() : ": give " + options + " yourself"));
    }
    if (code != kExitOk) raiseForExit(code, error);
  }

  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  // Garbage collection ends the worker too. The GIL stays held: the worker
  // never takes it, and the interpreter may be finalising.
  ~Stream() { End(); }

  py::array Process(const py::array& block) {
    Shape shape;
    const Pcm pcm = toPcm(block, shape, "block");
    if (pcm.channels != m_channels)
      raise(PyExc_ValueError, "block has " + std::to_string(pcm.channels) +
                                  " channels; the processor was made for " + std::to_string(m_channels));
    m_shape = shape;
    return Step([&](Interrupts& interrupts, std::string& error) {
      m_in += pcm.frames;
      std::int64_t fed = 0;
      Feed(pcm.data.data(), pcm.frames, interrupts, error, &fed);
      m_in -= pcm.frames - fed;  // what an interrupt kept back is not part of the stream
    });
  }

  py::array Flush() {
    return Step([&](Interrupts& interrupts, std::string& error) { Finish(interrupts, error); });
  }

  // New values for the record's parameters, taken between two blocks.
  void Set(const py::kwargs& kwargs) {
    const Settings settings = settingsFrom(m_entry, kwargs);
    if (m_p == nullptr) raise(PyExc_RuntimeError, "the processor is closed");
    std::unique_ptr<CSoundProcessorParams> next = m_job.params->Clone();
    std::string error;
    for (const auto& [name, value] : settings) {
      error.clear();
      if (host::ApplyFieldValue(*next, name, value, error)) continue;
      if (!error.empty()) raise(PyExc_ValueError, error);
      if (knownName(m_entry, *next, name))
        raise(PyExc_ValueError, name + " is a host option; give it when the Processor is made");
      raise(PyExc_ValueError, "unknown parameter '" + name + "' for " + m_entry.command);
    }
    if (!host::ValidateRecord(*next, error)) raise(PyExc_ValueError, error);
    if (next->GetLinearPhase())
      raise(PyExc_ValueError,
            "linear-phase=1 runs over the whole result backwards; use zarnsp.render for it");
    bool refused = false;
    std::unique_ptr<CSoundProcessorParams> kept = next->Clone();
    {
      const py::gil_scoped_release release;
      const std::lock_guard<std::mutex> use(m_use);
      refused = m_p == nullptr || m_p->CanChangeParameters(next.get()) == 0;
      if (!refused) {
        if (m_running)
          m_feed.Hand(std::move(next));
        else
          m_p->ParametersChanged(next.get());  // no run holds the lock
      }
    }
    if (refused)
      raise(PyExc_ValueError, std::string(m_entry.command) + " cannot take these settings while it runs");
    m_job.params = std::move(kept);
  }

  bool GetBypass() const { return m_p != nullptr && m_p->m_bByPass; }
  void SetBypass(bool on) {
    if (m_p == nullptr) raise(PyExc_RuntimeError, "the processor is closed");
    if (on && !m_p->CanByPass())
      raise(PyExc_ValueError, std::string(m_entry.command) + " cannot be bypassed");
    m_p->ByPass(on ? 1 : 0);
  }

  // The values last set (taken by the processor at its next block).
  py::dict Parameters() const {
    py::dict d;
    for (const ParamDescriptor& p : m_job.params->GetParamTable()) d[p.name] = p.get(*m_job.params);
    return d;
  }

  void Close() {
    const py::gil_scoped_release release;
    const std::lock_guard<std::mutex> use(m_use);
    End();
  }
  bool Closed() const { return m_p == nullptr; }
  int Channels() const { return m_channels; }
  unsigned Rate() const { return m_rate; }
  const char* Name() const { return m_entry.command; }

 private:
  // Process and Flush: step(interrupts, error) with the GIL released and
  // the processor held, on a started run; what came out, or the interrupt
  // or the error raised.
  template <class Body>
  py::array Step(Body step) {
    Interrupts interrupts;
    std::string error;
    std::vector<short> out;
    {
      const py::gil_scoped_release release;
      const std::lock_guard<std::mutex> use(m_use);
      if (m_p == nullptr) {
        error = "the processor is closed";
      } else {
        if (!m_running) Begin();
        step(interrupts, error);
        out.swap(m_result);
      }
    }
    interrupts.RaiseIfInterrupted();
    if (!error.empty()) raise(PyExc_RuntimeError, error);
    return fromPcm(out.data(), static_cast<std::int64_t>(out.size()) / m_channels, m_channels, m_shape);
  }

  // Starts a run: the first, or the next after a flush. Without the GIL.
  void Begin() {
    if (m_finished) m_p->Restart();
    // A record handed over too late for the last run.
    if (const auto pending = m_feed.Take()) m_p->ParametersChanged(pending.get());
    m_feed.m_nEndOfStream = 0;
    m_feed.Rewind();
    m_in = m_out = 0;
    m_finished = false;
    m_running = true;
    m_p->PostThreadMessage(WM_SOUNDPROCESSOR_START, 0, 0);
    while (!m_p->m_bRunning && !m_p->m_bFinished) m_p->WaitRunState(10);
  }

  // Moves what the sink holds to the result; a processor that keeps the
  // length gives no more than it took (the rest comes from its tail zeros).
  // Returns the frames taken from the sink.
  int Drain() {
    CWaveBuffer& b = m_sink.m_Buffer;
    b.Lock();
    const int n = b.GetDataInBuffer();
    if (n > 0) {
      m_block.resize(static_cast<size_t>(n) * m_channels);
      b.SetCurPos(0);
      const int got = b.ReadSamples(m_block.data(), n);
      b.ReleaseFromFront(got);
      std::int64_t keep = got;
      if (m_keeps) keep = std::max<std::int64_t>(0, std::min<std::int64_t>(got, m_in - m_out));
      m_result.insert(m_result.end(), m_block.begin(), m_block.begin() + keep * m_channels);
      m_out += keep;
    }
    b.Unlock();
    return n;
  }

  // Hands frames to the feed as room frees up, draining the sink meanwhile.
  // False with the reason when the run stopped first or Ctrl-C came.
  bool Feed(const short* data, std::int64_t frames, Interrupts& interrupts, std::string& error,
            std::int64_t* pFed = nullptr) {
    std::int64_t done = 0;
    struct Count {
      std::int64_t& done;
      std::int64_t* out;
      ~Count() {
        if (out) *out = done;
      }
    } count{done, pFed};
    while (done < frames) {
      CWaveBuffer& b = m_feed.m_Buffer;
      b.Lock();
      b.SetCurPos(b.GetDataInBuffer());
      const int room = b.GetFreeBufSpace();
      const int n = b.WriteSamples(data + done * m_channels,
                                   static_cast<int>(std::min<std::int64_t>(room, frames - done)));
      b.Unlock();
      done += n;
      // Ctrl-C also stops a long block that keeps moving.
      if (interrupts.Check()) return false;
      if (Drain() > 0 || n > 0) continue;
      if (m_p->m_bFinished) {
        error = failure();
        if (error.empty()) error = "the processor stopped before it took its input";
        return false;
      }
      Pause();
    }
    Drain();
    return true;
  }

  // Ends the stream: tail zeros, the end of the data, then every frame left.
  bool Finish(Interrupts& interrupts, std::string& error) {
    if (m_keeps) {
      m_zeros.assign(static_cast<size_t>(std::max(0, m_p->GetTailZeros())) * m_channels, 0);
      if (!Feed(m_zeros.data(), static_cast<std::int64_t>(m_zeros.size()) / m_channels, interrupts, error))
        return false;
    }
    m_feed.m_nEndOfStream = 1;
    while (!m_p->m_bFinished) {
      if (interrupts.Check()) return false;
      if (Drain() > 0) continue;
      Pause();
    }
    Drain();
    m_running = false;
    m_finished = true;
    error = failure();
    if (error.empty() && m_keeps && m_out < m_in)
      error = std::string(m_entry.command) + " delivered " + std::to_string(m_out) + " of " +
              std::to_string(m_in) + " frames";
    return error.empty();
  }

  // A short wait while neither the feed has room nor the sink frames: the
  // worker empties a full feed buffer in well under a millisecond.
  static void Pause() { std::this_thread::sleep_for(std::chrono::microseconds(200)); }

  std::string failure() const {
    return m_p->m_bFailed ? std::string(m_entry.command) + ": the processor's run ended by an error" : "";
  }

  // Stops the run and the worker thread and deletes the processor.
  void End() {
    if (m_p == nullptr) return;
    m_feed.m_nStop = 1;
    m_sink.m_nStopped = 1;
    m_p->KillProcessor(true);
    m_p->WaitForEnd();
    delete m_p;
    m_p = nullptr;
    m_job.processor = nullptr;
  }

  const host::CatalogEntry& m_entry;
  unsigned m_rate;
  int m_channels;
  host::RenderJob m_job;
  StreamFeed m_feed;
  CWaveBufferSink m_sink;
  CSoundProcessor* m_p = nullptr;
  bool m_keeps = true;
  bool m_running = false;
  bool m_finished = false;
  std::int64_t m_in = 0;   // frames given in this stream
  std::int64_t m_out = 0;  // frames returned in this stream
  std::vector<short> m_result;
  std::vector<short> m_block;
  std::vector<short> m_zeros;
  Shape m_shape;
  std::mutex m_use;  // one Python thread at a time in a call that processes
};

}  // namespace

PYBIND11_MODULE(zarnsp, m) {
  m.doc() =
      "zarnsp: streaming sound processors for restoration and editing, over NumPy arrays.\n"
      "Samples are int16, or float32 in -1..1; 1-D for mono or frames x channels.";
  m.attr("__version__") = ZARNSP_VERSION;

  m.def("processors", &processors,
        "The catalogue: {name: {summary, class, parameters: [{name, label, unit, type, default, min, max, "
        "meaning}], options: [...]}}, in the order of `zarnsp list`.");
  // Positional only, and named unlike any parameter: pybind11 refuses a
  // keyword that has a positional argument's name, and resample's rate= and
  // channels= must reach it as parameters.
  m.def(
      "render", &render, py::arg("processor"), py::arg("samples"), py::arg("sample_rate"), py::pos_only(),
      "render(name, samples, rate, /, **params) -> a new array, rendered as `zarnsp render` renders a file.\n"
      "name may be a chain: [(name, {params}), ...]. Unknown or out-of-range parameters raise ValueError.");
  m.def("read", &readFile, py::arg("path"), py::arg("dtype") = py::dtype::of<std::int16_t>(),
        "read(path, dtype=numpy.int16) -> (samples frames x channels, rate).");
  m.def("write", &writeFile, py::arg("path"), py::arg("samples"), py::arg("rate"),
        "write(path, samples, rate): a 16-bit wave file, written to a temporary file and renamed.");
  m.def("info", &fileInfo, py::arg("path"),
        "info(path) -> {path, rate, channels, bits, frames, seconds, extensible, peak: [per channel 0..1]}.");

  py::class_<Stream>(
      m, "Processor",
      "Processor(name, rate, channels, /, **params): a processor on its own worker thread, for "
      "streaming.\nprocess(block) returns what it has produced so far; flush() ends the stream "
      "and returns the rest.")
      .def(py::init<const std::string&, long long, int, const py::kwargs&>(), py::arg("processor"),
           py::arg("sample_rate"), py::arg("channel_count"), py::pos_only())
      .def("process", &Stream::Process, py::arg("block"),
           "Gives the processor a block (frames x channels, or 1-D for mono); returns the frames it has "
           "produced so "
           "far, in the block's dtype.")
      .def("flush", &Stream::Flush,
           "Ends the stream and returns the rest; the next process() starts a new stream.")
      .def("set", &Stream::Set, "set(**params): new parameter values, taken between two blocks.")
      .def_property("bypass", &Stream::GetBypass, &Stream::SetBypass,
                    "True passes the input through unchanged.")
      .def_property_readonly("parameters", &Stream::Parameters,
                             "The values last set; the processor takes them at its next block.")
      .def_property_readonly("name", &Stream::Name)
      .def_property_readonly("rate", &Stream::Rate)
      .def_property_readonly("channels", &Stream::Channels)
      .def_property_readonly("closed", &Stream::Closed)
      .def("close", &Stream::Close, "Stops the worker thread; the processor can no longer be used.")
      .def(
          "__enter__", [](Stream& s) -> Stream& { return s; }, py::return_value_policy::reference)
      .def("__exit__", [](Stream& s, const py::args&) { s.Close(); });
}

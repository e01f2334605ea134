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
#include "app/host/DeclickFiles.h"
#include "app/host/DeviceUse.h"
#include "app/host/Exit.h"
#include "app/host/FileInfo.h"
#include "app/host/OutputTarget.h"
#include "app/host/RenderJob.h"
#include "app/host/SoundFile.h"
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

struct ArrayInputs;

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
  void Emit(const std::string& inPath = "", const std::string& outPath = "", const ArrayInputs* arrays = nullptr);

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
  enum class Kind { Int16, Float32, Float64 } kind = Kind::Int16;
  bool oneD = false;
  bool channelsFirst = false;  // (channels, frames), as layout="channels_first" asks
};

// layout= of a call, taken out of its keywords: "frames_first" (the
// default, frames x channels) or "channels_first".
bool channelsFirst(py::dict& kwargs) {
  if (!kwargs.contains("layout")) return false;
  const py::object v = kwargs["layout"];
  PyDict_DelItemString(kwargs.ptr(), "layout");
  const std::string text = py::isinstance<py::str>(v) ? v.cast<std::string>() : std::string();
  if (text == "channels_first") return true;
  if (text == "frames_first") return false;
  raise(PyExc_ValueError, "layout must be 'frames_first' (frames x channels) or 'channels_first'");
}

std::string typeNameOf(py::handle v) { return py::str(py::type::of(v).attr("__name__")).cast<std::string>(); }

std::string shapeText(const py::array& a) {
  std::string t = "(";
  for (py::ssize_t k = 0; k < a.ndim(); ++k) t += (k ? ", " : "") + std::to_string(a.shape(k));
  return t + (a.ndim() == 1 ? ",)" : ")");
}

// Samples as the processors take them. Floats are in -1 ... 1: scaled by
// 32768, rounded to the nearest step and saturated; values beyond full scale
// (and NaN, taken as 0) are counted in beyond. Messages name the array by
// WHAT, its shape and dtype, never its values.
Pcm toPcm(const py::handle& samples, Shape& shape, const char* what, std::int64_t& beyond) {
  if (!py::isinstance<py::array>(samples))
    raise(PyExc_TypeError, std::string(what) + " must be a NumPy array (frames x channels), not " +
                               typeNameOf(samples));
  const auto array = py::reinterpret_borrow<py::array>(samples);
  const bool isInt16 = py::isinstance<py::array_t<std::int16_t>>(array);
  const bool isFloat = py::isinstance<py::array_t<float>>(array);
  const bool isDouble = py::isinstance<py::array_t<double>>(array);
  if (!isInt16 && !isFloat && !isDouble)
    raise(PyExc_TypeError, std::string(what) + " must be int16, float32 or float64 (float in -1..1), not " +
                               py::str(static_cast<py::handle>(array.dtype())).cast<std::string>() +
                               "; convert with .astype(numpy.float32)");
  if (array.ndim() != 1 && array.ndim() != 2)
    raise(PyExc_ValueError, std::string(what) + " must be 1-D (mono) or frames x channels, not " +
                                std::to_string(array.ndim()) + "-D (shape " + shapeText(array) + ")");
  Pcm pcm;
  const bool first = shape.channelsFirst && array.ndim() == 2;
  pcm.frames = array.ndim() == 1 ? array.shape(0) : array.shape(first ? 1 : 0);
  pcm.channels = array.ndim() == 1 ? 1 : static_cast<int>(array.shape(first ? 0 : 1));
  if (pcm.channels > 2 && !first && array.shape(0) <= 2)
    raise(PyExc_ValueError, std::string(what) + " has shape " + shapeText(array) + ", which reads as " +
                                std::to_string(pcm.channels) + " channels of " + std::to_string(pcm.frames) +
                                " frames: it looks channels-first; pass " + what +
                                ".T (frames x channels) or layout='channels_first'");
  if (pcm.channels < 1 || pcm.channels > 2)
    raise(PyExc_ValueError, std::string(what) + " has " + std::to_string(pcm.channels) +
                                " channels (shape " + shapeText(array) +
                                "); the processors take 1 (mono) or 2 (stereo)");
  if (pcm.frames > INT32_MAX)
    raise(PyExc_ValueError, std::string(what) + " has " + std::to_string(pcm.frames) + " frames; at most " +
                                std::to_string(INT32_MAX) + " can be processed");
  shape.kind = isInt16 ? Shape::Kind::Int16 : isFloat ? Shape::Kind::Float32 : Shape::Kind::Float64;
  shape.oneD = array.ndim() == 1;
  const size_t n = static_cast<size_t>(pcm.frames) * static_cast<size_t>(pcm.channels);
  pcm.data.resize(n);
  // Interleaved frames, whatever the array's layout in memory.
  const py::array ordered = first ? py::array(array.attr("T")) : array;
  beyond = 0;
  auto quantise = [&](double x) {
    if (!(std::fabs(x) <= 1.0)) ++beyond;  // also NaN
    const double y = x == x ? std::floor(x * 32768.0 + 0.5) : 0.0;
    return static_cast<short>(std::clamp(y, -32768.0, 32767.0));
  };
  if (isInt16) {
    const auto a = py::array_t<std::int16_t, py::array::c_style | py::array::forcecast>::ensure(ordered);
    if (n > 0) std::memcpy(pcm.data.data(), a.data(), n * sizeof(short));
  } else if (isFloat) {
    const auto a = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(ordered);
    for (size_t i = 0; i < n; ++i) pcm.data[i] = quantise(a.data()[i]);
  } else {
    const auto a = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(ordered);
    for (size_t i = 0; i < n; ++i) pcm.data[i] = quantise(a.data()[i]);
  }
  return pcm;
}

// toPcm, warning once when floats beyond full scale were saturated.
Pcm toPcm(const py::handle& samples, Shape& shape, const char* what) {
  std::int64_t beyond = 0;
  Pcm pcm = toPcm(samples, shape, what, beyond);
  if (beyond > 0) {
    const std::string text = std::string(what) + ": " + std::to_string(beyond) +
                             (beyond == 1 ? " value" : " values") + " beyond -1..1 saturated to full scale";
    if (PyErr_WarnEx(PyExc_UserWarning, text.c_str(), 2) != 0) throw py::error_already_set();
  }
  return pcm;
}

// An array in the form given, of interleaved frames of float or 16-bit samples.
template <class T>
py::array shaped(py::array_t<T> a, const Shape& shape) {
  return shape.channelsFirst && !shape.oneD ? py::array(a.attr("T").attr("copy")()) : py::array(a);
}

py::array fromPcm(const short* data, std::int64_t frames, int channels, const Shape& shape) {
  std::vector<py::ssize_t> dims{static_cast<py::ssize_t>(frames)};
  if (!(shape.oneD && channels == 1)) dims.push_back(channels);
  const size_t n = static_cast<size_t>(frames) * static_cast<size_t>(channels);
  switch (shape.kind) {
    case Shape::Kind::Int16: {
      py::array_t<std::int16_t> a(dims);
      if (n > 0) std::memcpy(a.mutable_data(), data, n * sizeof(short));
      return shaped(a, shape);
    }
    case Shape::Kind::Float32: {
      py::array_t<float> a(dims);
      for (size_t i = 0; i < n; ++i) a.mutable_data()[i] = static_cast<float>(data[i]) / 32768.0f;
      return shaped(a, shape);
    }
    case Shape::Kind::Float64:
      break;
  }
  py::array_t<double> a(dims);
  for (size_t i = 0; i < n; ++i) a.mutable_data()[i] = data[i] / 32768.0;
  return shaped(a, shape);
}

py::array fromPcm(const Pcm& pcm, const Shape& shape) {
  return fromPcm(pcm.data.data(), pcm.frames, pcm.channels, shape);
}

// A rate: an int, or a float with a whole value (44100.0).
unsigned rateOf(const py::handle& v, const char* what = "rate") {
  double r = 0.0;
  if (PyIndex_Check(v.ptr()) && !py::isinstance<py::bool_>(v)) {
    r = static_cast<double>(v.cast<long long>());
  } else if (py::isinstance<py::float_>(v) || PyFloat_Check(v.ptr())) {
    r = v.cast<double>();
    if (r != std::floor(r))
      raise(PyExc_ValueError, std::string(what) + "=" + py::repr(v).cast<std::string>() +
                                  ": expected a whole number of Hz");
  } else {
    raise(PyExc_TypeError, std::string(what) + " must be a number of Hz (44100), not " + typeNameOf(v));
  }
  if (!(r >= kMinSampleRate && r <= kMaxSampleRate))
    raise(PyExc_ValueError, std::string(what) + "=" + py::repr(v).cast<std::string>() +
                                ": expected a sample rate from " + std::to_string(kMinSampleRate) + " to " +
                                std::to_string(kMaxSampleRate) + " Hz");
  return static_cast<unsigned>(r);
}

// A path: str or any os.PathLike (pathlib.Path).
std::string pathOf(const py::handle& v, const char* what = "path") {
  // Kept for the process's life: released at exit it would outlive the interpreter.
  static const py::handle fspath = py::object(py::module_::import("os").attr("fspath")).release();
  if (!py::isinstance<py::str>(v) && !PyObject_HasAttrString(v.ptr(), "__fspath__"))
    raise(PyExc_TypeError, std::string(what) + " must be a str or os.PathLike (pathlib.Path), not " +
                               typeNameOf(v));
  const py::object p = fspath(v);
  if (!py::isinstance<py::str>(p))
    raise(PyExc_TypeError, std::string(what) + " must name a file as text, not " + typeNameOf(p));
  return p.cast<std::string>();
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

// Keyword values that are arrays (mix's second=): wave files in memory at
// the samples' rate, kept for the call.
struct ArrayInputs {
  unsigned rate = 0;
  bool channelsFirst = false;
  std::vector<std::unique_ptr<MemoryFile>> files;
  std::vector<const char*> held;  // what each file holds, for messages
  // TEXT with their paths named as the arrays they hold.
  std::string Named(std::string text) const {
    for (size_t i = 0; i < files.size(); ++i)
      text = replaceAll(std::move(text), files[i]->Path(), i < held.size() ? held[i] : "the second samples");
    return text;
  }
};

// A marks array (one uint8 a frame, as zarnsp.clickmarks gives) for
// declick's marks=, as the file the detector reads.
std::unique_ptr<MemoryFile> marksFile(const py::array& marks) {
  if (!py::isinstance<py::array_t<std::uint8_t>>(marks) || marks.ndim() != 1)
    raise(PyExc_TypeError,
          "marks must be a 1-D uint8 array (one byte a frame, as zarnsp.clickmarks gives) or "
          "a file name");
  const auto a = py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast>::ensure(marks);
  auto file = std::make_unique<MemoryFile>("zarnsp-marks");
  FILE* f = std::fopen(file->Path().c_str(), "wb");
  const size_t n = static_cast<size_t>(a.size());
  const bool ok = f != nullptr && std::fwrite(a.data(), 1, n, f) == n;
  if (f == nullptr || std::fclose(f) != 0 || !ok) raise(PyExc_OSError, "cannot keep the marks in memory");
  return file;
}

void Warnings::Emit(const std::string& inPath, const std::string& outPath, const ArrayInputs* arrays) {
  Stop();
  std::vector<std::string> texts;
  texts.swap(m_texts);
  for (std::string& t : texts) {
    t = replaceAll(replaceAll(std::move(t), inPath, "the input samples"), outPath, "the result");
    if (arrays != nullptr) t = arrays->Named(std::move(t));
    if (PyErr_WarnEx(PyExc_UserWarning, t.c_str(), 1) != 0) throw py::error_already_set();
  }
}

// A keyword's value as the command line would give it.
std::string valueText(const std::string& name, py::handle v, ArrayInputs* arrays) {
  static const py::object numpyBool = py::module_::import("numpy").attr("bool_");
  if (py::isinstance<py::bool_>(v) || py::isinstance(v, numpyBool))
    return PyObject_IsTrue(v.ptr()) ? "1" : "0";
  if (py::isinstance<py::str>(v)) return v.cast<std::string>();
  if (PyObject_HasAttrString(v.ptr(), "__fspath__")) return pathOf(v, name.c_str());
  if (py::isinstance<py::array>(v) && name == "second" && arrays != nullptr && arrays->rate != 0) {
    Shape shape;
    shape.channelsFirst = arrays->channelsFirst;
    const Pcm pcm = toPcm(v, shape, "second");
    auto file = std::make_unique<MemoryFile>("zarnsp-second");
    std::string error;
    if (!writeWave(file->Path(), pcm, arrays->rate, error)) raise(PyExc_OSError, error);
    arrays->files.push_back(std::move(file));
    arrays->held.push_back("the second samples");
    return arrays->files.back()->Path();
  }
  // declick's marks= as an array (zarnsp.clickmarks's): the file the detector reads.
  if (py::isinstance<py::array>(v) && name == "marks" && arrays != nullptr) {
    arrays->files.push_back(marksFile(py::reinterpret_borrow<py::array>(v)));
    arrays->held.push_back("the marks");
    return arrays->files.back()->Path();
  }
  if (PyIndex_Check(v.ptr())) return py::str(py::reinterpret_steal<py::object>(PyNumber_Index(v.ptr())));
  PyObject* f = py::isinstance<py::array>(v) ? nullptr : PyNumber_Float(v.ptr());
  if (f == nullptr) {
    PyErr_Clear();
    raise(PyExc_TypeError, name + ": expected a number, a bool or a name" +
                               (name == "second" ? std::string(", a path or an array") : std::string()) +
                               ", not " + typeNameOf(v));
  }
  return py::repr(py::reinterpret_steal<py::object>(f)).cast<std::string>();
}

// Keyword arguments as name=value settings; a Python name with '_' stands
// for the parameter with '-' (linear_phase for linear-phase).
Settings settingsFrom(const host::CatalogEntry& entry, const py::dict& kwargs, ArrayInputs* arrays = nullptr) {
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
    settings.emplace_back(name, valueText(name, value, arrays));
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
                                                                       const py::kwargs& kwargs,
                                                                       ArrayInputs& arrays) {
  std::vector<std::pair<const host::CatalogEntry*, Settings>> stages;
  if (py::isinstance<py::str>(what)) {
    const host::CatalogEntry& entry = findEntry(what.cast<std::string>());
    stages.emplace_back(&entry, settingsFrom(entry, kwargs, &arrays));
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
      raise(PyExc_TypeError, "a chain's stage is a name or a (name, {parameters}) pair, not a " +
                                 typeNameOf(item));
    const host::CatalogEntry& entry = findEntry(item[py::int_(0)].cast<std::string>());
    stages.emplace_back(&entry, settingsFrom(entry, item[py::int_(1)].cast<py::dict>(), &arrays));
  }
  if (stages.empty()) raise(PyExc_ValueError, "the chain has no stages");
  return stages;
}

// ---------------------------------------------------------------- render

// zarnsp.ClippingWarning, made when the module is loaded.
py::handle g_clippingWarning;

// A warning for each stage of a render that clipped, with its figures as
// attributes (stage, processor, clipped, fraction). With the GIL.
void warnClipping(const std::vector<std::string>& names, const host::ChainRunResult& run) {
  static const py::handle warn = py::object(py::module_::import("warnings").attr("warn")).release();
  for (size_t k = 0; k < run.clipped.size() && k < names.size(); ++k) {
    if (run.clipped[k] <= 0) continue;
    const std::string label = names.size() == 1 ? names[k] : "stage " + std::to_string(k + 1) + " (" + names[k] + ")";
    py::object w = py::reinterpret_borrow<py::object>(g_clippingWarning)(
        host::ClippingText(label, run.clipped[k], run.clippedShare[k]));
    w.attr("stage") = k + 1;
    w.attr("processor") = names[k];
    w.attr("clipped") = run.clipped[k];
    w.attr("fraction") = run.clippedShare[k];
    warn(w, py::arg("stacklevel") = 2);
  }
}

py::array render(const py::object& what, const py::object& samples, const py::object& sampleRate,
                 py::kwargs kwargs) {
  Shape shape;
  shape.channelsFirst = channelsFirst(kwargs);
  const unsigned rate = rateOf(sampleRate, "sample_rate");
  ArrayInputs arrays{rate, shape.channelsFirst, {}, {}};
  const auto given = stagesFrom(what, kwargs, arrays);
  const Pcm input = toPcm(samples, shape, "samples");

  std::vector<std::string> tokens, names;
  for (const auto& [entry, settings] : given) {
    if (!tokens.empty()) tokens.emplace_back("+");
    tokens.emplace_back(entry->command);
    names.emplace_back(entry->command);
    for (const auto& [name, value] : settings) tokens.push_back(name + "=" + value);
  }
  // One processor's messages name it rather than its stage.
  const std::string single = given.size() == 1 ? host::StageName(0, *given[0].first) + ": " : std::string();
  auto message = [&](std::string text, const std::string& inPath, const std::string& outPath) {
    if (!single.empty() && text.rfind(single, 0) == 0)
      text.replace(0, single.size(), std::string(given[0].first->command) + ": ");
    text = replaceAll(std::move(text), inPath, "the input samples");
    return arrays.Named(replaceAll(std::move(text), outPath, "the result"));
  };
  std::vector<host::ChainStageRequest> stages;
  std::string error;
  if (!host::ParseChainTokens(tokens, stages, error)) raise(PyExc_ValueError, message(error, "", ""));

  Interrupts interrupts;
  Warnings warnings;
  int code = kExitOk;
  int result = RUN_COMPLETED;
  Pcm output;
  host::ChainRunResult run;
  std::string inPath, outPath;
  {
    const py::gil_scoped_release release;
    warnings.Start();
    try {
      const MemoryFile in("zarnsp-input"), out("zarnsp-result");
      inPath = in.Path();
      outPath = out.Path();
      const auto header = WAVEHEADERSTRUCT(PcmFormat(rate, input.channels, 16));
      std::vector<host::RenderJob> jobs;
      if (!writeWave(inPath, input, rate, error)) {
        code = kExitFile;
      } else if ((code = host::BuildChainJobs(stages, host::StoredChain{}, inPath, header, input.frames, true,
                                              jobs, error)) == kExitOk) {
        // Measured as the frames pass, for the clipping warnings.
        run = host::RunChainJobs(
            jobs, outPath, [&](double) { return interrupts.Check() ? 1 : 0; }, true);
        result = run.result;
        if (result == RUN_FAILED) {
          code = run.exitCode ? run.exitCode : kExitFailed;
          error = run.message;
        } else if (result == RUN_COMPLETED) {
          WAVEHEADERSTRUCT h;
          if (!readWave(outPath, output, h, error)) code = kExitFailed;
          // What render says after a run (a mix that ended with its shorter input).
          for (host::RenderJob& job : jobs)
            if (job.entry->finished) job.entry->finished(job);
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
  warnings.Emit(inPath, outPath, &arrays);
  interrupts.RaiseIfInterrupted();
  if (code != kExitOk) raiseForExit(code, message(error, inPath, outPath));
  if (result == RUN_CANCELLED) raise(PyExc_RuntimeError, "the render was cancelled");
  warnClipping(names, run);
  return fromPcm(output, shape);
}

// The marks of declick's detection over samples, one uint8 a frame
// (docs/MARKS.md), for render("declick", ..., marks=...).
py::array clickmarks(const py::object& samples, const py::object& sampleRate, py::kwargs kwargs) {
  const host::CatalogEntry& entry = findEntry("declick");
  Shape shape;
  shape.channelsFirst = channelsFirst(kwargs);
  const unsigned rate = rateOf(sampleRate, "sample_rate");
  const Settings settings = settingsFrom(entry, kwargs);
  for (const auto& [name, value] : settings)
    if (name == "marks" || name == "start" || name == "end" || name == "second-output" || name == "synthesis")
      raise(PyExc_ValueError, name + " belongs to render(\"declick\", ...), which applies the marks");
  const Pcm input = toPcm(samples, shape, "samples");
  Interrupts interrupts;
  Warnings warnings;
  int code = kExitOk;
  int result = RUN_COMPLETED;
  std::string error, inPath;
  host::MarkBytes marks;
  {
    const py::gil_scoped_release release;
    warnings.Start();
    try {
      const MemoryFile in("zarnsp-input");
      inPath = in.Path();
      host::RenderJob job;
      job.entry = &entry;
      job.input = inPath;
      job.quiet = true;
      job.inputHeader = WAVEHEADERSTRUCT(PcmFormat(rate, input.channels, 16));
      job.inputFrames = input.frames;
      host::NewRecord(job);
      if (!writeWave(inPath, input, rate, error)) {
        code = kExitFile;
      } else if ((code = host::ApplySettings(job, settings, error)) == kExitOk) {
        if (entry.prepare && !entry.prepare(job, error)) {
          code = job.failureExit ? job.failureExit : kExitFile;
        } else if (const std::string why = host::CheckDeclickFileOptions(job, {}); !why.empty()) {
          code = kExitUsage;
          error = why;
        } else {
          int bits = 0;
          RunReport report;
          result = host::DetectClickMarks(
              job, host::DeclickHostOptionsOf(job), [&](double) { return interrupts.Check() ? 1 : 0; }, marks, bits,
              report);
          if (result == RUN_FAILED) {
            code = kExitFailed;
            error = report.reason;
          }
        }
      }
    } catch (const std::exception& e) {
      code = kExitFailed;
      error = e.what();
    }
  }
  warnings.Emit(inPath);
  interrupts.RaiseIfInterrupted();
  if (code != kExitOk) raiseForExit(code, replaceAll(std::move(error), inPath, "the input samples"));
  if (result == RUN_CANCELLED) raise(PyExc_RuntimeError, "the detection was cancelled");
  py::array_t<std::uint8_t> out(static_cast<py::ssize_t>(marks.size()));
  if (!marks.empty()) std::memcpy(out.mutable_data(), marks.data(), marks.size());
  return out;
}

// ---------------------------------------------------------------- files

py::tuple readFile(const py::object& pathArg, const py::object& dtype, const py::object& layout) {
  const std::string path = pathOf(pathArg);
  Shape shape;
  py::dict options;
  options["layout"] = layout;
  shape.channelsFirst = channelsFirst(options);
  const py::dtype dt = py::dtype::from_args(dtype);
  if (dt.equal(py::dtype::of<float>()))
    shape.kind = Shape::Kind::Float32;
  else if (dt.equal(py::dtype::of<double>()))
    shape.kind = Shape::Kind::Float64;
  else if (!dt.equal(py::dtype::of<std::int16_t>()))
    raise(PyExc_TypeError, "dtype must be int16, float32 or float64, not " +
                               py::str(static_cast<py::handle>(dt)).cast<std::string>());
  std::string error;
  bool ok = false;
  if (shape.kind == Shape::Kind::Int16) {
    // The 16-bit frames a render would process: a wider file TPDF-dithered.
    Pcm pcm;
    WAVEHEADERSTRUCT header;
    Warnings warnings;
    {
      const py::gil_scoped_release release;
      warnings.Start();
      host::SoundInput input;
      ok = input.Open(path, error) == kExitOk && readWave(input.WavePath(), pcm, header, error);
      error = input.Named(error);
    }
    warnings.Emit();
    if (!ok) raise(PyExc_OSError, error);
    return py::make_tuple(fromPcm(pcm, shape), header.sampleRate);
  }
  // Floats at the file's own precision.
  std::vector<float> samples;
  host::SoundFormat format;
  {
    const py::gil_scoped_release release;
    ok = host::ReadSoundFloat(path, format, error, [&](const float* p, std::int64_t frames) {
      samples.insert(samples.end(), p, p + frames * format.channels);
    });
  }
  if (!ok) raise(PyExc_OSError, error);
  const int channels = std::max(format.channels, 1);
  std::vector<py::ssize_t> dims{static_cast<py::ssize_t>(samples.size() / channels), channels};
  py::array a = shape.kind == Shape::Kind::Float32 ? py::array(py::array_t<float>(dims, samples.data()))
                                                    : py::array_t<double>(dims);
  if (shape.kind == Shape::Kind::Float64) {
    auto* d = static_cast<double*>(a.mutable_data());
    for (size_t i = 0; i < samples.size(); ++i) d[i] = samples[i];
  }
  if (shape.channelsFirst) a = py::array(a.attr("T").attr("copy")());
  return py::make_tuple(a, format.rate);
}

void writeFile(const py::object& pathArg, const py::object& samples, const py::object& sampleRate,
               const py::object& formatName, const py::object& bitsArg, const py::object& layout) {
  const std::string path = pathOf(pathArg);
  const unsigned rate = rateOf(sampleRate);
  Shape shape;
  py::dict options;
  options["layout"] = layout;
  shape.channelsFirst = channelsFirst(options);
  host::OutputRequest request;
  if (!formatName.is_none()) request.format = py::str(formatName).cast<std::string>();
  const bool floatBits = py::isinstance<py::str>(bitsArg);
  const std::string bitsText = floatBits ? bitsArg.cast<std::string>() : "";
  if (floatBits && bitsText != "float" && bitsText != "double")
    raise(PyExc_ValueError, "bits='" + bitsText + "': expected 8, 16, 24, 32, 'float' or 'double'");
  if (!bitsArg.is_none() && !floatBits) request.bits = bitsArg.cast<int>();
  if (request.bits != 0 && request.bits != 8 && request.bits != 16 && request.bits != 24 && request.bits != 32)
    raise(PyExc_ValueError, "bits=" + std::to_string(request.bits) + ": expected 8, 16, 24, 32, 'float' or 'double'");
  host::OutputFormat format;
  std::string error;
  const host::SoundInput asRendered;  // 16-bit samples, as a render writes them
  if (const int code = host::ChooseOutputFormat(path, request, asRendered, format, error))
    raiseForExit(code, error);
  if (floatBits) {
    if (format.container == host::Container::Flac || format.container == host::Container::Ogg)
      raise(PyExc_ValueError, "bits='" + bitsText + "': " + format.Describe() + " holds no float samples");
    format.encoding = bitsText == "float" ? host::Encoding::Float : host::Encoding::Double;
  }
  const bool sixteen = format.encoding == host::Encoding::Rendered || format.encoding == host::Encoding::Pcm16;
  // 16-bit targets take the samples as render does; wider ones get the floats.
  Pcm pcm;
  std::vector<float> floats;
  if (!py::isinstance<py::array>(samples) || py::isinstance<py::array_t<std::int16_t>>(samples) || sixteen) {
    pcm = toPcm(samples, shape, "samples");
  } else {
    std::int64_t beyond = 0;
    Shape probe = shape;
    pcm = toPcm(samples, probe, "samples", beyond);  // checks the shape, counts beyond full scale
    const auto a = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(
        shape.channelsFirst && py::reinterpret_borrow<py::array>(samples).ndim() == 2
            ? py::array(samples.attr("T"))
            : py::reinterpret_borrow<py::array>(samples));
    floats.assign(a.data(), a.data() + a.size());
    if (beyond > 0 && format.encoding != host::Encoding::Float && format.encoding != host::Encoding::Double) {
      const std::string text = "samples: " + std::to_string(beyond) + " values beyond -1..1 saturated to full scale";
      if (PyErr_WarnEx(PyExc_UserWarning, text.c_str(), 1) != 0) throw py::error_already_set();
    }
  }
  bool ok = false;
  {
    const py::gil_scoped_release release;
    // As render writes OUT: a temporary file beside it, renamed at the end.
    host::OutputTarget target;
    ok = target.Prepare(path, error) &&
         (floats.empty() ? host::WriteSoundSamples(target.TempPath(), pcm.data.data(), pcm.frames, pcm.channels,
                                                   rate, format, error)
                         : host::WriteSoundSamples(target.TempPath(), floats.data(), pcm.frames, pcm.channels,
                                                   rate, format, error)) &&
         target.CommitResult(error) == host::OutputTarget::Commit::Done;
    if (!ok) error = replaceAll(error, target.TempPath(), path);
  }
  if (!ok) raise(PyExc_OSError, error);
}

py::dict fileInfo(const py::object& pathArg) {
  const std::string path = pathOf(pathArg);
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
  d["format"] = info.format.Describe();
  d["rate"] = header.sampleRate;
  d["channels"] = header.channels;
  d["bits"] = header.bitsPerSample;
  d["frames"] = frames;
  d["seconds"] = static_cast<double>(frames) / header.sampleRate;
  d["extensible"] = info.extensible;
  py::list peak;
  for (int p : info.peaks) peak.append(p / 32768.0);
  d["peak"] = peak;
  py::dict tags;
  for (const auto& [id, text] : info.tags.strings) tags[py::str(host::TagName(id))] = text;
  d["tags"] = tags;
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
    // What the host gave so far, at once, instead of waiting for a full
    // refill: a processor then makes what it can of it, hands its output
    // on (m_bFlushWhenStarved) and asks again. Asked with nothing to give
    // and nothing made but not handed on, it has done all it can.
    const int available = m_Buffer.GetDataInBuffer();
    if (available == 0 && !m_nEndOfStream.load()) {
      if (ev->pOutBuffer->GetDataInBuffer() == 0) ++m_idle;
      return 1;
    }
    m_nRefillSize = std::max(available, 1);
    const int before = ev->pInBuffer->GetDataInBuffer();
    const int result = CWaveBufferFeed::InBufferEmpty(pEvent);
    m_delivered += ev->pInBuffer->GetDataInBuffer() - before;
    return result;
  }
  std::int64_t GetFeedFilePosition() override { return m_delivered; }
  // Any thread: how often the processor was found waiting for input with its
  // output handed on (m_bFlushWhenStarved); it grows while the stream waits.
  std::int64_t Idle() const { return m_idle; }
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
  std::atomic<std::int64_t> m_idle{0};
};

// A processor on its worker thread, fed and drained in memory: process()
// gives it frames and returns what it has produced so far, flush() ends the
// stream and returns the rest. A processor that keeps the length gets its
// tail zeros at the flush and gives exactly as many frames as it took, so the
// blocks joined equal one render of the whole input. After a flush the next
// process() starts a new stream.
class Stream {
 public:
  Stream(const std::string& name, const py::object& rate, int channels, py::kwargs kwargs)
      : m_entry(findEntry(name)), m_rate(rateOf(rate, "sample_rate")), m_channels(channels) {
    m_shape.channelsFirst = channelsFirst(kwargs);
    m_arrays.rate = m_rate;
    m_arrays.channelsFirst = m_shape.channelsFirst;
    if (channels < 1 || channels > 2)
      raise(PyExc_ValueError,
            "channels=" + std::to_string(channels) + ": the processors take 1 or 2 channels");
    m_shape.oneD = channels == 1;
    const Settings settings = settingsFrom(m_entry, kwargs, &m_arrays);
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
      // Through the processor's forker where it has one, so that set()
      // takes every setting (dehiss frame= starts a new child).
      code = host::StartLiveProcessor(m_entry, settings, header, "", m_feed, m_job, error, true);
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
            // Each process() returns all the processor can make of the input so far.
            m_p->m_bFlushWhenStarved = true;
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

  py::array Process(const py::object& block) {
    Shape shape;
    shape.channelsFirst = m_shape.channelsFirst;
    const Pcm pcm = toPcm(block, shape, "block");
    if (pcm.channels != m_channels)
      raise(PyExc_ValueError, "block has " + std::to_string(pcm.channels) +
                                  " channels; the processor was made for " + std::to_string(m_channels));
    m_shape = shape;
    return Step([&](Interrupts& interrupts, std::string& error) {
      m_in += pcm.frames;
      std::int64_t fed = 0;
      if (Feed(pcm.data.data(), pcm.frames, interrupts, error, &fed)) Settle(interrupts);
      m_in -= pcm.frames - fed;  // what an interrupt kept back is not part of the stream
    });
  }

  // Frames the processor holds back before its output lines up with its
  // input (its look-ahead): after a block, process() has returned all but
  // about these and what waits for the processor's next whole block.
  int Latency() const { return m_p != nullptr ? m_p->GetTailZeros() : 0; }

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
      refused = m_p == nullptr || !host::TakesLive(m_p, next.get());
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

  // Waits until the processor has done all it can with the input given,
  // taking what it makes, so that a block's result does not depend on how
  // fast the worker was.
  void Settle(Interrupts& interrupts) {
    const std::int64_t target = m_feed.Idle() + 1;
    while (!m_p->m_bFinished && !interrupts.Check()) {
      const int got = Drain();
      if (m_feed.Idle() >= target) break;
      if (got == 0) Pause();
    }
    Drain();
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
  ArrayInputs m_arrays;  // a second input given as an array, alive while the stream is
  std::mutex m_use;  // one Python thread at a time in a call that processes
};

}  // namespace

PYBIND11_MODULE(zarnsp, m) {
  m.doc() =
      "zarnsp: streaming sound processors for restoration and editing, over NumPy arrays.\n"
      "Samples are int16, or float32/float64 in -1..1; 1-D for mono or frames x channels\n"
      "(layout='channels_first' for channels x frames).";
  m.attr("__version__") = ZARNSP_VERSION;
  g_clippingWarning = PyErr_NewExceptionWithDoc(
      "zarnsp.ClippingWarning",
      "A stage of a render clipped: stage (1-based), processor, clipped (samples) and fraction (of its output's "
      "samples).",
      PyExc_UserWarning, nullptr);
  if (!g_clippingWarning) throw py::error_already_set();
  m.attr("ClippingWarning") = py::reinterpret_borrow<py::object>(g_clippingWarning);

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
  m.def("clickmarks", &clickmarks, py::arg("samples"), py::arg("sample_rate"), py::pos_only(),
        "clickmarks(samples, rate, /, **params) -> uint8 array, one byte a frame: where declick's detection "
        "repairs (0x02 replace; stereo right 0x08), for render('declick', ..., marks=...). docs/MARKS.md.");
  m.def("read", &readFile, py::arg("path"), py::arg("dtype") = py::dtype::of<std::int16_t>(), py::kw_only(),
        py::arg("layout") = "frames_first",
        "read(path, dtype=numpy.int16, *, layout='frames_first') -> (samples frames x channels, rate).\n"
        "Any format render reads. int16: the 16 bits a render processes (wider samples TPDF-dithered);\n"
        "float32/float64: the file's own precision, in -1..1.");
  m.def("write", &writeFile, py::arg("path"), py::arg("samples"), py::arg("rate"), py::kw_only(),
        py::arg("format") = py::none(), py::arg("bits") = py::none(), py::arg("layout") = "frames_first",
        "write(path, samples, rate, *, format=None, bits=None, layout='frames_first'): the format from the\n"
        "extension (wav, flac, ogg, aiff, rf64, w64) or format=; 16 bits unless bits=8|24|32|'float'|'double';\n"
        "written to a temporary file and renamed.");
  m.def("info", &fileInfo, py::arg("path"),
        "info(path) -> {path, format, rate, channels, bits, frames, seconds, extensible, peak: [per channel "
        "0..1], tags}.");

  py::class_<Stream>(
      m, "Processor",
      "Processor(name, rate, channels, /, **params): a processor on its own worker thread, for "
      "streaming.\nprocess(block) returns what it has produced so far; flush() ends the stream "
      "and returns the rest.")
      .def(py::init<const std::string&, const py::object&, int, py::kwargs>(), py::arg("processor"),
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
      .def_property_readonly("latency", &Stream::Latency,
                             "Frames the processor holds back (its look-ahead) before its output lines up with "
                             "its input.")
      .def_property_readonly("closed", &Stream::Closed)
      .def("close", &Stream::Close, "Stops the worker thread; the processor can no longer be used.")
      .def(
          "__enter__", [](Stream& s) -> Stream& { return s; }, py::return_value_policy::reference)
      .def("__exit__", [](Stream& s, const py::args&) { s.Close(); });
}

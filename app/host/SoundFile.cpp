/*
 * Moves sound between files of many formats and the 16-bit wave files that the processors work on,
 * using libsndfile beside the wave-file library. On the way in, SoundInput::Open copies standard
 * input to a temporary file if needed, probes the source, and decodes it to a temporary wave file
 * if the wave-file library cannot open it. On the way out, ChooseOutputFormat weighs the request,
 * the output name and the opened input, SoundOutput::Prepare sets up temporary files, and
 * CommitResult encodes before it commits. The input must therefore be open before an output is
 * prepared. Failures travel as text in an error argument, and the Named methods swap temporary
 * paths for the user's names.
 */
#include "app/host/SoundFile.h"

#include <fcntl.h>
#include <poll.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/host/Exit.h"
#include "app/host/Progress.h"
#include "platform/wavefile/WaveFile.h"

namespace host {

namespace {

// Counted in frames, so buffers are this times the channel count: a stereo block holds 16384
// samples.
constexpr int kBlockFrames = 8192;

// Drops the result of sf_close, which suits readers and paths that have already failed. A finished
// output goes through finishSndfile instead, so that a failing close is reported.
struct SndfileCloser {
  void operator()(SNDFILE* f) const { sf_close(f); }
};
using Sndfile = std::unique_ptr<SNDFILE, SndfileCloser>;

// The search resumes after the inserted text, so a replacement that contains the pattern is not
// replaced again.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  // An empty pattern matches at every position, and the loop below would not end.
  if (from.empty()) return text;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::string tempDir() {
  const char* tmp = std::getenv("TMPDIR");
  // A TMPDIR that is set but empty counts as unset.
  return tmp && *tmp ? tmp : "/tmp";
}

// A new empty file from a mkstemp pattern; empty on failure (errno set).
std::string makeTemp(const std::string& pattern) {
  // mkstemp writes the chosen name over the X's, so it needs a writable, terminated copy of the
  // pattern.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  // The file exists from here on, which reserves the name; whoever keeps the returned path has to
  // unlink it.
  const int fd = mkstemp(buf.data());
  if (fd < 0) return {};
  ::close(fd);
  return buf.data();
}

// ---------------------------------------------------------------- formats

struct ContainerName {
  Container container;
  const char* name;
  int major;
};
// Searched in both directions: containerName goes from container to text, formatOf from
// libsndfile's major number to container. A container missing here reads back as Other.
const ContainerName kContainers[] = {
    {Container::Wav, "WAV", SF_FORMAT_WAV},  {Container::Rf64, "RF64", SF_FORMAT_RF64},
    {Container::W64, "W64", SF_FORMAT_W64},  {Container::Flac, "FLAC", SF_FORMAT_FLAC},
    {Container::Ogg, "Ogg", SF_FORMAT_OGG},  {Container::Aiff, "AIFF", SF_FORMAT_AIFF},
    {Container::Mp3, "MP3", SF_FORMAT_MPEG},
};

const char* containerName(Container c) {
  for (const ContainerName& n : kContainers)
    if (n.container == c) return n.name;
  return "?";
}

// Integer sample widths only. Zero means the encoding has none, which includes Float and Double,
// and callers test for that zero; StoredBits adds the float widths.
int bitsOf(Encoding e) {
  switch (e) {
    case Encoding::Pcm8:
      return 8;
    case Encoding::Pcm16:
      return 16;
    case Encoding::Pcm24:
      return 24;
    case Encoding::Pcm32:
      return 32;
    default:
      return 0;
  }
}

std::string encodingName(Encoding e) {
  switch (e) {
    case Encoding::Float:
      return "32-bit float";
    case Encoding::Double:
      return "64-bit float";
    case Encoding::Vorbis:
      return "Vorbis";
    case Encoding::Opus:
      return "Opus";
    case Encoding::Mp3:
      return "MPEG";
    case Encoding::Rendered:
      return "as rendered";
    case Encoding::Other:
      // Empty text makes formatText leave the encoding out.
      return "";
    default:
      // Serves the PCM encodings: Pcm24 gives "24-bit".
      return std::to_string(bitsOf(e)) + "-bit";
  }
}

// Wav with Pcm24 gives "WAV, 24-bit", Ogg with Vorbis gives "Ogg Vorbis", and Mp3 ignores the
// encoding. The text in other stands in for whichever part is Other; if both are, it is printed
// once.
std::string formatText(Container c, Encoding e, const std::string& other) {
  if (c == Container::Mp3) return "MP3";
  if (c == Container::Ogg) return "Ogg " + (e == Encoding::Other ? other : encodingName(e));
  const std::string container = c == Container::Other ? other : containerName(c);
  const std::string encoding = e == Encoding::Other ? other : encodingName(e);
  return encoding.empty() || encoding == container ? container : container + ", " + encoding;
}

SoundFormat formatOf(const SF_INFO& info) {
  SoundFormat f;
  f.channels = info.channels;
  f.rate = static_cast<unsigned>(info.samplerate);
  f.frames = info.frames;
  // libsndfile packs the container and the sample encoding into separate bit fields of one number.
  const int major = info.format & SF_FORMAT_TYPEMASK;
  const int sub = info.format & SF_FORMAT_SUBMASK;
  f.container = Container::Other;
  for (const ContainerName& n : kContainers)
    if (n.major == major) f.container = n.container;
  // WAVEX is a wave file with the extensible header, so it is reported as plain WAV; the table
  // holds one major number per container and would leave it as Other.
  if (major == SF_FORMAT_WAVEX) f.container = Container::Wav;
  switch (sub) {
    // Signed and unsigned 8-bit differ by container, not in width; sndfileFormat picks the right
    // one again when writing.
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
      f.encoding = Encoding::Pcm8;
      break;
    case SF_FORMAT_PCM_16:
      f.encoding = Encoding::Pcm16;
      break;
    case SF_FORMAT_PCM_24:
      f.encoding = Encoding::Pcm24;
      break;
    case SF_FORMAT_PCM_32:
      f.encoding = Encoding::Pcm32;
      break;
    case SF_FORMAT_FLOAT:
      f.encoding = Encoding::Float;
      break;
    case SF_FORMAT_DOUBLE:
      f.encoding = Encoding::Double;
      break;
    case SF_FORMAT_VORBIS:
      f.encoding = Encoding::Vorbis;
      break;
    case SF_FORMAT_OPUS:
      f.encoding = Encoding::Opus;
      break;
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III:
      f.encoding = Encoding::Mp3;
      break;
    default:
      f.encoding = Encoding::Other;
      break;
  }
  SF_FORMAT_INFO fi{};
  fi.format = f.container == Container::Other ? major : sub;
  if (f.container == Container::Other || f.encoding == Encoding::Other) {
    if (sf_command(nullptr, f.container == Container::Other ? SFC_GET_FORMAT_MAJOR : SFC_GET_FORMAT_SUBTYPE,
                   &fi, sizeof fi) == 0 &&
        fi.name != nullptr)
      f.name = fi.name;
  }
  return f;
}

// A file libsndfile opened for reading, with its format; null with the reason.
Sndfile openSndfile(const std::string& path, SF_INFO& info, std::string& error) {
  // libsndfile wants the format field zero when it opens a file for reading, so leftovers in the
  // caller's struct must go.
  info = SF_INFO{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  // There is no handle after a failed open; passing null asks for the error of that last open.
  if (f == nullptr) error = path + ": " + sf_strerror(nullptr);
  return Sndfile(f);
}

// Collects the text strings by libsndfile id and the raw broadcast (bext) record. Tags from an
// earlier call are cleared first, and empty strings are skipped.
void readTags(SNDFILE* f, SoundTags& tags) {
  tags = SoundTags{};
  for (int id = SF_STR_FIRST; id <= SF_STR_LAST; ++id)
    if (const char* s = sf_get_string(f, id); s != nullptr && *s != '\0') tags.strings.emplace_back(id, s);
  SF_BROADCAST_INFO_VAR(16384) bext{};
  if (sf_command(f, SFC_GET_BROADCAST_INFO, &bext, sizeof bext) == SF_TRUE) {
    // Keeps the fixed fields plus the used part of the coding history rather than the whole 16 KiB
    // buffer. The stored length matters, because createSndfile hands the same size back to
    // libsndfile. The min below stops a history size larger than the buffer from reading past it.
    const size_t size = offsetof(decltype(bext), coding_history) + bext.coding_history_size;
    const auto* bytes = reinterpret_cast<const unsigned char*>(&bext);
    tags.bext.assign(bytes, bytes + std::min(size, sizeof bext));
  }
}

}  // namespace

const char* TagName(int id) {
  switch (id) {
    case SF_STR_TITLE:
      return "title";
    case SF_STR_COPYRIGHT:
      return "copyright";
    case SF_STR_SOFTWARE:
      return "software";
    case SF_STR_ARTIST:
      return "artist";
    case SF_STR_COMMENT:
      return "comment";
    case SF_STR_DATE:
      return "date";
    case SF_STR_ALBUM:
      return "album";
    case SF_STR_LICENSE:
      return "license";
    case SF_STR_TRACKNUMBER:
      return "tracknumber";
    case SF_STR_GENRE:
      return "genre";
  }
  // Reached for an id without a name above, so Describe still has a word to print.
  return "tag";
}

namespace {

// ---------------------------------------------------------------- reading

// Copies standard input into a new file of $TMPDIR; false with the reason
// (130 when cancelled).
int spoolStandardInput(std::string& path, std::string& error) {
  // Without this test a user who forgot the pipe would see the program wait silently for typed
  // input.
  if (isatty(STDIN_FILENO)) {
    error = "-: standard input is a terminal; pipe a sound file into it (sox in.flac -t wav - | zarnsp ...)";
    return kExitUsage;
  }
  // path is the caller's member, set as soon as the file exists. A later failure or a cancel
  // leaves it set, so the destructor of SoundInput removes the partial copy.
  path = makeTemp(tempDir() + "/.zarnsp-stdin-XXXXXX");
  if (path.empty()) {
    error = "-: cannot make a file in " + tempDir() + ": " + std::strerror(errno);
    return kExitFile;
  }
  const int out = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (out < 0) {
    error = path + ": " + std::strerror(errno);
    return kExitFile;
  }
  std::vector<char> buf(1 << 16);
  int code = kExitOk;
  for (;;) {
    if (CancelRequested()) {
      code = CancelExitCode();
      error = "cancelled while reading standard input";
      break;
    }
    const ssize_t n = ::read(STDIN_FILENO, buf.data(), buf.size());
    // An interrupted read goes back to the top, where a cancel request is looked at before reading
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      code = kExitFile;
      error = std::string("-: cannot read standard input: ") + std::strerror(errno);
      break;
    }
    if (n == 0) break;
    // write may take less than it was given, so the rest is offered again from done. With 65536
    // bytes read and 40000 written, the next call offers 25536.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buf.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      // A write that takes nothing sets no errno, so it is reported as a full disk.
      if (w <= 0) {
        code = kExitFile;
        error =
            "-: cannot keep standard input in " + tempDir() + ": " + std::strerror(w < 0 ? errno : ENOSPC);
        break;
      }
      done += w;
    }
    // The break above leaves just the inner loop; this one ends the copy.
    if (code != kExitOk) break;
  }
  // Some write errors show up only at close. The test of code keeps the message of an earlier
  // failure from being overwritten.
  if (::close(out) != 0 && code == kExitOk) {
    code = kExitFile;
    error = "-: cannot keep standard input in " + tempDir() + ": " + std::strerror(errno);
  }
  return code;
}

// The processors' 16-bit frames from wider or float samples: TPDF dither of
// one step peak (the difference of two uniform values), then rounding and
// saturation. Seeded the same for every file, so a render is repeatable.
class TpdfQuantizer {
 public:
  // Adding 0.5 before floor rounds to nearest. For x = 100.3, dither of 0.4 gives floor(101.2) =
  // 101 and dither of 0.1 gives floor(100.9) = 100, so the fraction survives as an average.
  // Saturation comes after the dither, since dither can push a full-scale value past the range of
  // short: 32767 with 0.6 reaches 32768 and is held at 32767.
  short operator()(double x) {
    const double y = std::floor(x + dither() + 0.5);
    if (y > 32767.0) return 32767;
    if (y < -32768.0) return -32768;
    return static_cast<short>(y);
  }

 private:
  double uniform() {
    // xorshift64*: fast, and good enough for noise one step wide.
    m_state ^= m_state >> 12;
    m_state ^= m_state << 25;
    m_state ^= m_state >> 27;
    // The top 53 bits times 2^-53 give a double from 0 up to but not including 1, the full
    // precision of its mantissa.
    return static_cast<double>((m_state * 0x2545F4914F6CDD1DULL) >> 11) * (1.0 / 9007199254740992.0);
  }
  // Two draws per sample. The result lies strictly between -1 and 1 and is centred on 0, so it
  // adds no offset.
  double dither() { return uniform() - uniform(); }
  // Must not be zero: the shifts and xors would keep a zero state at zero and the dither would
  // vanish.
  std::uint64_t m_state = 0x9E3779B97F4A7C15ULL;
};

const char kSplitHint[] =
    "zarnsp processes mono and stereo: split the channels first, e.g. `sox IN front.wav remix 1 2` "
    "(or `ffmpeg -i IN -af 'pan=stereo|c0=c0|c1=c1' front.wav`), and render each part";

// Decodes an open file into a 16-bit wave file; 0 or the exit code with the reason.
int decodeInto(SNDFILE* in, const SoundFormat& format, const std::string& source, const std::string& wave,
               std::int64_t& clipped, std::string& error) {
  // Processors read 16-bit files, so the output is 16-bit whatever the source held; rate and
  // channel count are kept.
  CWaveFile out;
  if (!out.Open(wave.c_str(), CWaveFile::modeWaveCreate) ||
      !out.SetHeader(WAVEHEADERSTRUCT(PcmFormat(format.rate, format.channels, 16)))) {
    error = out.GetErrorText().str();
    return kExitFile;
  }
  const size_t samples = static_cast<size_t>(kBlockFrames) * static_cast<size_t>(format.channels);
  std::vector<short> block(samples);
  std::vector<int> wide;
  std::vector<float> real;
  TpdfQuantizer quantize;
  clipped = 0;
  // Widths up to 16 bits fit a short unchanged and are copied without dither. Of the other two
  // buffers, just the one the encoding needs is allocated. Vorbis, MP3, Double and unknown
  // encodings take the float path.
  const bool exact = format.encoding == Encoding::Pcm8 || format.encoding == Encoding::Pcm16;
  const bool integer = format.encoding == Encoding::Pcm24 || format.encoding == Encoding::Pcm32;
  if (integer) wide.resize(samples);
  if (!exact && !integer) real.resize(samples);
  for (;;) {
    if (CancelRequested()) {
      error = "cancelled while decoding " + source;
      return CancelExitCode();
    }
    sf_count_t n = 0;
    if (exact) {
      n = sf_readf_short(in, block.data(), kBlockFrames);
    } else if (integer) {
      n = sf_readf_int(in, wide.data(), kBlockFrames);
      // libsndfile left-justifies integers in 32 bits, so dividing by 65536 gives 16-bit steps
      // with a fraction. The 24-bit sample 0x123456 arrives as 0x12345600 and becomes about
      // 4660.336, which the quantizer rounds with dither.
      for (size_t i = 0; i < static_cast<size_t>(n) * format.channels; ++i)
        block[i] = quantize(wide[i] * (1.0 / 65536.0));
    } else {
      n = sf_readf_float(in, real.data(), kBlockFrames);
      for (size_t i = 0; i < static_cast<size_t>(n) * format.channels; ++i) {
        const float v = real[i];
        // Counts samples, not frames. A value of exactly 1.0 is not counted, although 32768
        // saturates to 32767.
        if (std::fabs(v) > 1.0f) ++clipped;
        // The comparison of v with itself fails for NaN, which becomes silence; converting a NaN
        // to short would be undefined.
        block[i] = quantize(v == v ? v * 32768.0 : 0.0);
      }
    }
    if (n <= 0) break;
    if (out.Write(block.data(), static_cast<int>(n)) != n) {
      error = out.GetErrorText().str();
      return kExitFile;
    }
  }
  // A read returns 0 at the end and on a decoding error alike, so the handle's error state has to
  // tell them apart.
  if (sf_error(in) != SF_ERR_NO_ERROR) {
    error = source + ": " + sf_strerror(in);
    return kExitFile;
  }
  // Closed explicitly because finishing the file can fail too, and the caller must hear of it
  // before using the wave file.
  if (!out.Close()) {
    error = out.GetErrorText().str();
    return kExitFile;
  }
  return kExitOk;
}

// ---------------------------------------------------------------- writing

struct ExtensionName {
  const char* name;
  Container container;
};
// The names accepted both by --format and as file extensions. Mp3 is not among them: it can be
// read here but not chosen for writing.
const ExtensionName kExtensions[] = {
    {"wav", Container::Wav},   {"wave", Container::Wav}, {"rf64", Container::Rf64}, {"w64", Container::W64},
    {"flac", Container::Flac}, {"ogg", Container::Ogg},  {"oga", Container::Ogg},   {"aif", Container::Aiff},
    {"aiff", Container::Aiff}, {"aifc", Container::Aiff}};
const char kWritable[] = "wav, flac, ogg, aiff (also rf64, w64)";

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Case does not matter: "FLAC" matches "flac". On an unknown name c stays as it was.
bool containerByName(const std::string& name, Container& c) {
  for (const ExtensionName& e : kExtensions)
    if (lower(name) == e.name) return c = e.container, true;
  return false;
}

// FLAC is the container that can fail for a width taken by --bits, at 32; Ogg has no sample width
// and refuses them all.
bool holdsBits(Container c, int bits) {
  if (c == Container::Ogg) return false;
  if (c == Container::Flac) return bits == 8 || bits == 16 || bits == 24;
  return bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

bool holdsFloat(Container c) { return c != Container::Flac && c != Container::Ogg; }

bool holdsTags(Container c) { return c != Container::W64; }

// Other widths fall back to 16 bits, so callers check the width first where that matters.
Encoding pcmOfBits(int bits) {
  return bits == 8    ? Encoding::Pcm8
         : bits == 24 ? Encoding::Pcm24
         : bits == 32 ? Encoding::Pcm32
                      : Encoding::Pcm16;
}

// libsndfile's format number for writing; renderedBits is what the
// processors wrote (8 or 16).
int sndfileFormat(const OutputFormat& o, int renderedBits, std::int64_t dataBytes) {
  int major = SF_FORMAT_WAV;
  switch (o.container) {
    case Container::Wav:
      // Past 4 GiB a wave file's sizes overflow: RF64 then, as other tools write.
      major = dataBytes > 0xFFFFFF00LL ? SF_FORMAT_RF64 : SF_FORMAT_WAV;
      break;
    case Container::Rf64:
      major = SF_FORMAT_RF64;
      break;
    case Container::W64:
      major = SF_FORMAT_W64;
      break;
    case Container::Flac:
      major = SF_FORMAT_FLAC;
      break;
    case Container::Ogg:
      return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    case Container::Aiff:
      major = SF_FORMAT_AIFF;
      break;
    default:
      break;
  }
  // Rendered is resolved to a real width here, because libsndfile has no such encoding.
  Encoding e = o.encoding == Encoding::Rendered ? pcmOfBits(renderedBits) : o.encoding;
  int sub = SF_FORMAT_PCM_16;
  switch (e) {
    case Encoding::Pcm8:
      // The wave family stores 8-bit samples unsigned, while AIFF and FLAC take them signed.
      sub = (major == SF_FORMAT_WAV || major == SF_FORMAT_RF64 || major == SF_FORMAT_W64) ? SF_FORMAT_PCM_U8
                                                                                          : SF_FORMAT_PCM_S8;
      break;
    case Encoding::Pcm24:
      sub = SF_FORMAT_PCM_24;
      break;
    case Encoding::Pcm32:
      sub = SF_FORMAT_PCM_32;
      break;
    case Encoding::Float:
      sub = SF_FORMAT_FLOAT;
      break;
    case Encoding::Double:
      sub = SF_FORMAT_DOUBLE;
      break;
    default:
      break;
  }
  return major | sub;
}

// Opens PATH for writing as FORMAT (truncating the file there, keeping its
// permissions) with the tags it holds; null with the reason.
Sndfile createSndfile(const std::string& path, const OutputFormat& format, int renderedBits, unsigned rate,
                      int channels, std::int64_t frames, const SoundTags& tags, std::string& error) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(rate);
  info.channels = channels;
  const Encoding e = format.encoding;
  // Used to estimate the data size that decides between WAV and RF64. 600,000,000 stereo frames as
  // Float are 600,000,000 * 2 * 32 / 8 = 4.8 billion bytes, past the limit, so they get RF64.
  // Encodings without an integer width count as 16 bits.
  const int bits = e == Encoding::Rendered ? renderedBits
                   : e == Encoding::Float  ? 32
                   : e == Encoding::Double ? 64
                                           : std::max(bitsOf(e), 16);
  info.format = sndfileFormat(format, renderedBits, frames * channels * bits / 8);
  // Checked before the open below, which truncates: a combination libsndfile refuses must not cost
  // the user an existing file.
  if (!sf_format_check(&info)) {
    error = path + ": " + format.Describe() + " cannot hold " + std::to_string(channels) + " channels at " +
            std::to_string(rate) + " Hz";
    return nullptr;
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return nullptr;
  }
  // SF_TRUE hands the descriptor to the opened handle, so sf_close closes it as well.
  SNDFILE* f = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
  if (f == nullptr) {
    error = path + ": " + sf_strerror(nullptr);
    ::close(fd);
    return nullptr;
  }
  // 16-bit frames written into a float file keep their scale: 32768 is 1.
  sf_command(f, SFC_SET_SCALE_INT_FLOAT_WRITE, nullptr, SF_TRUE);
  // Tags go in before the first samples are written, as the bext record belongs to the header.
  if (format.writeTags) {
    const int major = info.format & SF_FORMAT_TYPEMASK;
    // The record is written for WAV and RF64 alone. The major number comes from info, not from the
    // requested container, because a large WAV may have become RF64.
    if (!tags.bext.empty() && (major == SF_FORMAT_WAV || major == SF_FORMAT_RF64)) {
      SF_BROADCAST_INFO_VAR(16384) bext{};
      std::memcpy(&bext, tags.bext.data(), std::min(tags.bext.size(), sizeof bext));
      // Its own size: libsndfile refuses a larger record (and adds its line to the coding history).
      sf_command(f, SFC_SET_BROADCAST_INFO, &bext, static_cast<int>(std::min(tags.bext.size(), sizeof bext)));
    }
    // A string the format has no place for is dropped; the rest still goes.
    for (const auto& [id, text] : tags.strings) sf_set_string(f, id, text.c_str());
  }
  return Sndfile(f);
}

// Takes ownership of the handle. A pending write error is tested first; then release keeps the
// deleter from closing a second time and lets the result of sf_close be seen. Success can be
// reported only after that, since closing may still write.
bool finishSndfile(Sndfile f, const std::string& path, std::string& error) {
  if (sf_error(f.get()) != SF_ERR_NO_ERROR) {
    error = path + ": " + sf_strerror(f.get());
    return false;
  }
  if (sf_close(f.release()) != 0) {
    error = path + ": cannot be completed (" + std::strerror(errno ? errno : EIO) + ")";
    return false;
  }
  return true;
}

// libsndfile reports trouble by writing fewer frames than asked, so a short count is a failure;
// the caller fetches the text with sf_strerror.
bool writeAll(SNDFILE* f, const short* p, sf_count_t frames) {
  return sf_writef_short(f, p, frames) == frames;
}
bool writeAll(SNDFILE* f, const int* p, sf_count_t frames) { return sf_writef_int(f, p, frames) == frames; }
bool writeAll(SNDFILE* f, const float* p, sf_count_t frames) {
  return sf_writef_float(f, p, frames) == frames;
}

// Rounds and saturates a float in -1..1 to a left-justified integer of BITS.
int roundToBits(float x, int bits) {
  // For 16 bits the scale is 32768: 0.5 becomes 16384 and then 16384 * 65536 = 1073741824, while
  // 1.0 is held at 32767. NaN becomes 0. The work is done in double because a float cannot hold
  // 2147483647, the top value at 32 bits.
  const double scale = std::ldexp(1.0, bits - 1);
  double y = std::floor(static_cast<double>(x == x ? x : 0.0f) * scale + 0.5);
  y = std::clamp(y, -scale, scale - 1.0);
  return static_cast<int>(y) * (1 << (32 - bits));
}

}  // namespace

// ---------------------------------------------------------------- public

std::string SoundFormat::Describe() const { return formatText(container, encoding, name); }

int SoundFormat::StoredBits() const {
  return encoding == Encoding::Float ? 32 : encoding == Encoding::Double ? 64 : bitsOf(encoding);
}

// renderedBits matters just for Rendered, which is shown as the width the processors wrote.
std::string OutputFormat::Describe(int renderedBits) const {
  return formatText(container, encoding == Encoding::Rendered ? pcmOfBits(renderedBits) : encoding, "");
}

// Lists the strings, such as "title=Rain, artist=Someone". The bext record is not shown.
std::string SoundTags::Describe() const {
  std::string text;
  for (const auto& [id, value] : strings)
    text += (text.empty() ? "" : ", ") + std::string(TagName(id)) + "=" + value;
  return text;
}

namespace {

// ProbeSound, also telling whether the library reads the file as it is.
bool probe(const std::string& path, SoundFormat& format, SoundTags& tags, bool& library, std::string& error) {
  CWaveFile wave;
  // Both readers are tried. The wave-file library decides whether decoding is needed; libsndfile
  // is opened even when that succeeds, because the tags come from it.
  library = wave.Open(path.c_str(), CWaveFile::modeWaveRead) != 0;
  SF_INFO info;
  std::string why;
  const Sndfile f = openSndfile(path, info, why);
  tags = SoundTags{};
  if (f) readTags(f.get(), tags);
  if (library) {
    const WAVEHEADERSTRUCT h = wave.GetHeader(true);
    format = SoundFormat{};
    format.channels = h.channels;
    format.rate = h.sampleRate;
    format.frames = wave.GetTotalFrames64();
    // For a file the wave-file library opens, format is taken from that library's header, and the
    // container keeps SoundFormat's default.
    format.encoding = h.bitsPerSample == 8 ? Encoding::Pcm8 : Encoding::Pcm16;
    return true;
  }
  if (!f) {
    // Neither reads it: the wave-file library's reason says most about a
    // damaged wave file, libsndfile's about the rest.
    const std::string text = wave.GetErrorText().str();
    error = text.empty() ? why : text;
    return false;
  }
  format = formatOf(info);
  return true;
}

}  // namespace

bool ProbeSound(const std::string& path, SoundFormat& format, SoundTags& tags, std::string& error) {
  bool library = false;
  return probe(path, format, tags, library, error);
}

// Removes both temporary files, also after a failed Open, so paths into them are valid no longer
// than this object lives.
SoundInput::~SoundInput() {
  if (!m_spool.empty()) ::unlink(m_spool.c_str());
  if (!m_decoded.empty()) ::unlink(m_decoded.c_str());
}

// Sets m_wave to a file the processors can read: the source itself, or a decoded copy. Returns
// kExitOk, or an exit code with the reason in error.
int SoundInput::Open(const std::string& path, std::string& error, bool decode) {
  m_name = path;
  std::string source = path;
  if (path == "-") {
    if (const int code = spoolStandardInput(m_spool, error)) return code;
    source = m_spool;
  }
  bool library = false;
  if (!probe(source, m_format, m_tags, library, error)) {
    error = Named(error);
    return kExitFile;
  }
  m_wave = source;
  // With decode false the caller gets the format and tags alone. The channel and rate limits below
  // apply to files that have to be decoded.
  if (library || !decode) return kExitOk;
  if (m_format.channels > 2) {
    error = Named(source) + ": " + std::to_string(m_format.channels) + " channels; " +
            replaceAll(kSplitHint, "IN", Escaped(m_name));
    return kExitFile;
  }
  if (m_format.rate < kMinSampleRate || m_format.rate > kMaxSampleRate) {
    error = Named(source) + ": " + std::to_string(m_format.rate) + " Hz is not a rate zarnsp takes";
    return kExitFile;
  }
  SF_INFO info;
  const Sndfile f = openSndfile(source, info, error);
  if (!f) {
    error = Named(error);
    return kExitFile;
  }
  // Kept in the member before decoding starts, so a failed or cancelled decode leaves a file the
  // destructor will remove.
  m_decoded = makeTemp(tempDir() + "/.zarnsp-input-XXXXXX");
  if (m_decoded.empty()) {
    error = Named(source) + ": cannot make a file in " + tempDir() + ": " + std::strerror(errno);
    return kExitFile;
  }
  if (const int code = decodeInto(f.get(), m_format, Named(source), m_decoded, m_clipped, error)) {
    error = Named(error);
    return code;
  }
  m_wave = m_decoded;
  // Set after decoding has succeeded. It steers ChooseOutputFormat, where a converted input counts
  // as rendered at 16 bits.
  m_converted = true;
  if (m_clipped > 0)
    PrintWarning(Escaped(m_name) + ": " + std::to_string(m_clipped) +
                 " samples beyond full scale were clipped on the way in");
  return kExitOk;
}

// Error text may come from a library that knows just the temporary path; this puts back the name
// the user gave.
std::string SoundInput::Named(std::string text) const {
  if (!m_decoded.empty()) text = replaceAll(std::move(text), m_decoded, m_name);
  if (!m_spool.empty())
    text = replaceAll(std::move(text), m_spool, m_name == "-" ? "standard input" : m_name);
  return text;
}

std::string SoundInput::ConversionNote() const {
  if (!m_converted) return {};
  // Matches the choice in decodeInto: 8 and 16-bit sources are copied without dither, so the note
  // does not mention it for them.
  const bool wide = m_format.encoding != Encoding::Pcm8 && m_format.encoding != Encoding::Pcm16;
  return Escaped(m_name == "-" ? std::string("standard input") : m_name) + " (" + m_format.Describe() +
         ") is processed at 16 bits" + (wide ? " with TPDF dither" : "");
}

const char kOutputOptionsUsage[] =
    "  --format NAME       OUT's format whatever its name: wav, flac, ogg, aiff, rf64, w64\n"
    "                      (default: from OUT's extension; a wave stream for -)\n"
    "  --bits 8|16|24|32   OUT's sample width (default: the input's, where OUT's format holds it)\n";

// The return value says whether args[i] was one of these options, not whether its value was good.
// A missing or bad value also returns true with error set, so callers have to test error. On
// success i is left on the value, ready for the caller's own step.
bool TakeOutputOption(const std::vector<std::string>& args, size_t& i, OutputRequest& request,
                      std::string& error) {
  const std::string& a = args[i];
  if (a != "--format" && a != "--bits") return false;
  if (i + 1 >= args.size()) {
    error = a + " needs a value";
    return true;
  }
  const std::string& v = args[++i];
  if (a == "--format") {
    Container c;
    if (!containerByName(v, c)) error = "--format " + v + ": expected one of " + kWritable;
    request.format = v;
  } else {
    if (v != "8" && v != "16" && v != "24" && v != "32") error = "--bits " + v + ": expected 8, 16, 24 or 32";
    // Zero in request.bits means that no width was asked for, as ChooseOutputFormat reads it.
    request.bits = std::atoi(v.c_str());
  }
  return true;
}

int ChooseOutputFormat(const std::string& out, const OutputRequest& request, const SoundInput& input,
                       OutputFormat& o, std::string& error) {
  // Starts from the defaults, so a "-" without --format, or a name without an extension, keeps the
  // default container.
  o = OutputFormat{};
  if (!request.format.empty()) {
    if (!containerByName(request.format, o.container)) {
      error = "--format " + request.format + ": expected one of " + kWritable;
      return kExitUsage;
    }
  } else if (out != "-") {
    // The directory is cut off first, so in "take.v2/drums" the dot is not mistaken for an
    // extension. The dot > 0 test treats a hidden name like ".wav" as having no extension.
    const size_t slash = out.rfind('/');
    const std::string base = slash == std::string::npos ? out : out.substr(slash + 1);
    const size_t dot = base.rfind('.');
    // A name without an extension gets the library's wave file, as always.
    if (dot != std::string::npos && dot > 0 && !containerByName(base.substr(dot + 1), o.container)) {
      error = Escaped(out) + ": zarnsp writes " + kWritable + ", not ." + Escaped(base.substr(dot + 1)) +
              "; --format NAME writes one of them under any name";
      return kExitUsage;
    }
  }
  const SoundFormat& in = input.Format();
  if (o.container == Container::Ogg) {
    if (request.bits != 0) {
      error = "--bits " + std::to_string(request.bits) + ": an Ogg Vorbis file has no sample width";
      return kExitUsage;
    }
    o.encoding = Encoding::Vorbis;
  } else if (request.bits != 0) {
    // Ogg was dealt with above, so this fails just for FLAC at 32 bits, which the message relies
    // on.
    if (!holdsBits(o.container, request.bits)) {
      error =
          "--bits " + std::to_string(request.bits) + ": " + containerName(o.container) + " holds 8, 16 or 24";
      return kExitUsage;
    }
    o.encoding = pcmOfBits(request.bits);
  } else if (!input.Converted()) {
    o.encoding = Encoding::Rendered;
  } else if (bitsOf(in.encoding) != 0) {
    // Keeps the input's width where it fits: a 24-bit FLAC input gives a 24-bit WAV, and a 32-bit
    // WAV input going to FLAC falls to 24.
    o.encoding = holdsBits(o.container, bitsOf(in.encoding)) ? in.encoding : Encoding::Pcm24;
  } else if (in.encoding == Encoding::Float || in.encoding == Encoding::Double) {
    o.encoding = holdsFloat(o.container) ? in.encoding : Encoding::Pcm24;
  } else {
    o.encoding = Encoding::Pcm16;  // lossy or compressed: 16 bits hold what the processors made
  }
  // What the processors write already: a converted input renders as 16 bits,
  // the library's own file otherwise at its own width.
  if ((o.encoding == Encoding::Pcm16 && input.Converted()) ||
      (!input.Converted() && bitsOf(o.encoding) == bitsOf(in.encoding) && bitsOf(o.encoding) != 0))
    o.encoding = Encoding::Rendered;
  o.writeTags = !input.Tags().Empty() && holdsTags(o.container);
  return kExitOk;
}

// Needs an input that has been opened: its format, tags and converted state drive the choice.
int PrepareSoundOutput(const std::string& out, const OutputRequest& request, const SoundInput& input,
                       SoundOutput& output, std::string& error) {
  OutputFormat format;
  if (const int code = ChooseOutputFormat(out, request, input, format, error)) return code;
  return output.Prepare(out, format, input.Tags(), error) ? kExitOk : kExitFile;
}

std::string FormatNote(const SoundInput& input, const SoundOutput& output) {
  const std::string in = input.ConversionNote();
  if (output.Format().Native() && in.empty()) return {};
  // What Rendered means here: 8 bits for an 8-bit input used directly, otherwise 16, since
  // decoding produces 16-bit files.
  const int bits = input.Format().encoding == Encoding::Pcm8 && !input.Converted() ? 8 : 16;
  const std::string out = (output.Name() == "-" ? std::string("standard output") : Escaped(output.Name())) +
                          " is written as " + output.Format().Describe(bits) +
                          (output.Format().writeTags ? " with the input's tags" : "");
  return in.empty() ? out : in + "; " + out;
}

SoundOutput::~SoundOutput() {
  if (!m_render.empty()) ::unlink(m_render.c_str());
}

bool SoundOutput::Prepare(const std::string& out, const OutputFormat& format, const SoundTags& tags,
                          std::string& error) {
  m_out = out;
  m_format = format;
  m_tags = tags;
  // The target comes first, because the render file's pattern is taken from it below.
  if (!m_target.Prepare(out, error)) return false;
  // m_render stays empty for a native format, and Encode then has nothing to do.
  if (format.Native()) return true;
  // Beside OUT under the same hidden name form as the target's own
  // temporary file, where a batch's resume removes what a killed run left.
  m_render = makeTemp(m_target.TempPattern());
  if (m_render.empty()) {
    error = out + ": cannot make a temporary file: " + std::strerror(errno);
    return false;
  }
  return true;
}

bool SoundOutput::Encode(std::string& error) {
  // May be called early or left to CommitResult; m_encoded keeps the work from being done twice.
  // After a failure it stays false, so another call starts the encoding again.
  if (m_format.Native() || m_encoded) return true;
  if (!EncodeSound(m_render, m_target.TempPath(), m_format, m_tags, error)) {
    error = Named(error);
    return false;
  }
  m_encoded = true;
  return true;
}

// Encode gives just a bool, so a cancel is told from a failure by asking CancelRequested. The
// target is not committed unless encoding succeeded.
OutputTarget::Commit SoundOutput::CommitResult(std::string& error) {
  if (!Encode(error))
    return CancelRequested() ? OutputTarget::Commit::Cancelled : OutputTarget::Commit::Failed;
  return m_target.CommitResult(error);
}

// Both the render file and the target's temporary file stand for the same output, so both become
// its name.
std::string SoundOutput::Named(std::string text) const {
  const std::string name = m_out == "-" ? "standard output" : m_out;
  if (!m_render.empty()) text = replaceAll(std::move(text), m_render, name);
  return replaceAll(std::move(text), m_target.TempPath(), name);
}

bool EncodeSound(const std::string& wave, const std::string& path, const OutputFormat& format,
                 const SoundTags& tags, std::string& error) {
  CWaveFile in;
  if (!in.Open(wave.c_str(), CWaveFile::modeWaveRead)) {
    error = in.GetErrorText().str();
    return false;
  }
  // The stored width goes to createSndfile, so a Rendered output of an 8-bit wave file is written
  // with 8 bits.
  const WAVEHEADERSTRUCT h = in.GetHeader(true);
  in.SetConvert8(1);
  Sndfile f = createSndfile(path, format, h.bitsPerSample, h.sampleRate, h.channels, in.GetTotalFrames64(),
                            tags, error);
  if (!f) return false;
  std::vector<short> block(static_cast<size_t>(kBlockFrames) * h.channels);
  for (int n; (n = in.Read(block.data(), kBlockFrames)) > 0;) {
    // Returning here lets the handle's deleter close the partial file; Encode then leaves
    // m_encoded false, so it is not committed.
    if (CancelRequested()) {
      error = "cancelled";
      return false;
    }
    if (!writeAll(f.get(), block.data(), n)) {
      error = path + ": " + sf_strerror(f.get());
      return false;
    }
  }
  return finishSndfile(std::move(f), path, error);
}

bool WriteSoundSamples(const std::string& path, const short* samples, std::int64_t frames, int channels,
                       unsigned rate, const OutputFormat& format, std::string& error) {
  // Samples come as 16-bit, so Rendered means Pcm16 here. The empty SoundTags means that no tags
  // are written whatever format.writeTags says.
  Sndfile f = createSndfile(path, format, 16, rate, channels, frames, SoundTags{}, error);
  if (!f) return false;
  if (!writeAll(f.get(), samples, frames)) {
    error = path + ": " + sf_strerror(f.get());
    return false;
  }
  return finishSndfile(std::move(f), path, error);
}

bool WriteSoundSamples(const std::string& path, const float* samples, std::int64_t frames, int channels,
                       unsigned rate, const OutputFormat& format, std::string& error) {
  Sndfile f = createSndfile(path, format, 16, rate, channels, frames, SoundTags{}, error);
  if (!f) return false;
  // Integer widths are rounded here (libsndfile's own conversion scales by
  // 2^(bits-1) - 1 and would not give back what a read gave).
  const int bits = bitsOf(format.encoding == Encoding::Rendered ? Encoding::Pcm16 : format.encoding);
  const size_t total = static_cast<size_t>(frames) * static_cast<size_t>(channels);
  bool ok = true;
  // Float, Double and Vorbis have no integer width, so libsndfile gets the floats directly.
  if (bits == 0) {
    ok = writeAll(f.get(), samples, frames);
  } else {
    std::vector<int> block(static_cast<size_t>(kBlockFrames) * channels);
    // The block size is a multiple of the channel count, so no frame is split. 10000 stereo frames
    // are 20000 samples: one block of 16384, then 3616, which are 1808 frames.
    for (size_t at = 0; ok && at < total; at += block.size()) {
      const size_t n = std::min(block.size(), total - at);
      for (size_t i = 0; i < n; ++i) block[i] = roundToBits(samples[at + i], bits);
      ok = writeAll(f.get(), block.data(), static_cast<sf_count_t>(n / channels));
    }
  }
  if (!ok) {
    error = path + ": " + sf_strerror(f.get());
    return false;
  }
  return finishSndfile(std::move(f), path, error);
}

// Hands the file to take block by block as floats. The pointer is good only during the call, since
// the buffer is reused. A later read error returns false after earlier blocks were delivered, so
// the caller must discard them. A file without frames succeeds without calling take.
bool ReadSoundFloat(const std::string& path, SoundFormat& format, std::string& error,
                    const std::function<void(const float* samples, std::int64_t frames)>& take) {
  SoundTags tags;
  if (!ProbeSound(path, format, tags, error)) return false;
  SF_INFO info;
  const Sndfile f = openSndfile(path, info, error);
  if (!f) return false;
  if (info.channels > 2) {
    error = path + ": " + std::to_string(info.channels) + " channels; " + replaceAll(kSplitHint, "IN", path);
    return false;
  }
  std::vector<float> block(static_cast<size_t>(kBlockFrames) * info.channels);
  std::int64_t frames = 0;
  for (sf_count_t n; (n = sf_readf_float(f.get(), block.data(), kBlockFrames)) > 0; frames += n)
    take(block.data(), n);
  if (sf_error(f.get()) != SF_ERR_NO_ERROR) {
    error = path + ": " + sf_strerror(f.get());
    return false;
  }
  format.frames = frames;  // what decoding gave (an MP3's header may only estimate it)
  return true;
}

std::string SndfileVersion() {
  const std::string v = sf_version_string();
  const size_t dash = v.find('-');
  // Cuts the library's name off a string of the form "libsndfile-VERSION"; text without a dash is
  // returned whole.
  return dash == std::string::npos ? v : v.substr(dash + 1);
}

}  // namespace host

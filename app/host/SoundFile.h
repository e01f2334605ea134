// The host's file edge: every sound file a command reads or writes passes
// here (libsndfile), so the processors keep working on the library's own
// 16-bit wave files. An input the library reads as it is (a wave file of 8 or
// 16 bits, mono or stereo) is handed over untouched; any other (FLAC, Ogg
// Vorbis, Opus, MP3, AIFF, RF64, W64, 24/32-bit or float wave files) is
// decoded into a 16-bit wave file in $TMPDIR, wider samples with TPDF
// dither. A result is written in the format OUT's extension (or --format)
// names, with the input's sample format unless told otherwise, and with the
// input's tags (LIST INFO, bext, FLAC and Vorbis comments) where the format
// holds them. "-" is standard input or output. Any thread (a batch's workers
// each open their own files); an object is used by one thread at a time.
// Everything here blocks on the disk.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/host/OutputTarget.h"

namespace host {

enum class Container { Wav, Rf64, W64, Flac, Ogg, Aiff, Mp3, Other };
// Rendered: as the processors wrote it (16 bits, or 8 for an 8-bit input).
enum class Encoding { Rendered, Pcm8, Pcm16, Pcm24, Pcm32, Float, Double, Vorbis, Opus, Mp3, Other };

// A file as it is stored.
struct SoundFormat {
  Container container = Container::Wav;
  Encoding encoding = Encoding::Pcm16;
  int channels = 0;
  unsigned rate = 0;
  std::int64_t frames = 0;
  std::string name;  // libsndfile's name of an Other container or encoding
  // "FLAC, 24-bit", "WAV, 32-bit float", "Ogg Vorbis", "MP3".
  std::string Describe() const;
  // Bits a sample takes as stored (8 … 32, 32 or 64 for float), 0 for a
  // lossy or compressed encoding.
  int StoredBits() const;
};

// The tags a file carries: libsndfile's strings (title, artist, ...; in
// LIST INFO, FLAC/Vorbis comments, AIFF text chunks) and a Broadcast Wave
// bext chunk, kept as libsndfile gives it.
struct SoundTags {
  std::vector<std::pair<int, std::string>> strings;  // libsndfile's SF_STR_* number and the text
  std::vector<unsigned char> bext;                   // empty without one
  bool Empty() const { return strings.empty() && bext.empty(); }
  // "artist=..., title=..." for info, empty without strings.
  std::string Describe() const;
};
// The name of a libsndfile string ("title", "artist").
const char* TagName(int id);

// Reads the format and tags of PATH without decoding it; false with the
// reason (naming the file).
bool ProbeSound(const std::string& path, SoundFormat& format, SoundTags& tags, std::string& error);

// One input of a command. Not copyable; removes its temporary files.
class SoundInput {
 public:
  SoundInput() = default;
  SoundInput(const SoundInput&) = delete;
  SoundInput& operator=(const SoundInput&) = delete;
  ~SoundInput();

  // Opens PATH ("-": standard input, read to its end into $TMPDIR first)
  // and, unless the library reads it as it is, decodes it into a 16-bit
  // wave file in $TMPDIR. More than two channels are refused with the way to
  // split them. 0, or the exit code (3 unreadable, 2 standard input is a
  // terminal, 128 + the signal when cancelled) with the reason. Cancelled by the cancel signals
  // (CancelRequested). With decode false the file is only probed (and standard input kept): WavePath is then
  // the file as it is.
  int Open(const std::string& path, std::string& error, bool decode = true);

  const std::string& Name() const { return m_name; }      // as given ("-" for standard input)
  const std::string& WavePath() const { return m_wave; }  // what the processors read
  const SoundFormat& Format() const { return m_format; }
  const SoundTags& Tags() const { return m_tags; }
  bool Converted() const { return m_converted; }
  // Float samples beyond full scale, saturated on the way in.
  std::int64_t ClippedOnInput() const { return m_clipped; }
  // TEXT with the temporary files' paths replaced by the input's name.
  std::string Named(std::string text) const;
  // "side-a.flac (FLAC, 24-bit) is processed at 16 bits with TPDF dither",
  // empty when the input reaches the processors as it is.
  std::string ConversionNote() const;

 private:
  std::string m_name, m_wave, m_spool, m_decoded;
  SoundFormat m_format;
  SoundTags m_tags;
  bool m_converted = false;
  std::int64_t m_clipped = 0;
};

// What OUT becomes.
struct OutputFormat {
  Container container = Container::Wav;
  Encoding encoding = Encoding::Rendered;
  bool writeTags = false;  // the input's tags, where the container holds them
  // The library writes OUT itself (a wave file as rendered, no tags).
  bool Native() const { return container == Container::Wav && encoding == Encoding::Rendered && !writeTags; }
  // "FLAC, 24-bit"; Rendered is said as RENDEREDBITS.
  std::string Describe(int renderedBits = 16) const;
};

// What the command line asks of OUT's format: --format NAME, --bits N.
struct OutputRequest {
  std::string format;  // empty: from OUT's extension
  int bits = 0;        // 0: the input's
};

// Parses --format and --bits (also as --format=NAME) at args[i], taking the
// value that follows; true when args[i] was one of them (i moved past its
// value). error is set for a missing or bad value.
bool TakeOutputOption(const std::vector<std::string>& args, size_t& i, OutputRequest& request,
                      std::string& error);
// The usage lines of --format and --bits.
extern const char kOutputOptionsUsage[];

// Chooses OUT's format from the request, OUT's extension ("-": a wave
// stream) and the input (its sample format is kept where OUT can hold it;
// an input the library read as it is stays as rendered). An unknown
// extension, or a --bits OUT cannot hold, is refused (exit 2) with the
// reason.
int ChooseOutputFormat(const std::string& out, const OutputRequest& request, const SoundInput& input,
                       OutputFormat& format, std::string& error);

// OUT of a render: checked before any work (OutputTarget), rendered by the
// processors into a 16-bit wave file, then encoded into OUT's format and
// put in place. "-" is standard output, given a wave stream with its header
// first; a reader that went away ends the run quietly (ReaderGone).
class SoundOutput {
 public:
  SoundOutput() = default;
  SoundOutput(const SoundOutput&) = delete;
  SoundOutput& operator=(const SoundOutput&) = delete;
  ~SoundOutput();

  // False with the reason, naming OUT.
  bool Prepare(const std::string& out, const OutputFormat& format, const SoundTags& tags, std::string& error);
  // The file the processors render into.
  const std::string& RenderPath() const { return m_format.Native() ? m_target.TempPath() : m_render; }
  const std::string& TempPattern() const { return m_target.TempPattern(); }
  const OutputFormat& Format() const { return m_format; }
  const std::string& Name() const { return m_out; }
  // Encodes the rendered file into OUT's format (once; nothing to do for
  // a native OUT): afterwards FinishedPath holds what becomes OUT. False
  // with the reason (a cancel signal stops it).
  bool Encode(std::string& error);
  const std::string& FinishedPath() const { return m_target.TempPath(); }
  // Encode, then puts the finished file in place.
  OutputTarget::Commit CommitResult(std::string& error);
  // Standard output's reader closed the pipe during the commit.
  bool ReaderGone() const { return m_target.ReaderGone(); }
  // TEXT with the temporary files' paths replaced by OUT's name.
  std::string Named(std::string text) const;

 private:
  OutputTarget m_target;
  OutputFormat m_format;
  SoundTags m_tags;
  std::string m_out, m_render;
  bool m_encoded = false;
};

// ChooseOutputFormat, then output.Prepare: OUT checked before any work.
int PrepareSoundOutput(const std::string& out, const OutputRequest& request, const SoundInput& input,
                       SoundOutput& output, std::string& error);

// The one sentence a render says about formats when the input or OUT is
// not the library's own wave file ("a.flac (FLAC, 24-bit) is processed at
// 16 bits with TPDF dither; b.flac is written as FLAC, 24-bit"); empty
// otherwise.
std::string FormatNote(const SoundInput& input, const SoundOutput& output);

// A 16-bit wave file (as rendered) written as FORMAT into PATH, with TAGS
// where it holds them; false with the reason.
bool EncodeSound(const std::string& wave, const std::string& path, const OutputFormat& format,
                 const SoundTags& tags, std::string& error);
// Interleaved samples written as FORMAT (Rendered: 16-bit) into PATH: 16-bit
// values, or floats in -1..1 written at the format's precision. False with
// the reason.
bool WriteSoundSamples(const std::string& path, const short* samples, std::int64_t frames, int channels,
                       unsigned rate, const OutputFormat& format, std::string& error);
bool WriteSoundSamples(const std::string& path, const float* samples, std::int64_t frames, int channels,
                       unsigned rate, const OutputFormat& format, std::string& error);

// Reads a file (any format the host reads, at most two channels) as
// interleaved floats in -1..1 at its own precision, in blocks handed to
// take(samples, frames); false with the reason.
bool ReadSoundFloat(const std::string& path, SoundFormat& format, std::string& error,
                    const std::function<void(const float* samples, std::int64_t frames)>& take);

// libsndfile's version ("1.2.0").
std::string SndfileVersion();

}  // namespace host

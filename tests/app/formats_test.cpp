// The host's file edge: every format read by us and checked against what SoX
// or ffmpeg decode of the same file; every format written by us and read back
// by them; tags carried; standard input and output against the file render;
// refusals. Wider and float samples reach 16 bits through TPDF dither, so
// they lie within one step of a plain rounding, with the rounding's error
// spread evenly around zero.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/HostCommand.h"
#include "support/TestSupport.h"

using namespace testsupport;

namespace {

// 16-bit samples of a file as ffmpeg decodes it, rounded to the nearest step
// here (ffmpeg's own narrowing truncates).
std::vector<short> FfmpegPlain16(const std::string& path) {
  TempDir dir;
  const std::string raw = dir.File("out.raw");
  const CommandResult r = RunCommand("ffmpeg -loglevel error -y -i " + ShellQuote(path) +
                                     " -f f64le -acodec pcm_f64le " + ShellQuote(raw));
  EXPECT_EQ(r.exitCode, 0) << r.output;
  const auto bytes = ReadBytes(raw);
  std::vector<double> v(bytes.size() / 8);
  std::memcpy(v.data(), bytes.data(), v.size() * 8);
  std::vector<short> s(v.size());
  for (size_t i = 0; i < v.size(); ++i)
    s[i] = static_cast<short>(std::clamp(std::floor(v[i] * 32768.0 + 0.5), -32768.0, 32767.0));
  return s;
}

std::string Shell(const std::string& command) {
  const CommandResult r = RunCommand(command);
  EXPECT_EQ(r.exitCode, 0) << command << "\n" << r.output;
  return r.output;
}

std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

enum class Kind {
  Exact,  // 8 or 16 bits, lossless: the same samples
  Wide,   // more than 16 bits or float: TPDF dither, within one step of plain rounding
  Lossy,  // decoded by another library: within a step or two of theirs
};

class Formats : public ::testing::Test {
 protected:
  void SetUp() override {
    // 24 bits with detail below the 16-bit step, stereo, one second.
    Sox("-n -r 44100 -c 2 -b 24 " + ShellQuote(src()) + " synth 1 sine 440 sine 550 gain -6.3");
    Sox(ShellQuote(src()) + " -b 16 -D " + ShellQuote(ref16()));
  }
  std::string src() const { return dir.File("src24.wav"); }
  std::string ref16() const { return dir.File("ref16.wav"); }
  TempDir dir;
};

TEST_F(Formats, EveryFormatReadsAsSoxAndFfmpegDecodeIt) {
  const std::string s = ShellQuote(src());
  const struct {
    const char* file;
    std::string make;  // shell command writing the file (%s: its path)
    Kind kind;
    bool ffmpeg;  // the reference decoder (SoX reads neither RF64, Opus nor MP3)
  } cases[] = {
      {"u8.wav", "sox " + s + " -b 8 -e unsigned -D %s", Kind::Exact, false},
      {"s16.wav", "sox " + s + " -b 16 -D %s", Kind::Exact, false},
      {"s24.wav", "cp " + s + " %s", Kind::Wide, false},  // SoX writes it extensible
      {"s32.wav", "sox " + s + " -b 32 -e signed %s", Kind::Wide, false},
      {"f32.wav", "sox " + s + " -b 32 -e floating-point %s", Kind::Wide, false},
      {"f64.wav", "sox " + s + " -b 64 -e floating-point %s", Kind::Wide, false},
      {"rf64.wav", "ffmpeg -loglevel error -i " + s + " -c:a pcm_s24le -rf64 always %s", Kind::Wide, true},
      {"s24.w64", "sox " + s + " %s", Kind::Wide, false},
      {"s16.flac", "sox " + s + " -b 16 -D %s", Kind::Exact, false},
      {"s24.flac", "sox " + s + " %s", Kind::Wide, false},
      {"s16.aiff", "sox " + s + " -b 16 -D %s", Kind::Exact, false},
      {"s24.aiff", "sox " + s + " %s", Kind::Wide, false},
      {"vorbis.ogg", "sox " + s + " %s", Kind::Lossy, false},
      {"opus.opus", "ffmpeg -loglevel error -i " + s + " -ar 48000 -c:a libopus %s", Kind::Lossy, true},
      {"mp3.mp3", "ffmpeg -loglevel error -i " + s + " -c:a libmp3lame -b:a 192k %s", Kind::Lossy, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string in = dir.File(c.file), out = dir.File(std::string(c.file) + ".out.wav");
    std::string make = c.make;
    make.replace(make.find("%s"), 2, ShellQuote(in));
    Shell(make);
    const CommandResult r =
        Host("render passthrough " + ShellQuote(in) + " " + ShellQuote(out) + " --bits 16 -q");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(Trimmed(Shell("soxi -b " + ShellQuote(out))), "16");
    const std::vector<short> ours = SoxRaw16(out);
    // Their decode of the file, rounded to 16 bits without dither.
    const std::vector<short> theirs = c.ffmpeg ? FfmpegPlain16(in) : SoxRaw16(in);
    ASSERT_EQ(ours.size(), theirs.size());
    int worst = 0, moved = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
      const int d = std::abs(ours[i] - theirs[i]);
      worst = std::max(worst, d);
      moved += d != 0;
    }
    switch (c.kind) {
      case Kind::Exact:
        EXPECT_EQ(worst, 0);
        break;
      case Kind::Wide:
        EXPECT_LE(worst, 1);
        // Dither is there: a good part of the samples moved off plain rounding.
        EXPECT_GT(moved, static_cast<int>(ours.size() / 10));
        break;
      case Kind::Lossy:
        // Two decoders of the same stream (libsndfile's and theirs), ours dithered.
        EXPECT_LE(worst, 2);
        break;
    }
  }
}

// The dither's error against the exact 24-bit values: zero on average, and
// the spread of TPDF dither of one step plus rounding (rms 1/2 step).
TEST_F(Formats, WideSamplesAreDitheredWithoutBias) {
  const std::string out = dir.File("out16.wav");
  ASSERT_EQ(
      Host("render passthrough " + ShellQuote(src()) + " " + ShellQuote(out) + " --bits 16 -q").exitCode, 0);
  const std::string raw = dir.File("exact.raw");
  Sox(ShellQuote(src()) + " -t raw -e floating-point -b 64 -L " + ShellQuote(raw));
  const auto bytes = ReadBytes(raw);
  std::vector<double> exact(bytes.size() / 8);
  std::memcpy(exact.data(), bytes.data(), exact.size() * 8);
  const std::vector<short> ours = SoxRaw16(out);
  ASSERT_EQ(ours.size(), exact.size());
  double sum = 0, squares = 0;
  for (size_t i = 0; i < ours.size(); ++i) {
    const double e = ours[i] - exact[i] * 32768.0;
    EXPECT_LE(std::fabs(e), 1.5) << i;
    sum += e;
    squares += e * e;
  }
  const double n = static_cast<double>(ours.size());
  EXPECT_LT(std::fabs(sum / n), 0.02);
  EXPECT_NEAR(std::sqrt(squares / n), 0.5, 0.05);  // sqrt(1/12 + 1/6)
}

TEST_F(Formats, EveryFormatWritesWhatSoxAndFfmpegReadBack) {
  const std::vector<short> ref = SoxRaw16(ref16());
  const struct {
    const char* out;
    const char* options;
    const char* bits;  // as soxi -b reports it, "" for a lossy file
    bool ffmpeg;
  } cases[] = {
      {"a.wav", "", "16", false},
      {"a.flac", "", "16", false},
      {"b.flac", "--bits 24", "24", false},
      {"a.aiff", "", "16", false},
      {"b.aiff", "--bits 24", "24", false},
      {"a.w64", "", "16", false},
      {"a.rf64", "", "", true},
      {"a.dat", "--format=flac", "16", false},
      {"a.ogg", "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    const std::string out = dir.File(c.out);
    const CommandResult r =
        Host("render passthrough " + ShellQuote(ref16()) + " " + ShellQuote(out) + " -q " + c.options);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    if (*c.bits) {
      // soxi reads a file by its content, also a FLAC named .dat.
      EXPECT_EQ(Trimmed(Shell("soxi -b " + ShellQuote(out))), c.bits);
    }
    const std::vector<short> back = c.ffmpeg ? FfmpegPlain16(out) : SoxRaw16(out);
    ASSERT_EQ(back.size(), ref.size());
    if (std::string(c.out) != "a.ogg") {
      EXPECT_EQ(back, ref);
      continue;
    }
    double signal = 0, noise = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
      signal += double(ref[i]) * ref[i];
      noise += double(back[i] - ref[i]) * (back[i] - ref[i]);
    }
    EXPECT_GT(10 * std::log10(signal / noise), 30.0);  // Vorbis at its default quality
  }
}

TEST_F(Formats, OutKeepsTheInputsSampleFormatAndTags) {
  // A 24-bit FLAC with comments, a float wave file, a Broadcast Wave file.
  const std::string flac = dir.File("side-a.flac"), f32 = dir.File("f32.wav"), bwf = dir.File("bwf.wav");
  Shell("ffmpeg -loglevel error -i " + ShellQuote(src()) +
        " -c:a flac -sample_fmt s32 -metadata title='Side A' " + "-metadata artist='The Band' " +
        ShellQuote(flac));
  Sox(ShellQuote(src()) + " -e floating-point -b 32 " + ShellQuote(f32));
  Shell("ffmpeg -loglevel error -i " + ShellQuote(ref16()) +
        " -write_bext 1 -metadata originator='Archive A' " +
        "-metadata description='Side A transfer' -metadata title=T " + ShellQuote(bwf));
  const struct {
    std::string in;
    const char* out;
    const char* sampleFormat;  // ffprobe's
    std::vector<std::string> tags;
  } cases[] = {
      {flac, "clean.flac", "bits_per_raw_sample=24", {"TAG:title=Side A", "TAG:artist=The Band"}},
      {flac, "clean.aiff", "bits_per_raw_sample=24", {}},
      {f32, "clean.wav", "sample_fmt=flt", {}},
      {f32, "clean24.flac", "bits_per_raw_sample=24", {}},  // FLAC holds no float: its widest
      {bwf,
       "clean-bwf.wav",
       "sample_fmt=s16",
       {"TAG:encoded_by=Archive A", "TAG:comment=Side A transfer", "TAG:title=T"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    const std::string out = dir.File(c.out);
    const CommandResult r = Host("render declick " + ShellQuote(c.in) + " " + ShellQuote(out));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::string probe =
        Shell("ffprobe -loglevel error -show_entries stream=sample_fmt,bits_per_raw_sample:" +
              std::string("format_tags ") + ShellQuote(out));
    EXPECT_NE(probe.find(c.sampleFormat), std::string::npos) << probe;
    for (const std::string& t : c.tags) EXPECT_NE(probe.find(t), std::string::npos) << t << "\n" << probe;
  }
  // The render says what it did in one sentence.
  const CommandResult said =
      Host("render declick " + ShellQuote(flac) + " " + ShellQuote(dir.File("x.flac")));
  EXPECT_NE(said.output.find("side-a.flac (FLAC, 24-bit) is processed at 16 bits with TPDF dither; " +
                             dir.File("x.flac") + " is written as FLAC, 24-bit with the input's tags"),
            std::string::npos)
      << said.output;
  const CommandResult info = Host("info " + ShellQuote(flac));
  EXPECT_NE(
      info.output.find("Format      : FLAC, 24-bit, which a render processes at 16 bits with TPDF dither"),
      std::string::npos)
      << info.output;
  EXPECT_NE(info.output.find("Tags        : title=Side A, artist=The Band"), std::string::npos)
      << info.output;
}

// Standard input and output: the same audio as the file render, a wave
// stream a pipe's reader takes; a reader that goes away ends it quietly.
TEST_F(Formats, PipesGiveTheFileRendersAudio) {
  const std::string in = ShellQuote(ref16()), file = dir.File("file.wav"), piped = dir.File("piped.wav");
  ASSERT_EQ(Host("render declick " + in + " " + ShellQuote(file) + " -q").exitCode, 0);
  Shell("cat " + in + " | " + ShellQuote(kHost) + " render declick - - -q > " + ShellQuote(piped));
  EXPECT_EQ(ReadBytes(piped), ReadBytes(file));
  // SoX into zarnsp into ffmpeg, 24 bits all the way, as the FLAC render.
  const std::string flac = dir.File("in.flac"), viaPipes = dir.File("pipes.flac"),
                    direct = dir.File("direct.flac");
  Sox(ShellQuote(src()) + " " + ShellQuote(flac));
  Shell("sox " + ShellQuote(flac) + " -t wav - | " + ShellQuote(kHost) +
        " render - - equalizer band6=3 + declick -q" +
        " | ffmpeg -loglevel error -f wav -i - -c:a flac -sample_fmt s32 " + ShellQuote(viaPipes));
  ASSERT_EQ(Host("render " + ShellQuote(flac) + " " + ShellQuote(direct) + " equalizer band6=3 + declick -q")
                .exitCode,
            0);
  EXPECT_EQ(Trimmed(Shell("soxi -b " + ShellQuote(viaPipes))), "24");
  EXPECT_EQ(SoxRaw16(viaPipes), SoxRaw16(direct));
  // `info -` reads standard input.
  EXPECT_NE(Shell("cat " + ShellQuote(flac) + " | " + ShellQuote(kHost) + " info -").find("FLAC, 24-bit"),
            std::string::npos);

  const CommandResult closed =
      RunCommand("bash -c " + ShellQuote("set -o pipefail; " + ShellQuote(kHost) + " render declick " + in +
                                         " - -q | head -c 100 > /dev/null"));
  EXPECT_EQ(closed.exitCode, 3);
  EXPECT_EQ(closed.output, "");
}

TEST_F(Formats, RefusalsSayWhyAndWriteNothing) {
  const std::string six = dir.File("six.wav");
  Sox("-n -r 44100 -c 6 " + ShellQuote(six) + " synth 0.1 sine 300");
  const struct {
    std::string args;
    int exitCode;
    std::string says;
    const char* out;
  } cases[] = {
      {"render passthrough " + ShellQuote(six) + " " + ShellQuote(dir.File("o1.wav")), 3,
       "6 channels; zarnsp processes mono and stereo: split the channels first, e.g. `sox " + six +
           " front.wav remix 1 2`",
       "o1.wav"},
      {"render passthrough " + ShellQuote(ref16()) + " " + ShellQuote(dir.File("o2.mp3")), 2,
       "zarnsp writes wav, flac, ogg, aiff (also rf64, w64), not .mp3", "o2.mp3"},
      {"render passthrough " + ShellQuote(ref16()) + " " + ShellQuote(dir.File("o3.ogg")) + " --bits 24", 2,
       "--bits 24: an Ogg Vorbis file has no sample width", "o3.ogg"},
      {"render passthrough " + ShellQuote(ref16()) + " " + ShellQuote(dir.File("o4.flac")) + " --bits 32", 2,
       "--bits 32: FLAC holds 8, 16 or 24", "o4.flac"},
      {"render passthrough " + ShellQuote(ref16()) + " " + ShellQuote(dir.File("o5.wav")) + " --format mp3",
       2, "--format mp3: expected one of wav, flac", "o5.wav"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const CommandResult r = Host(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    EXPECT_FALSE(Exists(dir.File(c.out)));
  }
}

}  // namespace

// `zarnsp render`: outputs checked sample for sample against the processors'
// formulas computed here, on files made by SoX; exit codes and messages of
// bad usage and bad files; an existing output survives a failed run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/HostCommand.h"
#include "support/TestSupport.h"
#include "support/WaveFixture.h"

using namespace testsupport;

namespace {

// A 16-bit wave file with exactly these samples, made by SoX from raw data.
void MakeWave(const std::string& path, const std::vector<short>& samples, int channels, int rate,
              const std::string& soxOut = "-b 16") {
  TempDir tmp;
  std::vector<unsigned char> bytes;
  for (short s : samples) {
    bytes.push_back(static_cast<unsigned char>(s & 0xFF));
    bytes.push_back(static_cast<unsigned char>((s >> 8) & 0xFF));
  }
  WriteBytes(tmp.File("in.raw"), bytes);
  const CommandResult r =
      RunCommand("sox -t raw -r " + std::to_string(rate) + " -e signed -b 16 -c " + std::to_string(channels) +
                 " " + ShellQuote(tmp.File("in.raw")) + " " + soxOut + " " + ShellQuote(path));
  ASSERT_EQ(r.exitCode, 0) << r.output;
}

std::vector<short> Tone(int frames, int channels, double amplitude) {
  std::vector<short> s(static_cast<size_t>(frames) * channels);
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      s[static_cast<size_t>(i) * channels + c] =
          static_cast<short>(std::lround(amplitude * std::sin(0.031 * (i + 1) * (c + 1)) + (c ? -7 : 3)));
  return s;
}

class RenderTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string In() const { return dir.File("in.wav"); }
  std::string Out() const { return dir.File("out.wav"); }
};

TEST_F(RenderTest, PassthroughCopiesEverySample) {
  const std::vector<short> in = Tone(10007, 2, 20000);
  MakeWave(In(), in, 2, 22050);
  const CommandResult r =
      Host("render passthrough " + ShellQuote(In()) + " " + ShellQuote(Out()) + " --quiet");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(SoxRaw16(Out()), in);
  EXPECT_EQ(RunCommand("soxi -r " + ShellQuote(Out())).output, "22050\n");
}

// Fade: a frame t before the fade-in end is scaled by t / end, after the
// fade-out start by 1 − (t − start) / (L − start), the later rule winning,
// and truncated toward zero. An 8-bit file is faded widened to 16 bits and
// written back as 8 bits (the low byte dropped, rounding toward minus infinity).
std::vector<short> ExpectedFade(const std::vector<short>& in, int channels, int rate, double fadeIn,
                                double fadeOut, bool eightBit) {
  const auto frames = static_cast<std::int64_t>(in.size() / channels);
  const auto inEnd = static_cast<std::int64_t>(rate * fadeIn);
  const auto outStart = static_cast<std::int64_t>(frames - rate * fadeOut);
  std::vector<short> out(in.size());
  for (std::int64_t t = 0; t < frames; ++t)
    for (int c = 0; c < channels; ++c) {
      const size_t k = static_cast<size_t>(t * channels + c);
      double v = in[k];
      if (t < inEnd) v = std::trunc(in[k] * (static_cast<double>(t) / inEnd));
      if (t > outStart)
        v = std::trunc(in[k] * (1.0 - static_cast<double>(t - outStart) / (frames - outStart)));
      int sample = static_cast<int>(v);
      if (eightBit) sample = (sample >> 8) * 256;
      out[k] = static_cast<short>(sample);
    }
  return out;
}

TEST_F(RenderTest, FadeFollowsTheFormula) {
  const struct {
    const char* name;
    int channels, rate, frames;
    double fadeIn, fadeOut;
    bool eightBit;
  } cases[] = {
      {"stereo 16-bit", 2, 44100, 88200, 1.0, 1.0, false},
      {"mono 8-bit, overlapping fades", 1, 8000, 12000, 1.0, 1.2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MakeWave(In(), Tone(c.frames, c.channels, 30000), c.channels, c.rate,
             c.eightBit ? "-b 8 -e unsigned" : "-b 16");
    const std::vector<short> in = SoxRaw16(In());
    const CommandResult r =
        Host("render fade " + ShellQuote(In()) + " " + ShellQuote(Out()) +
             " fade-in=" + std::to_string(c.fadeIn) + " fade-out=" + std::to_string(c.fadeOut) + " --quiet");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::vector<short> out = SoxRaw16(Out());
    ASSERT_EQ(out.size(), in.size());
    EXPECT_EQ(out, ExpectedFade(in, c.channels, c.rate, c.fadeIn, c.fadeOut, c.eightBit));
    EXPECT_EQ(RunCommand("soxi -b " + ShellQuote(Out())).output, c.eightBit ? "8\n" : "16\n");
    if (!c.eightBit) {
      EXPECT_EQ(out[0], 0);                                                            // frame 0 is silent
      EXPECT_EQ(out[2 * 22050], static_cast<short>(std::trunc(in[2 * 22050] * 0.5)));  // half amplitude
    }
  }
}

TEST_F(RenderTest, NormalizeScalesByLevelOverPeakAndSaturates) {
  const std::vector<short> in = {1000, -1000, 16384, -16384, 12345, -3, 0, 7};
  MakeWave(In(), in, 1, 44100);
  const struct {
    const char* args;
    double factor;
  } cases[] = {
      {"level=1", 2.0},             // measured peak 16384
      {"level=0.5", 1.0},           // unchanged
      {"level=1 peak=32768", 1.0},  // a given peak is used as it is
      {"level=0.25 peak=8192", 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const CommandResult r =
        Host("render normalize " + ShellQuote(In()) + " " + ShellQuote(Out()) + " " + c.args + " --quiet");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::vector<short> expected;
    for (short s : in)
      expected.push_back(static_cast<short>(std::clamp(std::trunc(s * c.factor), -32768.0, 32767.0)));
    EXPECT_EQ(SoxRaw16(Out()), expected);
  }
}

TEST_F(RenderTest, StoredSettingsAreReused) {
  MakeWave(In(), Tone(20000, 1, 10000), 1, 8000);
  const std::string settings = dir.File("fade.zsp");
  ASSERT_EQ(Host("render fade " + ShellQuote(In()) + " " + ShellQuote(dir.File("a.wav")) +
                 " fade-in=0.25 fade-out=0.5 --quiet --save-params " + ShellQuote(settings))
                .exitCode,
            0);
  ASSERT_EQ(Host("render fade " + ShellQuote(In()) + " " + ShellQuote(dir.File("b.wav")) +
                 " --quiet --params " + ShellQuote(settings))
                .exitCode,
            0);
  EXPECT_EQ(SoxRaw16(dir.File("a.wav")), SoxRaw16(dir.File("b.wav")));
  // Settings of another processor are refused before any work.
  const CommandResult r = Host("render normalize " + ShellQuote(In()) + " " + ShellQuote(Out()) +
                               " --params " + ShellQuote(settings));
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.output.find("fade.zsp"), std::string::npos) << r.output;
}

TEST_F(RenderTest, RefusalsGiveTheDocumentedCodesAndLeaveTheOutputAlone) {
  MakeWave(In(), Tone(1000, 1, 1000), 1, 8000);
  WriteBytes(dir.File("garbage.wav"), std::vector<unsigned char>(300, 0x5A));
  // A header that claims the largest rate its field holds, over 8 frames.
  WriteBytes(dir.File("rate.wav"), Riff({Fmt(1, 1, 4294967295u, 16), Chunk("data", Bytes(16, 0))}));
  // Stored equalizer settings with band6 at +100 dB: the record is a size
  // tag, the band count and ten 32-bit band values (negated dB).
  ASSERT_EQ(Host("render equalizer " + ShellQuote(In()) + " " + ShellQuote(dir.File("eq.wav")) +
                 " --quiet --save-params " + ShellQuote(dir.File("eq.zsp")))
                .exitCode,
            0);
  Bytes settings = ReadBytes(dir.File("eq.zsp"));
  ASSERT_GE(settings.size(), 0x20u);
  for (int k = 0; k < 4; ++k) settings[0x1c + k] = static_cast<unsigned char>((-100 >> (8 * k)) & 0xFF);
  WriteBytes(dir.File("eq.zsp"), settings);
  std::remove(dir.File("eq.wav").c_str());
  WriteBytes(Out(), {'k', 'e', 'e', 'p'});
  const std::string in = ShellQuote(In()), out = ShellQuote(Out());
  const struct {
    std::string args;
    int code;
    std::string says;
  } cases[] = {
      {"render", 2, "expected PROC IN OUT"},
      {"render fade " + in, 2, "expected PROC IN OUT"},
      {"render echo " + in + " " + out, 2, "passthrough, fade, normalize"},
      {"render fade " + in + " " + out + " speed=2", 2, "fade-in, fade-out"},
      {"render fade " + in + " " + out + " fade-in=-1", 2, "out of range 0..86400"},
      {"render fade " + in + " " + out + " fade-in=abc", 2, "fade-in=abc: expected seconds"},
      {"render normalize " + in + " " + out + " peak=1.5", 2, "peak=1.5"},
      {"render fade " + in + " " + out + " --frobnicate", 2, "unknown option"},
      {"render fade " + ShellQuote(dir.File("missing.wav")) + " " + out, 3, "missing.wav"},
      {"render fade " + ShellQuote(dir.File("garbage.wav")) + " " + out, 3, "garbage.wav"},
      {"render fade " + in + " " + ShellQuote(dir.File("no/such/dir/out.wav")), 3, "no/such/dir"},
      {"render fade " + in + " " + out + " --params " + ShellQuote(dir.File("none.zsp")), 3, "none.zsp"},
      {"render equalizer " + in + " " + out + " --params " + ShellQuote(dir.File("eq.zsp")), 2,
       "band6=100: out of range -15..15"},
      {"render equalizer " + in + " " + out + " band6", 2, "band6: expected name=value"},
      {"render fade " + in + " " + out + " fade-in=1 fade-in=2", 2, "fade-in is given twice"},
      {"render fade " + in + " " + out + " fade-in=0x10", 2, "fade-in=0x10: expected seconds"},
      {"render fade " + in + " " + out + " 'fade-in= 1'", 2, "expected seconds"},
      {"render normalize " + in + " " + out + " peak=0", 2, "peak=0"},
      {"render equalizer " + ShellQuote(dir.File("rate.wav")) + " " + out, 3, "rate.wav"},
      {"render fade " + in + " " + ShellQuote(dir.Path()), 3, "is a directory"},
      // A terminal escape in a name is shown, not sent to the terminal.
      {"render fade " + ShellQuote(dir.File("a\x1b[31mb.wav")) + " " + out, 3, "a\\x1B[31mb.wav"},
  };
  std::vector<std::remove_const_t<std::remove_reference_t<decltype(cases[0])>>> all(std::begin(cases),
                                                                                    std::end(cases));
  // Only where /dev/full is the device: a missing one would be created by a
  // render running as root.
  struct stat full {};
  if (stat("/dev/full", &full) == 0 && S_ISCHR(full.st_mode))
    all.push_back({"render fade " + in + " /dev/full --quiet", 3, "No space left on device"});
  for (const auto& c : all) {
    SCOPED_TRACE(c.args);
    const CommandResult r = Host(c.args);
    EXPECT_EQ(r.exitCode, c.code) << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find('\x1b'), std::string::npos) << r.output;
    EXPECT_EQ(ReadBytes(Out()), (std::vector<unsigned char>{'k', 'e', 'e', 'p'}));
  }
  // Nothing but the files made here is left in the folder.
  std::vector<std::string> names = dir.List();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"eq.zsp", "garbage.wav", "in.wav", "out.wav", "rate.wav"}));
}

// A stored record is checked whole when it is loaded: a field the table
// does not show, or a value the table's view rounds into its range, is
// refused there with one clear message, and the top of every published
// range is taken. What passes runs.
TEST_F(RenderTest, StoredRecordsThatPassValidationRun) {
  MakeWave(In(), Tone(8820, 2, 8000), 2, 44100);
  const std::string in = ShellQuote(In()), out = ShellQuote(Out());
  auto saved = [&](const std::string& proc) {
    const std::string path = dir.File(proc + ".zsp");
    const CommandResult r = Host("render " + proc + " " + in + " " + out + " --quiet --save-params " + path);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return ReadBytes(path);
  };
  // devocal: tag 48, then the attenuation as a float (-1e-9 shows as 0 %).
  Bytes devocal = saved("devocal");
  const float tiny = -1e-9f;
  std::memcpy(&devocal[4], &tiny, 4);
  WriteBytes(dir.File("devocal.zsp"), devocal);
  // declick: tag 56, then valid, speechMode, useRange (16 bits each).
  Bytes declick = saved("declick");
  declick[8] = 1;
  WriteBytes(dir.File("declick.zsp"), declick);
  const struct {
    std::string args;
    int code;
    const char* says;
  } cases[] = {
      {"render devocal " + in + " " + out + " --params " + dir.File("devocal.zsp"), 2, "attenuation -1e-09"},
      {"render " + in + " " + out + " devocal --params " + dir.File("devocal.zsp"), 2, "attenuation -1e-09"},
      {"render declick " + in + " " + out + " --params " + dir.File("declick.zsp"), 2, "useRange"},
      {"render dehiss " + in + " " + out + " noise=5.7", 0, ""},
      {"render dehiss " + in + " " + out + " gain=10", 0, ""},
      {"render dehiss " + in + " " + out + " reduction=1", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const CommandResult r = Host(c.args + " --quiet");
    EXPECT_EQ(r.exitCode, c.code) << r.output;
    if (c.code == 0) {
      EXPECT_EQ(ReadWave(Out()).Frames(), 8820) << r.output;
      continue;
    }
    const size_t at = r.output.find(c.says);
    EXPECT_NE(at, std::string::npos) << r.output;
    EXPECT_EQ(r.output.find(c.says, at + 1), std::string::npos) << "said twice:\n" << r.output;
  }
}

// Limits said in the user's terms: the cutoff in Hz for this rate, and a
// dehiss stretch the engine cannot analyse refused before any work (not the
// engine's "too little material ... (see above)" after it).
TEST_F(RenderTest, RefusalsSayTheLimitInTheUsersTerms) {
  MakeWave(In(), Tone(16000, 1, 8000), 1, 8000);
  const struct {
    const char* args;
    const char* says;
  } cases[] = {
      {"declick IN OUT split=1 cutoff=5000", "cutoff=5000: must be below 4000 Hz, half the input's rate (8000 Hz)"},
      {"dehiss IN OUT rule=smooth select=0f-100f", "'0f-100f' is too short to analyse so near the start of the input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    std::string args = c.args;
    args.replace(args.find("IN"), 2, ShellQuote(In()));
    args.replace(args.find("OUT"), 3, ShellQuote(Out()));
    const CommandResult r = Host("render " + args + " --quiet");
    EXPECT_EQ(r.exitCode, 2) << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("see above"), std::string::npos) << r.output;
  }
}

// OUT that is not a new plain file: a FIFO and a link are written through and
// stay what they are, an existing file keeps its permission bits, and a name
// as long as the system allows gets a temporary name that fits.
// A file cut short is rendered as far as it goes, and says so as a warning.
TEST_F(RenderTest, ATruncatedInputIsReadWithAWarning) {
  MakeWave(In(), Tone(500, 1, 9000.0), 1, 8000);
  ASSERT_EQ(truncate(In().c_str(), 44 + 2 * 300), 0);
  const CommandResult r = Host("render passthrough " + In() + " " + Out());
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("zarnsp: warning: " + In() + ": the data chunk declares 1000 bytes"),
            std::string::npos)
      << r.output;
  EXPECT_EQ(ReadWave(Out()).Frames(), 300) << r.output;
}

TEST_F(RenderTest, OutputsThatAreNotNewPlainFiles) {
  MakeWave(In(), Tone(4000, 2, 8000), 2, 8000);
  const std::string in = ShellQuote(In());
  ASSERT_EQ(Host("render passthrough " + in + " " + ShellQuote(dir.File("ref.wav")) + " --quiet").exitCode,
            0);
  const Bytes ref = ReadBytes(dir.File("ref.wav"));

  const std::string fifo = dir.File("fifo.wav");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  // The render opens the FIFO once cat reads it, so the order is fixed.
  // Opening it read-write afterwards never blocks and ends a cat still
  // waiting for a writer, should the render fail.
  CommandResult r = RunCommand("cat " + ShellQuote(fifo) + " > " + ShellQuote(dir.File("got.wav")) + " & " +
                               ShellQuote(kHost) + " render passthrough " + in + " " + ShellQuote(fifo) +
                               " --quiet; code=$?; : 3<> " + ShellQuote(fifo) + "; wait; exit $code");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(ReadBytes(dir.File("got.wav")), ref);
  struct stat st {};
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  WriteBytes(dir.File("private.wav"), {'o', 'l', 'd'});
  ASSERT_EQ(chmod(dir.File("private.wav").c_str(), 0600), 0);
  ASSERT_EQ(symlink("private.wav", dir.File("link.wav").c_str()), 0);
  r = Host("render passthrough " + in + " " + ShellQuote(dir.File("link.wav")) + " --quiet");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  ASSERT_EQ(lstat(dir.File("link.wav").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(dir.File("private.wav").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(ReadBytes(dir.File("private.wav")), ref);

  const std::string longName = std::string(251, 'n') + ".wav";  // 255 bytes
  r = Host("render passthrough " + in + " " + ShellQuote(dir.File(longName)) + " --quiet");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(ReadBytes(dir.File(longName)), ref);

  std::vector<std::string> names = dir.List();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"fifo.wav", "got.wav", "in.wav", "link.wav", longName,
                                             "private.wav", "ref.wav"}));
}

TEST_F(RenderTest, EqualizerBoostsItsBandOnly) {
  // band6 covers the octave around 1 kHz; 250 Hz lies two bands below.
  for (const auto& [freq, gainDb] : {std::pair{1000, 6.0}, std::pair{250, 0.0}}) {
    SCOPED_TRACE(freq);
    std::vector<short> in(44100 * 2);
    for (size_t i = 0; i < in.size(); ++i)
      in[i] = static_cast<short>(std::lround(8000 * std::sin(2 * M_PI * freq * i / 44100.0)));
    MakeWave(In(), in, 1, 44100);
    const CommandResult r =
        Host("render equalizer " + ShellQuote(In()) + " " + ShellQuote(Out()) + " band6=6 --quiet");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::vector<short> out = SoxRaw16(Out());
    ASSERT_EQ(out.size(), in.size());
    double sumIn = 0, sumOut = 0;
    for (size_t i = 4410; i < in.size() - 4410; ++i)
      sumIn += double(in[i]) * in[i], sumOut += double(out[i]) * out[i];
    EXPECT_NEAR(10 * std::log10(sumOut / sumIn), gainDb, 0.5);
  }
}

// OUT is a FIFO that nobody opens, so the render cannot end before the
// signal arrives, however fast the machine; the first progress line shows
// that the signal handlers are in place. The temporary file goes to $TMPDIR,
// here the test's folder, so "nothing left behind" covers it.
TEST_F(RenderTest, CancelSignalsLeaveNothingBehind) {
  MakeWave(In(), Tone(44100, 2, 8000), 2, 44100);
  const struct {
    int signo;
    int exitCode;
  } cases[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};
  for (const auto& c : cases) {
    SCOPED_TRACE(strsignal(c.signo));
    ASSERT_EQ(mkfifo(Out().c_str(), 0644), 0);
    RunningCommand host("env TMPDIR=" + ShellQuote(dir.Path()) + " " + ShellQuote(kHost) +
                        " render equalizer " + ShellQuote(In()) + " " + ShellQuote(Out()) +
                        " band3=6 linear-phase=1");
    // The temporary file is made once the cancel handler is in place; a
    // progress line is not a sure sign, as a short render may reach the
    // FIFO (where it waits for a reader) before printing one.
    auto tempMade = [&] {
      for (const std::string& name : dir.List())
        if (name.rfind(".render.zarnsp-", 0) == 0) return true;
      return false;
    };
    for (int ms = 0; !tempMade(); ++ms) {
      ASSERT_LT(ms, 60000) << "no temporary file appeared";
      usleep(1000);
    }
    host.Signal(c.signo);
    const CommandResult r = host.Finish();
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    EXPECT_NE(r.output.find("cancelled"), std::string::npos) << r.output;
    struct stat st {};
    ASSERT_EQ(lstat(Out().c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    std::vector<std::string> names = dir.List();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"in.wav", "out.wav"}));
    unlink(Out().c_str());
  }
}

// One table form for the record's parameters and the host's options: name,
// unit, default, range, meaning; the record's fields only with --fields.
TEST(HostCommands, ListShowsEveryProcessorWithItsParameters) {
  const CommandResult r = Host("list");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const struct {
    const char* name;
    const char* row;
  } rows[] = {
      {"fade-in", "fade-in        s     5         0..86400       seconds of fade-in"},
      {"level", "level          -     1         0..1           target peak"},
      {"peak", "peak           -     measured  1..32768       the input's peak"},
      {"band6", "band6          dB    0         -15..15        gain of the band around 1 kHz"},
      {"linear-phase", "linear-phase   -     0         0|1"},
      {"preset", "preset         -     none      a preset name"},
      // A unit wider than the usual column widens it for its table.
      {"dehiss", "name           unit    default    range            meaning"},
      {"frame", "frame          samples 1024       128..2048        analysis frame"},  // the host's start
  };
  for (const auto& row : rows)
    EXPECT_NE(r.output.find(row.row), std::string::npos) << row.name << "\n" << r.output;
  EXPECT_EQ(r.output.find("m_nBandValues"), std::string::npos);
  const CommandResult f = Host("list --fields");
  ASSERT_EQ(f.exitCode, 0) << f.output;
  EXPECT_NE(f.output.find("band6          integer  m_nBandValues[5] (negated)"), std::string::npos)
      << f.output;
  EXPECT_NE(f.output.find("m_dFadeIn"), std::string::npos) << f.output;
}

// `zarnsp list | head -1`: a reader that has gone ends the command as it
// ends other tools, by SIGPIPE and without a word.
TEST(HostCommands, AClosedPipeEndsTheCommandQuietly) {
  TempDir tmp;
  const std::string err = tmp.File("err");
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(e, STDERR_FILENO);
    execl(kHost.c_str(), kHost.c_str(), "list", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
  EXPECT_TRUE(ReadBytes(err).empty()) << std::string(ReadBytes(err).begin(), ReadBytes(err).end());
}

TEST(HostCommands, HelpVersionAndTopLevelUsage) {
  const CommandResult help = Host("help equalizer");
  ASSERT_EQ(help.exitCode, 0) << help.output;
  for (const char* s : {"zarnsp render equalizer IN OUT", "band6          dB", "preset",
                        "examples:", "zarnsp render equalizer in.wav out.wav band6=3 band9=-4"})
    EXPECT_NE(help.output.find(s), std::string::npos) << s << "\n" << help.output;
  // An entry without examples of its own gets two from its table.
  const CommandResult pass = Host("help passthrough");
  ASSERT_EQ(pass.exitCode, 0) << pass.output;
  EXPECT_NE(pass.output.find("(no parameters)"), std::string::npos) << pass.output;
  EXPECT_EQ(Host("help nothing").exitCode, 2);

  const CommandResult version = Host("--version");
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.output.rfind("zarnsp ", 0), 0u) << version.output;
  const CommandResult top = Host("--help");
  for (const char* s : {"--params FILE", "--save-params FILE", "--quiet", "help PROC", "--version"})
    EXPECT_NE(top.output.find(s), std::string::npos) << s << "\n" << top.output;
}

TEST(HostCommands, DemoRunsFromScratchAndReports) {
  TempDir tmp;
  const CommandResult r = RunCommand("TMPDIR=" + ShellQuote(tmp.Path()) + " " + ShellQuote(kHost) + " demo");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  for (const char* s : {"recording.wav", "fade.wav", "normalize.wav", "equalizer.wav", "declick.wav",
                        "dehiss.wav", "files are in"})
    EXPECT_NE(r.output.find(s), std::string::npos) << s << "\n" << r.output;
}

}  // namespace

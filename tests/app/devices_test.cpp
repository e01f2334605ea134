// The sound-card commands end to end through ALSA's file and infile devices
// (no card needed): play writes a file's samples, record records a raw file's
// frames exactly, preview and monitor pass a processor's output on, the keys
// of preview through a pseudo-terminal; exit codes and messages of devices
// that cannot be opened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/HostCommand.h"
#include "support/TestSupport.h"

using namespace testsupport;

namespace {

// A 2-channel 44.1 kHz tone as a wave file (by SoX) and the same frames raw.
struct Tone {
  TempDir dir;
  // Both paths are built from dir, so dir has to stay declared before them: members are
  // initialised in the order of their declaration.
  std::string wav = dir.File("tone.wav"), raw = dir.File("tone.raw");
  // The default 1.5 s is 66150 frames of 4 bytes, 264600 bytes raw. The checks are EXPECT because
  // ASSERT returns from its function, which a constructor does not allow; a failed SoX run marks
  // the test failed and the test goes on.
  Tone(double seconds = 1.5, const char* bits = "16") {
    const std::string s = std::to_string(seconds);
    // Each channel gets its own frequency, so swapped or merged channels change the bytes the
    // tests compare.
    EXPECT_EQ(RunCommand("sox -n -r 44100 -c 2 -b " + std::string(bits) + " " + ShellQuote(wav) + " synth " +
                         s + " sine 440 sine 620 gain -3")
                  .exitCode,
              0);
    // The raw file is converted from the wave file and not synthesised a second time, so both hold
    // the same frames.
    EXPECT_EQ(RunCommand("sox " + ShellQuote(wav) + " -t raw " + ShellQuote(raw)).exitCode, 0);
  }
  std::vector<unsigned char> Raw() const { return ReadBytes(raw); }
};

// Decodes a wave file to its bare sample bytes, so that a recording can be compared with raw data
// whatever its header holds.
std::vector<unsigned char> RawOf(const std::string& wav) {
  TempDir d;
  EXPECT_EQ(RunCommand("sox " + ShellQuote(wav) + " -t raw " + ShellQuote(d.File("x.raw"))).exitCode, 0);
  return ReadBytes(d.File("x.raw"));
}

bool Prefix(const std::vector<unsigned char>& whole, const std::vector<unsigned char>& part,
            size_t from = 0) {
  // The size is tested first: it keeps begin() + from and the compared stretch inside whole. Bytes
  // of whole beyond the part are ignored.
  return whole.size() >= from + part.size() && std::equal(part.begin(), part.end(), whole.begin() + from);
}

}  // namespace

TEST(HostPlay, WritesTheFileOrItsRangeSampleForSample) {
  Tone t;
  const std::string out = t.dir.File("out.raw");
  CommandResult r = Host("play " + ShellQuote(t.wav) + " --quiet device=file:" + ShellQuote(out));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // The file device stores the samples without a header, so its file is compared directly with the
  // raw tone.
  EXPECT_EQ(ReadBytes(out), t.Raw());
  // At 44100 Hz the range 0.5 to 1 s is frames 22050 to 44100, bytes 88200 to 176400 of the raw
  // tone. The device writes to the same path as before, so the equality also needs the first run's
  // bytes to be gone. Without --quiet the progress is printed, which the last check reads.
  r = Host("play " + ShellQuote(t.wav) + " start=0.5 end=1 device=file:" + ShellQuote(out));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // Raw() returns a new vector on each call, so the two iterators of the range must come from one
  // named copy.
  const auto all = t.Raw();
  EXPECT_EQ(ReadBytes(out), std::vector<unsigned char>(all.begin() + 22050 * 4, all.begin() + 44100 * 4));
  EXPECT_NE(r.output.find("play: 100%"), std::string::npos) << r.output;
}

TEST(HostPlay, RefusalsExitWithTheirCodes) {
  Tone t;
  struct Case {
    std::string args;
    int code;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"play " + ShellQuote(t.wav) + " device=hw:97", 3, "hw:97"},
      {"play " + ShellQuote(t.dir.File("missing.wav")) + " device=null", 3, "missing.wav"},
      {"play " + ShellQuote(t.wav) + " start=2 device=null", 2, "empty"},
      {"play " + ShellQuote(t.wav) + " speed=2", 2, "speed"},
      {"play " + ShellQuote(t.wav) + " device=57", 2, "no playback device 57"},
      {"record " + ShellQuote(t.dir.File("r.wav")) + " seconds=1 device=hw:97", 3, "hw:97"},
      {"record " + ShellQuote(t.dir.File("r.wav")) + " bits=12", 2, "8 or 16"},
      {"preview equalizer " + ShellQuote(t.wav) + " device=hw:97", 3, "hw:97"},
      {"preview equalizer " + ShellQuote(t.wav) + " band6=99 device=null", 2, "band6"},
      {"monitor equalizer capture=hw:97 device=null", 3, "hw:97"},
      // What only a render takes says so, instead of failing on a stream's
      // missing length or format.
      {"monitor fade device=null capture=virtual seconds=1", 2, "fade works only on a file"},
      {"monitor normalize device=null capture=virtual seconds=1", 2, "normalize works only on a file"},
      {"monitor resample rate=8000 device=null capture=virtual seconds=1", 2,
       "resample works only in a render (`zarnsp render`)"},
      {"monitor dehiss select=0-1 device=null capture=virtual seconds=1", 2,
       "select= works only in a render"},
      {"preview dehiss " + ShellQuote(t.wav) + " select=0-1 device=null", 2,
       "select= works only in a render"},
      {"preview equalizer " + ShellQuote(t.wav) + " linear-phase=1 device=null", 2, "works only in a render"},
      {"mixer save " + ShellQuote(t.dir.File("m.state")), 3, "no such mixer"},
  };
  for (const Case& c : cases) {
    const CommandResult r = Host(c.args);
    EXPECT_EQ(r.exitCode, c.code) << c.args << "\n" << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << c.args << "\n" << r.output;
  }
  EXPECT_FALSE(Exists(t.dir.File("r.wav")));  // a recording that never started leaves nothing
}

TEST(HostRecord, RecordsExactlyTheFramesOfTheDevice) {
  // The source lasts 2.5 s and the recording 2 s, so the length must come from seconds= and not
  // from the source running dry. No rate, channels or bits are given, so the 352800 bytes expected
  // below also fix the defaults at 44100 Hz, 2 channels and 16 bits.
  Tone t(2.5);
  const std::string out = t.dir.File("r.wav");
  CommandResult r = Host("record " + ShellQuote(out) + " seconds=2 device=infile:" + ShellQuote(t.raw));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const auto all = t.Raw();
  EXPECT_EQ(RawOf(out), std::vector<unsigned char>(all.begin(), all.begin() + 2 * 44100 * 4));
  // 8-bit mono at 8 kHz: the raw bytes are the frames.
  std::vector<unsigned char> bytes(12000);
  // 13 is odd, so the bytes run through all 256 values before they repeat (i = 20 gives 260,
  // stored as 4). A dropped or doubled frame therefore shifts the pattern and shows.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 13);
  WriteBytes(t.dir.File("in8.raw"), bytes);
  // The 12000 bytes are 1.5 s at 8000 one-byte frames a second, again more than is recorded. The
  // output path already holds the first recording, which has to be replaced.
  r = Host("record " + ShellQuote(out) + " --quiet seconds=1 rate=8000 channels=1 bits=8 device=infile:" +
           ShellQuote(t.dir.File("in8.raw")));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const auto wav = ReadBytes(out);
  // 44 bytes are the plain wave header, so a further chunk in the file would fail here. The check
  // must stop the test on failure, as the comparison below relies on 8000 bytes after the header.
  ASSERT_EQ(wav.size(), 44u + 8000);
  EXPECT_TRUE(std::equal(wav.begin() + 44, wav.end(), bytes.begin()));
}

// Ctrl-C once the command has shown that it runs (on the paced virtual
// device, which keeps real time): play stops with 130, record keeps what it
// recorded and ends normally.
TEST(HostSignals, CtrlCStopsPlayingAndEndsARecordingKeepingIt) {
  Tone t;
  const auto interrupted = [&](const std::string& args, const std::string& shown) {
    const std::string err = t.dir.File("err.txt");
    return RunCommand(ShellQuote(kHost) + " " + args + " 2>" + ShellQuote(err) + " & pid=$!; until grep -q " +
                      ShellQuote(shown) + " " + ShellQuote(err) +
                      " 2>/dev/null; do sleep 0.01; done; kill -INT $pid;" + " wait $pid; rc=$?; cat " +
                      ShellQuote(err) + "; exit $rc");
  };
  CommandResult r = interrupted("play " + ShellQuote(t.wav) + " loop=1 device=virtual", "play: 0%");
  EXPECT_EQ(r.exitCode, 130) << r.output;
  const std::string out = t.dir.File("r.wav");
  r = interrupted("record " + ShellQuote(out) + " rate=8000 channels=1 device=virtual", "Ctrl-C ends it");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("kept in"), std::string::npos) << r.output;
  const CommandResult info = RunCommand("soxi -r " + ShellQuote(out));
  EXPECT_EQ(info.exitCode, 0) << info.output;
  EXPECT_EQ(info.output, "8000\n");
}

// A recording of a set length that a signal cuts short is cancelled: the
// take is kept (a valid file of what was recorded) and the exit code says
// which signal, as for every other command.
TEST(HostSignals, ASignalBeforeSecondsEndsCancelsAndKeepsTheTake) {
  Tone t;
  const std::string out = t.dir.File("r.wav"), err = t.dir.File("err.txt");
  for (const auto& [signal, code] : {std::pair{"INT", 130}, std::pair{"TERM", 143}}) {
    SCOPED_TRACE(signal);
    const CommandResult r =
        RunCommand(ShellQuote(kHost) + " record " + ShellQuote(out) +
                   " seconds=60 rate=8000 channels=1 device=virtual 2>" + ShellQuote(err) +
                   " & pid=$!; until grep -q 'record: 0%' " + ShellQuote(err) +
                   " 2>/dev/null; do sleep 0.01; done; kill -" + signal + " $pid; wait $pid; rc=$?; cat " +
                   ShellQuote(err) + "; exit $rc");
    EXPECT_EQ(r.exitCode, code) << r.output;
    EXPECT_NE(r.output.find("cancelled; "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(" of 60.00 s kept in"), std::string::npos) << r.output;
    const CommandResult info = RunCommand("soxi -s " + ShellQuote(out));
    ASSERT_EQ(info.exitCode, 0) << info.output;
    EXPECT_LT(std::stoll(info.output), 60 * 8000);
  }
}

// A disk that fills (here the file size limit, its signal ignored, so the
// writes fail as on a full disk) ends the recording with exit 3, and what
// reached the file is kept as a valid wave file of those frames.
TEST(HostRecord, AFullDiskKeepsWhatWasRecordedAsAValidFile) {
  Tone t(2.0);
  const std::string out = t.dir.File("full.wav");
  const struct {
    const char* name;
    std::string args;
  } cases[] = {
      {"record", "record " + ShellQuote(out) + " seconds=2 --quiet device=infile:" + ShellQuote(t.raw)},
      {"monitor", "monitor passthrough " + ShellQuote(out) +
                      " seconds=2 --quiet device=null capture=infile:" + ShellQuote(t.raw)},
  };
  // 64 KiB: the 44-byte header and 16373 whole stereo frames.
  const size_t frames = (64 * 1024 - 44) / 4;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(out.c_str());
    const CommandResult r = RunCommand(
        "bash -c " + ShellQuote("trap '' XFSZ; ulimit -f 64; exec " + ShellQuote(kHost) + " " + c.args));
    EXPECT_EQ(r.exitCode, 3) << r.output;
    EXPECT_NE(r.output.find("(" + std::to_string(frames) + " frames)"), std::string::npos) << r.output;
    const auto all = t.Raw();
    EXPECT_EQ(RawOf(out), std::vector<unsigned char>(all.begin(), all.begin() + frames * 4));
    EXPECT_EQ(ReadBytes(out).size(), 44 + frames * 4);
  }
}

TEST(HostPreview, PlaysTheProcessorsOutputAndEndsAfterTheTail) {
  Tone t;
  const std::string out = t.dir.File("out.raw");
  CommandResult r =
      Host("preview passthrough " + ShellQuote(t.wav) + " --quiet device=file:" + ShellQuote(out));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(ReadBytes(out), t.Raw());
  // The equalizer with every band at 0 dB leaves the tone as it is (within
  // a unit of rounding); its whole length is heard.
  r = Host("preview equalizer " + ShellQuote(t.wav) + " --quiet band6=0 device=file:" + ShellQuote(out));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const auto got = ReadBytes(out), want = t.Raw();
  // Equal sizes let the loop index both vectors with one bound.
  ASSERT_EQ(got.size(), want.size());
  int worst = 0;
  // Joins two little-endian bytes to a sample; the cast to short restores the sign, as bytes 0x18
  // 0xFC give 64536 and then -1000. The bound i + 1 keeps the second byte inside the vector.
  for (size_t i = 0; i + 1 < got.size(); i += 2) {
    const int a = static_cast<short>(got[i] | got[i + 1] << 8),
              b = static_cast<short>(want[i] | want[i + 1] << 8);
    worst = std::max(worst, std::abs(a - b));
  }
  EXPECT_LE(worst, 2);
}

// Pitch keeps the input's length in a render only; live, it plays what it
// makes (before, the preview was held to a length of 0 frames and the
// monitor never ended).
TEST(HostPreview, PitchSoundsInPreviewAndMonitor) {
  Tone t(1.0);
  const std::string played = t.dir.File("played.raw"), out = t.dir.File("m.wav");
  CommandResult r =
      Host("preview pitch " + ShellQuote(t.wav) + " semitones=3 --quiet device=file:" + ShellQuote(played));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const auto rms = [](const std::vector<unsigned char>& raw) {
    double sum = 0;
    for (size_t i = 0; i + 1 < raw.size(); i += 2) {
      const double s = static_cast<short>(raw[i] | raw[i + 1] << 8);
      sum += s * s;
    }
    return raw.size() >= 2 ? std::sqrt(sum / static_cast<double>(raw.size() / 2)) : 0.0;
  };
  const auto got = ReadBytes(played);
  EXPECT_NEAR(static_cast<double>(got.size()), static_cast<double>(t.Raw().size()), 4410.0 * 4);
  EXPECT_GT(rms(got), 0.5 * rms(t.Raw()));
  r = Host("monitor pitch " + ShellQuote(out) +
           " semitones=-2 seconds=0.5 --quiet capture=infile:" + ShellQuote(t.raw) + " device=null");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const auto monitored = RawOf(out);
  EXPECT_EQ(monitored.size(), 22050u * 4);
  EXPECT_GT(rms(monitored), 0.3 * rms(t.Raw()));
}

// A processor with a delay line (declick's stereo pair) gets its tail zeros
// in a preview too: every frame of the range is heard, the same as a render.
TEST(HostPreview, HearsTheWholeRangeOfADelayedProcessor) {
  Tone t(1.0);
  const std::string played = t.dir.File("played.raw"), rendered = t.dir.File("r.wav");
  for (const char* range : {"", " start=0.25 end=0.75"}) {
    SCOPED_TRACE(range);
    CommandResult r = Host("preview declick " + ShellQuote(t.wav) + range +
                           " --quiet device=file:" + ShellQuote(played) + " --overwrite");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const size_t frames = *range ? 22050 : 44100;
    EXPECT_EQ(ReadBytes(played).size(), frames * 4);
    if (*range) continue;
    r = Host("render declick " + ShellQuote(t.wav) + " " + ShellQuote(rendered) + " --quiet");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(ReadBytes(played), RawOf(rendered));
  }
}

TEST(HostPreview, KeysOnATerminalChooseAndMoveParametersSwitchBypassAndQuit) {
  // A machine without pseudo-terminals (a chroot without /dev/pts) cannot run
  // this; it says so rather than failing for a reason outside the host.
  const int probe = posix_openpt(O_RDWR | O_NOCTTY);
  if (probe < 0) GTEST_SKIP() << "no pseudo-terminals here: " << std::strerror(errno);
  close(probe);
  Tone t;
  // A pseudo-terminal: wait for the hint; b, then b and Tab (band2, shown
  // without bypass), up (1 dB up: the bands are whole dB), Shift-Tab
  // (band1), minus (1 dB down); then q.
  const std::string script =
      "import os, pty, sys, time\n"
      "pid, fd = pty.fork()\n"
      "if pid == 0:\n"
      "    os.execv(sys.argv[1], sys.argv[1:])\n"
      "out = b''\n"
      "def wait_for(text):\n"
      "    global out\n"
      "    end = time.time() + 60\n"
      "    while text not in out and time.time() < end:\n"
      "        try:\n"
      "            chunk = os.read(fd, 4096)\n"
      "        except OSError:\n"
      "            return\n"
      "        if not chunk:\n"
      "            return\n"
      "        out += chunk\n"
      "wait_for(b'q stops')\n"
      "os.write(fd, b'b')\n"
      "wait_for(b'[bypass]')\n"
      "os.write(fd, b'b\\t')\n"
      "wait_for(b'band2 = 0 dB  (Tab')\n"
      "os.write(fd, b'\\x1b[A')\n"
      "wait_for(b'band2 = 1 dB')\n"
      "os.write(fd, b'\\x1b[Z')\n"
      "wait_for(b'band1 = 6 dB')\n"
      "os.write(fd, b'-')\n"
      "wait_for(b'band1 = 5 dB')\n"
      "os.write(fd, b'q')\n"
      "wait_for(b'\\0never')\n"
      "status = os.waitpid(pid, 0)[1]\n"
      "sys.stdout.write(out.decode(errors='replace'))\n"
      "sys.exit(os.WEXITSTATUS(status))\n";
  WriteBytes(t.dir.File("keys.py"), std::vector<unsigned char>(script.begin(), script.end()));
  const CommandResult r =
      RunCommand("/usr/bin/python3 " + ShellQuote(t.dir.File("keys.py")) + " " + ShellQuote(kHost) +
                 " preview equalizer " + ShellQuote(t.wav) + " band1=6 loop=1 device=null");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  size_t off = 0;
  for (const char* step :
       {"[bypass]", "band2 = 0 dB  (Tab", "band2 = 1 dB", "band1 = 6 dB", "band1 = 5 dB"}) {
    off = r.output.find(step, off);
    ASSERT_NE(off, std::string::npos) << step << "\n" << r.output;
  }
}

namespace {

// A preview or monitor run with a control FIFO: commands go in, the replies
// (standard output, merged with standard error) come back line by line.
class ControlledRun {
 public:
  ControlledRun(TempDir& dir, const std::string& args) : m_fifo(dir.File("control")) {
    unlink(m_fifo.c_str());  // an earlier run's
    EXPECT_EQ(mkfifo(m_fifo.c_str(), 0600), 0);
    m_run =
        std::make_unique<RunningCommand>(ShellQuote(kHost) + " " + args + " control=" + ShellQuote(m_fifo));
    // The host holds the FIFO open from its start on; this open waits for it.
    m_fd = open(m_fifo.c_str(), O_WRONLY | O_CLOEXEC);
    EXPECT_GE(m_fd, 0);
  }
  ~ControlledRun() {
    if (m_fd >= 0) close(m_fd);
  }
  // Sends a line and returns the first reply line that starts with one of
  // the words (other lines, progress and notes, are kept in Seen()).
  std::string Ask(const std::string& line, const std::vector<std::string>& replies) {
    const std::string l = line + "\n";
    EXPECT_EQ(write(m_fd, l.data(), l.size()), static_cast<ssize_t>(l.size()));
    std::string got;
    while (m_run->ReadLine(got)) {
      m_seen += got + "\n";
      for (const std::string& r : replies)
        if (got.rfind(r, 0) == 0) return got;
    }
    return "(the host ended)";
  }
  // The level reported, in dBFS (−inf as −999).
  double Level() {
    const std::string r = Ask("level", {"level "});
    return r == "level -inf" ? -999.0 : std::atof(r.c_str() + 6);
  }
  // Asks for the level until heard(level) holds (a minute at most); the
  // last level.
  template <class Heard>
  double WaitForLevel(Heard heard) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    double level = Level();
    while (!heard(level) && std::chrono::steady_clock::now() < end) {
      usleep(5000);
      level = Level();
    }
    return level;
  }
  CommandResult Finish() {
    close(m_fd);
    m_fd = -1;
    CommandResult r = m_run->Finish();
    r.output = m_seen + r.output;
    return r;
  }
  const std::string& Seen() const { return m_seen; }

 private:
  std::string m_fifo;
  std::unique_ptr<RunningCommand> m_run;
  int m_fd = -1;
  std::string m_seen;
};

}  // namespace

// A scripted preview on the virtual device (real time): the level heard
// falls by the master gain set through the control FIFO, bypass brings it
// back, and a change the processor cannot take while it runs (declick's
// split) starts a new one from where the play is; quit ends it with 0.
TEST(HostPreview, AScriptSetsParametersAndHearsThem) {
  Tone t(1.0);
  {
    ControlledRun run(t.dir, "preview equalizer " + ShellQuote(t.wav) + " loop=1 device=virtual");
    const double loud = run.WaitForLevel([](double l) { return l > -30.0; });  // the tone is heard
    ASSERT_GT(loud, -30.0) << run.Seen();
    EXPECT_EQ(run.Ask("get master band6", {"band6=", "error"}), "band6=0 master=0");
    EXPECT_EQ(run.Ask("set master=-15", {"ok", "error"}), "ok master=-15");
    const double quiet = run.WaitForLevel([&](double l) { return l < loud - 12.0; });
    EXPECT_LT(quiet, loud - 12.0) << run.Seen();
    EXPECT_EQ(run.Ask("bypass on", {"ok", "error"}), "ok bypass=on");
    const double back = run.WaitForLevel([&](double l) { return l > loud - 1.0; });
    EXPECT_GT(back, loud - 1.0) << run.Seen();
    EXPECT_EQ(run.Ask("set band6=99", {"ok", "error"}).rfind("error band6=99: out of range", 0), 0u);
    EXPECT_EQ(run.Ask("set preset=x", {"ok", "error"}),
              "error preset is a host option; give it when equalizer starts");
    EXPECT_EQ(run.Ask("louder", {"ok", "error"}).rfind("error unknown command 'louder'", 0), 0u);
    EXPECT_EQ(run.Ask("quit", {"ok", "error"}), "ok quit");
    const CommandResult r = run.Finish();
    EXPECT_EQ(r.exitCode, 0) << r.output;
  }
  {
    ControlledRun run(t.dir, "preview declick " + ShellQuote(t.wav) + " loop=1 device=virtual");
    ASSERT_GT(run.WaitForLevel([](double l) { return l > -30.0; }), -30.0) << run.Seen();  // it runs
    EXPECT_EQ(run.Ask("set split=1", {"ok", "error"}), "ok split=1");  // the host starts without it
    EXPECT_NE(run.Seen().find("a new declick processor took the change, from"), std::string::npos)
        << run.Seen();
    EXPECT_GT(run.WaitForLevel([](double l) { return l > -30.0; }), -30.0) << run.Seen();
    EXPECT_EQ(run.Ask("get split", {"split=", "error"}), "split=1");
    EXPECT_EQ(run.Ask("quit", {"ok", "error"}), "ok quit");
    EXPECT_EQ(run.Finish().exitCode, 0);
  }
}

TEST(HostMonitor, PassesTheCaptureThroughToThePlaybackAndTheFile) {
  // The 2 s source outlasts the one second monitored, so the 176400 bytes expected come from
  // seconds=1.
  Tone t(2.0);
  const std::string out = t.dir.File("m.wav"), played = t.dir.File("played.raw");
  const CommandResult r =
      Host("monitor passthrough " + ShellQuote(out) +
           " --quiet seconds=1 capture=infile:" + ShellQuote(t.raw) + " device=file:" + ShellQuote(played));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const auto all = t.Raw();
  const std::vector<unsigned char> second(all.begin(), all.begin() + 44100 * 4);
  // The file must hold exactly the monitored second, whereas the playback need only begin with it:
  // what the device received afterwards is not compared.
  EXPECT_EQ(RawOf(out), second);
  EXPECT_TRUE(Prefix(ReadBytes(played), second));
}

// A device's file never destroys a file of the command, nor an existing wave
// file without --overwrite; file: does not record nor infile: read a wave
// file's header or a folder.
TEST(HostDevices, DeviceFilesNeverReplaceTheCommandsFiles) {
  Tone t(0.5);
  const std::string other = t.dir.File("other.wav"), out = t.dir.File("new.wav");
  ASSERT_EQ(RunCommand("cp " + ShellQuote(t.wav) + " " + ShellQuote(other)).exitCode, 0);
  const std::string wav = ShellQuote(t.wav);
  const struct {
    std::string args;
    int code;
    const char* says;
  } cases[] = {
      {"record " + ShellQuote(out) + " seconds=1 device=file:" + wav, 2, "a file device only plays"},
      {"monitor passthrough capture=file:" + wav + " device=null seconds=1", 2, "a file device only plays"},
      {"play " + wav + " device=file:" + wav, 2, "own file"},
      {"preview passthrough " + wav + " device=file:" + wav, 2, "own file"},
      {"play " + wav + " device=file:" + ShellQuote(other), 2, "--overwrite allows it"},
      {"record " + ShellQuote(out) + " seconds=1 device=infile:" + wav, 2, "a wave file"},
      {"record " + ShellQuote(out) + " seconds=1 device=infile:" + ShellQuote(t.dir.Path()), 2, "a folder"},
      {"record " + ShellQuote(t.raw) + " seconds=1 device=infile:" + ShellQuote(t.raw), 2, "output"},
      {"monitor passthrough " + ShellQuote(out) + " device=file:" + ShellQuote(out) +
           " capture=virtual seconds=1",
       2, "own file"},
  };
  const auto original = ReadBytes(t.wav), rawBefore = t.Raw();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const CommandResult r = Host(c.args + " --quiet");
    EXPECT_EQ(r.exitCode, c.code) << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    EXPECT_EQ(ReadBytes(t.wav), original);
    EXPECT_EQ(ReadBytes(other), original);
    EXPECT_EQ(t.Raw(), rawBefore);
  }
  EXPECT_FALSE(Exists(out));
  const CommandResult r = Host("play " + wav + " --quiet --overwrite device=file:" + ShellQuote(other));
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(ReadBytes(other), rawBefore);
}

// Without a sound card the default device says so and where to go instead.
TEST(HostDevices, NoSoundCardSaysSoAndPointsElsewhere) {
  if (Exists("/dev/snd")) GTEST_SKIP() << "this machine has sound devices";
  Tone t(0.2);
  const CommandResult r = Host("play " + ShellQuote(t.wav) + " --quiet");
  if (r.exitCode == 0) GTEST_SKIP() << "a sound server plays without a card here";
  EXPECT_EQ(r.exitCode, 3) << r.output;
  for (const char* s : {"no sound card was found", "zarnsp devices", "device=null", "device=virtual"})
    EXPECT_NE(r.output.find(s), std::string::npos) << s << "\n" << r.output;
  EXPECT_EQ(r.output.find("out of range"), std::string::npos) << r.output;
}

TEST(HostDevices, ListsTheNamesDeviceTakesAndTheMixers) {
  CommandResult r = Host("devices");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  for (const char* s : {"playback devices", "capture devices", "file:PATH", "infile:PATH", "null", "mixers:"})
    EXPECT_NE(r.output.find(s), std::string::npos) << s << "\n" << r.output;
  r = Host("mixer list");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  // An unknown mixer command is a usage error, 2, unlike a mixer that cannot be found, which gives
  // 3 above.
  EXPECT_EQ(Host("mixer frobnicate").exitCode, 2);
}

// The mixer commands on the virtual mixer (its controls kept in a file):
// mute-all-but records one source and keeps the selection before it, also
// over a second call; restore gives that selection back once; volume reads
// and sets a line by its name or its path; a save and restore of the whole
// state brings every control back.
TEST(HostMixer, RecordingSourceAndVolumesOnTheVirtualMixer) {
  TempDir dir;
  const std::string vm = "mixer=virtual:" + ShellQuote(dir.File("vm.txt"));
  auto mixer = [&](const std::string& args) {
    return RunCommand("XDG_DATA_HOME=" + ShellQuote(dir.File("data")) + " " + ShellQuote(kHost) + " mixer " +
                      args + " " + vm + " 2>&1");
  };
  // The capture selection is control 6 of the file: Line, Mic, CD, Synth.
  auto selection = [&] {
    const auto bytes = ReadBytes(dir.File("vm.txt"));
    const std::string text(bytes.begin(), bytes.end());
    const size_t at = text.find("\n6 ");
    return at == std::string::npos ? std::string("?") : text.substr(at + 3, text.find('\n', at + 1) - at - 3);
  };
  CommandResult r = mixer("list");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("Capture Source       0 1 0 0"), std::string::npos) << r.output;
  r = mixer("mute-all-but synth");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(selection(), "0 0 0 1");
  ASSERT_EQ(mixer("mute-all-but Capture/Line").exitCode, 0);
  EXPECT_EQ(selection(), "1 0 0 0");
  r = mixer("restore");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(selection(), "0 1 0 0");  // the user's, from before the first call
  r = mixer("restore");
  EXPECT_EQ(r.exitCode, 2) << r.output;
  EXPECT_NE(r.output.find("no recording selection is kept"), std::string::npos) << r.output;

  r = mixer("volume Capture/Mic 25%");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("Capture/Mic: 0.250 (25.0%; 16383 of 0 … 65535)"), std::string::npos) << r.output;
  r = mixer("volume master 0.5");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("Playback/Master: 0.500"), std::string::npos) << r.output;
  EXPECT_NE(mixer("volume Capture/Mic").output.find("0.250"), std::string::npos);
  ASSERT_EQ(mixer("save " + ShellQuote(dir.File("all.state"))).exitCode, 0);
  ASSERT_EQ(mixer("volume Capture/Mic 1").exitCode, 0);
  ASSERT_EQ(mixer("restore " + ShellQuote(dir.File("all.state"))).exitCode, 0);
  EXPECT_NE(mixer("volume Capture/Mic").output.find("0.250"), std::string::npos);

  const struct {
    const char* args;
    const char* message;
  } refused[] = {
      {"volume Mic", "'Mic' names Playback/Mic, Capture/Mic; give one of them"},
      {"volume Master 2", "expected 0 … 1, or 0% … 100%"},
      {"volume Organ", "no line 'Organ' on this mixer"},
      {"mute-all-but PCM", "no recording source 'PCM'"},
  };
  for (const auto& c : refused) {
    r = mixer(c.args);
    EXPECT_EQ(r.exitCode, 2) << c.args << ": " << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.args << ": " << r.output;
  }
  EXPECT_EQ(selection(), "0 1 0 0");
}

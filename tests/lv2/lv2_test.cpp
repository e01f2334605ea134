// zarnsp.lv2 as hosts see it: lilv's tools list and run every plugin, each
// plugin's output on a file equals `zarnsp render` of the same settings
// after its latency, ffmpeg's lv2 filter gives the render's audio, and a
// host with a worker sees changes take effect, state come back, and run()
// allocate nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Allocations.h"
#include "Lv2Host.h"
#include "lv2/PluginTable.h"
#include "support/HostCommand.h"
#include "support/TestSignals.h"
#include "support/TestSupport.h"
#include "support/WaveFiles.h"

namespace {

using testsupport::kHost;
using testsupport::ReadWave;
using testsupport::RunCommand;
using testsupport::ShellQuote;
using testsupport::TempDir;
using testsupport::WriteWave;

// Checks the LV2 plugins from outside and inside: through lilv's tools and the port table, through
// files run by lv2apply and ffmpeg, and through instances driven block by block in this process. A
// test gets its PluginInfo from Info() and sets ports by symbol with SetControls(), before
// Activate(). Where audio is compared with a render, Latency() first asks a short-lived instance
// for its delay, so that the two outputs can be lined up. Signals, files and instances share this
// one rate, so kRate frames are one second everywhere.
constexpr int kRate = 44100;

// The tools see the built bundle only (and the sanitizer's runtime when the
// plugin is built with one).
std::string Tool(const std::string& command) {
  // The assignments stand in front of the command, so they hold for that one process and leave the
  // test's own environment as it was.
  return std::string(ZARNSP_LV2_TOOL_ENV) + " LV2_PATH=" + ShellQuote(ZARNSP_LV2_PATH) + " " + command;
}

std::vector<short> Signal(int frames, int channels, std::uint32_t seed) {
  return testsupport::BusySignal(frames, channels, seed);
}

// Throws instead of returning null, so callers can bind a reference without a check; in a test
// body GoogleTest reports the exception as a failure.
const zlv2::PluginInfo& Info(const std::string& uri) {
  const zlv2::PluginInfo* p = zlv2::FindPlugin(uri);
  if (p == nullptr) throw std::runtime_error("no plugin " + uri);
  return *p;
}

// Finds the control's place in the list by its symbol and has info.Control() turn that place into
// the port index. An unknown symbol records a failure but does not stop the test: it goes on with
// port 0.
int ControlIndex(const zlv2::PluginInfo& info, const std::string& symbol) {
  for (size_t i = 0; i < info.controls.size(); ++i)
    if (info.controls[i].symbol == symbol) return info.Control(static_cast<int>(i));
  ADD_FAILURE() << "no control " << symbol;
  return 0;
}

using Controls = std::vector<std::pair<std::string, float>>;

// The plugin's ports at their defaults, then the given controls.
void SetControls(lv2test::Plugin& plugin, const zlv2::PluginInfo& info, const Controls& controls) {
  // A new Plugin's ports all hold 0, which need not be a control's default and means "bypassed"
  // for the enabled port, so each control is written before the given ones override it. If a
  // symbol is given twice, the last value stands.
  for (size_t i = 0; i < info.controls.size(); ++i)
    plugin.Port(info.Control(static_cast<int>(i))) = static_cast<float>(info.controls[i].defaultValue);
  plugin.Port(info.Enabled()) = 1.0f;
  for (const auto& [symbol, value] : controls) plugin.Port(ControlIndex(info, symbol)) = value;
}

// What the plugin reports as its latency with these controls.
int Latency(const std::string& uri, const Controls& controls) {
  const zlv2::PluginInfo& info = Info(uri);
  lv2test::Plugin plugin(uri, info.PortCount(), kRate, 256, false);
  EXPECT_TRUE(plugin.Ok());
  SetControls(plugin, info, controls);
  // One silent buffer, cut into slices of 256 frames by port index: port 3 starts at sample 768.
  // Slices of ports that carry no audio stay unused, which keeps the arithmetic simple.
  std::vector<float> audio(static_cast<size_t>(info.PortCount()) * 256, 0.0f);
  for (int c = 0; c < info.channels; ++c) {
    plugin.Connect(info.AudioIn(c), &audio[info.AudioIn(c) * 256]);
    plugin.Connect(info.AudioOut(c), &audio[info.AudioOut(c) * 256]);
    if (info.side) plugin.Connect(info.SideIn(c), &audio[info.SideIn(c) * 256]);
  }
  plugin.Activate();
  // The latency is an output port: it holds 0 until run() writes it, so a block has to be run
  // before it is read.
  plugin.Run(256);
  return static_cast<int>(plugin.Port(info.Latency()));
}

// ------------------------------------------------------------------ tools

TEST(Lv2Tools, EveryPluginIsListedAndDescribesItsPorts) {
  const testsupport::CommandResult list = RunCommand(Tool("lv2ls"));
  ASSERT_EQ(list.exitCode, 0) << list.output;
  ASSERT_FALSE(zlv2::Plugins().empty());
  for (const zlv2::PluginInfo& p : zlv2::Plugins()) {
    // The newline is part of the search, so a URI does not match as the beginning of a longer one.
    EXPECT_NE(list.output.find(p.uri + "\n"), std::string::npos) << p.uri;
    const testsupport::CommandResult info = RunCommand(Tool("lv2info " + p.uri));
    ASSERT_EQ(info.exitCode, 0) << info.output;
    EXPECT_NE(info.output.find("Has latency:       yes, reported by port " + std::to_string(p.Latency())),
              std::string::npos)
        << p.uri << "\n" << info.output;
    for (const zlv2::ControlPort& c : p.controls)
      EXPECT_NE(info.output.find("Symbol:      " + c.symbol + "\n"), std::string::npos) << p.uri << " " << c.symbol;
    EXPECT_NE(info.output.find("http://lv2plug.in/ns/lv2core#enabled"), std::string::npos) << p.uri;
  }
  // A change the processor cannot take in a run is marked for hosts.
  const testsupport::CommandResult dehiss = RunCommand(Tool("lv2info urn:zarnsp:dehiss-stereo"));
  const size_t frame = dehiss.output.find("Symbol:      frame");
  ASSERT_NE(frame, std::string::npos);
  // The search is held to the text between this symbol and the next "Port", or another port's
  // notAutomatic would do. If frame is the last port, find gives npos and substr runs to the end
  // of the output.
  EXPECT_NE(dehiss.output.substr(frame, dehiss.output.find("Port", frame) - frame).find("notAutomatic"),
            std::string::npos);
}

// The ports are the catalogue's settings: new host options become ports
// with no list of their own, and what a port cannot carry is left out.
TEST(Lv2Table, PortsAreTheCataloguesSettings) {
  // Symbols that must be there and symbols that must not. The rows are samples, not full lists: a
  // port named in neither is not checked.
  struct Row {
    const char* uri;
    std::vector<const char*> ports, notPorts;
  } const rows[] = {
      {"urn:zarnsp:dehiss-mono", {"noise", "frame", "rule", "fast_attack", "shape"},
       {"profile", "select", "context", "gain", "reduction", "hf"}},  // a file, whole-file work, views of noise
      {"urn:zarnsp:dehum-stereo", {"freq", "count", "harmonics", "drift", "block"}, {"zero_phase"}},  // a 2nd pass
      {"urn:zarnsp:equalizer-mono", {"band1", "master"}, {"linear_phase", "preset"}},
      {"urn:zarnsp:pitch-stereo", {"semitones", "cents", "music", "precision", "splice"}, {"ratio", "material"}},
      {"urn:zarnsp:reverb-mono", {"decay", "impulse", "damping"}, {"pad"}},
      {"urn:zarnsp:declick-mono", {"threshold", "max_click", "mode", "repair", "stage2"},
       {"marks", "start", "end", "second_output", "synthesis", "sensitivity", "click_size"}},
      {"urn:zarnsp:mix2-stereo", {"gain1", "invert2"}, {"second", "bypass_source"}},
  };
  for (const Row& r : rows) {
    const zlv2::PluginInfo& info = Info(r.uri);
    auto has = [&](const std::string& symbol) {
      return std::any_of(info.controls.begin(), info.controls.end(),
                         [&](const zlv2::ControlPort& c) { return c.symbol == symbol; });
    };
    for (const char* p : r.ports) EXPECT_TRUE(has(p)) << r.uri << " " << p;
    for (const char* p : r.notPorts) EXPECT_FALSE(has(p)) << r.uri << " " << p;
  }
  // The catalogue's offers: devocal in stereo only, the declicker without
  // hard real time, the passthrough not at all.
  EXPECT_EQ(zlv2::FindPlugin("urn:zarnsp:devocal-mono"), nullptr);
  EXPECT_NE(zlv2::FindPlugin("urn:zarnsp:devocal-stereo"), nullptr);
  EXPECT_FALSE(Info("urn:zarnsp:declick-stereo").realTime);
  EXPECT_TRUE(Info("urn:zarnsp:pitch-stereo").realTime);
  EXPECT_EQ(zlv2::FindPlugin("urn:zarnsp:passthrough-mono"), nullptr);
  // A list of choices written "a, b" is an enumeration too.
  const auto& dehiss = Info("urn:zarnsp:dehiss-stereo").controls;
  const auto rule =
      std::find_if(dehiss.begin(), dehiss.end(), [](const zlv2::ControlPort& c) { return c.symbol == "rule"; });
  // Checked fatally, because the next lines dereference the iterator.
  ASSERT_NE(rule, dehiss.end());
  EXPECT_EQ(rule->kind, zlv2::PortKind::Enumeration);
  // The order matters as well as the names: this port's value is the index of the choice, so 1
  // means smooth, as the dehiss-mono case further down relies on.
  EXPECT_EQ(rule->choices, (std::vector<std::string>{"lsa", "smooth"}));
}

// One setting in two forms: port values for the plugin and text for the command line. Both must
// say the same, as {"splice", 1} and splice=classic do. Whatever neither form names stays at its
// default on both sides, so the defaults are compared too.
struct ApplyCase {
  const char* uri;
  Controls controls;
  const char* render;  // zarnsp render PROC's settings for the same controls
};

class Lv2ApplyMatchesRender : public ::testing::TestWithParam<ApplyCase> {};

// Runs one second of signal through the renderer and through lv2apply, then compares sample by
// sample with the plugin's output shifted by its latency.
TEST_P(Lv2ApplyMatchesRender, AfterTheLatency) {
  const ApplyCase& c = GetParam();
  const zlv2::PluginInfo& info = Info(c.uri);
  const int ch = info.channels;
  const int frames = kRate;
  TempDir dir;
  const std::vector<short> in = Signal(frames, ch, 11);
  WriteWave(dir.File("in.wav"), kRate, ch, 16, in);
  std::string renderArgs = c.render;
  if (info.side) {
    // Another seed than the input's, so the two inputs carry different audio and their order
    // matters.
    WriteWave(dir.File("side.wav"), kRate, ch, 16, Signal(frames, ch, 12));
    renderArgs += " second=" + ShellQuote(dir.File("side.wav"));
  }
  const auto rendered = testsupport::RunCommand(ShellQuote(kHost) + " render " + info.entry->command + " " +
                                                ShellQuote(dir.File("in.wav")) + " " +
                                                ShellQuote(dir.File("ref.wav")) + " " + renderArgs + " --quiet");
  ASSERT_EQ(rendered.exitCode, 0) << rendered.output;
  const std::vector<short> expected = ReadWave(dir.File("ref.wav"));

  // The input followed by the latency's silence; lv2apply maps a file's
  // channels onto the input ports in order, the side-chain's after the input's.
  const int latency = Latency(c.uri, c.controls);
  ASSERT_GT(latency, 0);
  std::string input = dir.File("in.wav");
  if (info.side) {
    // -M puts the channels of both files side by side: for a stereo plugin, channels 1 and 2 are
    // the input and 3 and 4 the side signal.
    testsupport::Sox("-M " + ShellQuote(input) + " " + ShellQuote(dir.File("side.wav")) + " " +
                     ShellQuote(dir.File("both.wav")));
    input = dir.File("both.wav");
  }
  // The trailing s makes sox count samples per channel, not seconds. Without this silence the last
  // frames of the signal would still be inside the plugin when the file ends.
  testsupport::Sox(ShellQuote(input) + " " + ShellQuote(dir.File("padded.wav")) + " pad 0 " +
                   std::to_string(latency) + "s");
  std::string controls;
  // to_string writes six decimals, so 0.3 is passed as 0.300000.
  for (const auto& [symbol, value] : c.controls) controls += " -c " + symbol + " " + std::to_string(value);
  const auto applied = RunCommand(Tool("lv2apply -i " + ShellQuote(dir.File("padded.wav")) + " -o " +
                                       ShellQuote(dir.File("out.wav")) + controls + " " + c.uri));
  ASSERT_EQ(applied.exitCode, 0) << applied.output;
  const std::vector<short> y = ReadWave(dir.File("out.wav"));
  // The length is settled before anything is subtracted from it: the sizes are unsigned, and
  // y.size() - lead is now exactly frames * ch.
  ASSERT_EQ(y.size(), static_cast<size_t>(frames + latency) * ch);
  // lv2apply's file layer writes floats × 32767 (reads ÷ 32768): 1 LSB. The
  // render's last frames know that the input ends (see block_test).
  const size_t lead = static_cast<size_t>(latency) * ch;
  // The last 128 frames are left out. For a stereo render of the same 44100 frames that leaves
  // 88200 − 256 = 87944 samples.
  const size_t compare = std::min(expected.size(), y.size() - lead) - 128 * ch;
  // More than half of the input must remain to be compared, which is over 22050 frames.
  ASSERT_GT(compare, static_cast<size_t>(frames / 2) * ch);
  int worst = 0;
  size_t where = 0;
  // Only the largest difference and its frame are kept, so a mismatch gives one message instead of
  // thousands. The shorts become ints before the subtraction, so even 32767 − (−32768) = 65535
  // fits. The index counts samples, so in stereo sample 1001 belongs to frame 500.
  for (size_t i = 0; i < compare; ++i)
    if (const int d = std::abs(y[lead + i] - expected[i]); d > worst) worst = d, where = i / ch;
  EXPECT_LE(worst, 1) << "at frame " << where << ", latency " << latency;
}

// Choices are given to the plugin as numbers and to the renderer as words: harmonics 2 is "all",
// damping 3 is "medium", mode 1 is "speech". A change in the order of a list of choices breaks
// these pairs.
INSTANTIATE_TEST_SUITE_P(
    EveryPlugin, Lv2ApplyMatchesRender,
    ::testing::Values(ApplyCase{"urn:zarnsp:equalizer-stereo", {{"band6", 3}, {"band2", -6}}, "band6=3 band2=-6"},
                      ApplyCase{"urn:zarnsp:equalizer-mono", {{"band9", 5}, {"master", -3}}, "band9=5 master=-3"},
                      ApplyCase{"urn:zarnsp:dehum-stereo", {{"freq", 50}, {"count", 4}, {"harmonics", 2}},
                                "freq=50 count=4 harmonics=all"},
                      ApplyCase{"urn:zarnsp:dehum-mono", {{"freq", 50}, {"width", 5}, {"drift", 0.3}}, "freq=50 width=5 drift=0.3"},
                      ApplyCase{"urn:zarnsp:reverb-stereo", {{"decay", 500}, {"damping", 3}},
                                "decay=500 damping=medium"},
                      ApplyCase{"urn:zarnsp:reverb-mono", {{"buffer", 0}, {"early", 0}}, "buffer=small early=0"},
                      ApplyCase{"urn:zarnsp:devocal-stereo", {{"amount", 90}, {"widen", 0}}, "amount=90 widen=0"},
                      ApplyCase{"urn:zarnsp:declick-stereo", {{"threshold", 5}, {"split", 0}}, "threshold=5 split=0"},
                      ApplyCase{"urn:zarnsp:declick-mono", {{"mode", 1}}, "mode=speech"},
                      ApplyCase{"urn:zarnsp:dehiss-stereo", {{"noise", -50}}, "noise=-50"},
                      ApplyCase{"urn:zarnsp:dehiss-mono", {{"frame", 1024}, {"dynamic", 0}, {"rule", 1}},
                                "frame=1024 dynamic=0 rule=smooth"},
                      ApplyCase{"urn:zarnsp:pitch-stereo", {{"semitones", 3}, {"splice", 1}}, "semitones=3 splice=classic"},
                      ApplyCase{"urn:zarnsp:pitch-mono", {{"semitones", -2}, {"cents", 30}}, "semitones=-2 cents=30"},
                      ApplyCase{"urn:zarnsp:mix2-stereo", {{"gain1", 0.5}, {"gain2", -0.5}}, "gain1=0.5 gain2=-0.5"},
                      ApplyCase{"urn:zarnsp:mix2-mono", {{"invert2", 1}}, "invert2=1"}),
    [](const ::testing::TestParamInfo<ApplyCase>& info) {
      // Drops the 11 characters of "urn:zarnsp:" and turns dashes into underscores, since
      // GoogleTest allows only letters, digits and underscores here: equalizer_stereo. Names must
      // be unique within the suite, so a second case for the same plugin needs a longer name.
      std::string name = std::string(info.param.uri).substr(11);
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

TEST(Lv2Ffmpeg, TheEqualizerGivesTheRendersAudio) {
  // The status of the pipeline is grep's, so the test is also skipped when ffmpeg itself is not
  // installed.
  if (RunCommand("ffmpeg -hide_banner -filters 2>/dev/null | grep -q ' lv2 '").exitCode != 0)
    GTEST_SKIP() << "ffmpeg without its lv2 filter";
  TempDir dir;
  WriteWave(dir.File("in.wav"), kRate, 2, 16, Signal(kRate, 2, 13));
  ASSERT_EQ(RunCommand(ShellQuote(kHost) + " render equalizer " + ShellQuote(dir.File("in.wav")) + " " +
                       ShellQuote(dir.File("ref.wav")) + " band6=3 band10=-5 --quiet")
                .exitCode,
            0);
  const int latency = Latency("urn:zarnsp:equalizer-stereo", {{"band6", 3}, {"band10", -5}});
  // apad adds the latency's silence at the end and atrim drops as many samples from the start, so
  // 44100 frames go in and 44100 come out. The four backslashes of the source are two in the
  // string: ffmpeg's filter graph parser takes one and the option parser the other, which leaves a
  // plain colon in the URI.
  const std::string filter = "apad=pad_len=" + std::to_string(latency) +
                             ",lv2=p=urn\\\\:zarnsp\\\\:equalizer-stereo:c=band6=3|band10=-5,atrim=start_sample=" +
                             std::to_string(latency);
  const auto run = RunCommand(Tool("ffmpeg -hide_banner -loglevel error -i " + ShellQuote(dir.File("in.wav")) +
                                   " -af " + ShellQuote(filter) + " -c:a pcm_s16le " + ShellQuote(dir.File("ff.wav"))));
  ASSERT_EQ(run.exitCode, 0) << run.output;
  // The whole file must be equal, its length and last frames included; there is no tolerance as
  // there is for lv2apply.
  EXPECT_EQ(ReadWave(dir.File("ff.wav")), ReadWave(dir.File("ref.wav")));
}

// ------------------------------------------------------------------ host

// A stereo plugin driven block by block through the small host.
struct Driven {
  // Declared before plugin, because members are initialised in this order and the plugin's
  // constructor call reads info.PortCount().
  const zlv2::PluginInfo& info;
  lv2test::Plugin plugin;
  // The plugin's ports point into these vectors, so they must not be resized after the
  // constructor. Their size is also the maximum block length told to the plugin, hence the most
  // frames a cycle may have.
  std::vector<float> in[2], side[2], out[2];
  Driven(const std::string& uri, int block)
      : info(Info(uri)), plugin(uri, info.PortCount(), kRate, block) {
    for (int c = 0; c < info.channels; ++c) {
      in[c].assign(block, 0.0f);
      side[c].assign(block, 0.0f);
      out[c].assign(block, 0.0f);
      plugin.Connect(info.AudioIn(c), in[c].data());
      plugin.Connect(info.AudioOut(c), out[c].data());
      if (info.side) plugin.Connect(info.SideIn(c), side[c].data());
    }
  }
  // The output of a signal cut into blocks (the first channel).
  std::vector<float> Stream(const std::vector<short>& x, int block) {
    std::vector<float> y;
    for (size_t at = 0; at < x.size(); at += block) {
      // The last block may be shorter: 44100 frames in blocks of 512 are 86 full ones and one of
      // 68.
      const int n = static_cast<int>(std::min<size_t>(block, x.size() - at));
      for (int c = 0; c < info.channels; ++c)
        for (int i = 0; i < n; ++i) in[c][i] = x[at + i] / 32768.0f;
      plugin.Run(n);
      // The output is taken as it comes, delay included, so it is as long as the input and the
      // signal's start appears one latency later. The plugin keeps its history between calls: a
      // second Stream() carries on where the first ended.
      y.insert(y.end(), out[0].begin(), out[0].begin() + n);
    }
    return y;
  }
};

std::vector<short> Tone(int frames, double amplitude, double hz) {
  std::vector<short> x(frames);
  for (int i = 0; i < frames; ++i) x[i] = static_cast<short>(std::lround(amplitude * std::sin(2 * M_PI * hz * i / kRate)));
  return x;
}

// Mean square over [from, to), relative to amplitude² / 2, the mean square of a sine of that
// amplitude. An unchanged tone gives 0 dB, one of half the amplitude about −6. The range must not
// be empty, as its length is a divisor.
double LevelDb(const std::vector<float>& y, size_t from, size_t to, double amplitude) {
  double sum = 0.0;
  for (size_t i = from; i < to; ++i) sum += static_cast<double>(y[i]) * y[i];
  return 10.0 * std::log10(sum / static_cast<double>(to - from) / (amplitude * amplitude / 2.0));
}

TEST(Lv2Host, AChangeMidStreamTakesEffect) {
  Driven d("urn:zarnsp:equalizer-stereo", 512);
  ASSERT_TRUE(d.plugin.Ok());
  SetControls(d.plugin, d.info, {});
  d.plugin.Activate();
  // Three seconds at 1000 Hz are 3000 whole periods, so the tone streamed after the change joins
  // on without a jump.
  const std::vector<short> before = Tone(3 * kRate, 8000.0, 1000.0);
  std::vector<float> y = d.Stream(before, 512);
  // Written between two cycles, as a host does. Stream() runs the worker after every block, so a
  // change that needs it is served as well.
  d.plugin.Port(ControlIndex(d.info, "band6")) = -12.0f;
  const int latency = static_cast<int>(d.plugin.Port(d.info.Latency()));
  // The first latency frames out still belong to the input before the change, so the stream is
  // longer by that much and the measurement starts after them, over exactly one second.
  const std::vector<float> after = d.Stream(Tone(latency + kRate, 8000.0, 1000.0), 512);
  // Only the last of the three seconds is measured, clear of the latency and the filter's start.
  EXPECT_NEAR(LevelDb(y, y.size() - kRate, y.size(), 8000.0 / 32768.0), 0.0, 0.3);
  EXPECT_NEAR(LevelDb(after, latency, after.size(), 8000.0 / 32768.0), -12.0, 0.5);
}

TEST(Lv2Host, StateSavedAndRestoredGivesTheSameOutput) {
  const Controls controls = {{"threshold", 5}, {"mode", 1}, {"max_click", 30}};
  const std::vector<short> x = Signal(kRate, 1, 21);
  Driven a("urn:zarnsp:declick-mono", 1024);
  SetControls(a.plugin, a.info, controls);
  a.plugin.Activate();
  lv2test::Plugin::State state;
  ASSERT_EQ(a.plugin.Save(state), LV2_STATE_SUCCESS);
  // The settings are one record under one key; the comparison below takes the map's first entry
  // and relies on this.
  ASSERT_EQ(state.size(), 1u);
  // The record as `--save-params` stores it.
  TempDir dir;
  WriteWave(dir.File("in.wav"), kRate, 1, 16, x);
  ASSERT_EQ(RunCommand(ShellQuote(kHost) + " render declick " + ShellQuote(dir.File("in.wav")) + " " +
                       ShellQuote(dir.File("out.wav")) + " threshold=5 mode=speech max-click=30 --quiet --save-params " +
                       ShellQuote(dir.File("record.zsp")))
                .exitCode,
            0);
  const std::vector<unsigned char> saved = testsupport::ReadBytes(dir.File("record.zsp"));
  const auto& bytes = state.begin()->second.second;
  // Compared byte for byte, so a change to the record's layout on either side shows here.
  EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.end()), saved);

  Driven b("urn:zarnsp:declick-mono", 1024);
  SetControls(b.plugin, b.info, controls);  // the host restores the ports too
  b.plugin.Activate();
  ASSERT_EQ(b.plugin.Restore(state), LV2_STATE_SUCCESS);
  // Neither instance has run before, so both start with the same empty history and the floats can
  // be compared exactly.
  EXPECT_EQ(a.Stream(x, 1024), b.Stream(x, 1024));
  // Not this plugin's record: refused, and the plugin runs on.
  lv2test::Plugin::State other;
  Driven e("urn:zarnsp:equalizer-mono", 256);
  SetControls(e.plugin, e.info, {});
  e.plugin.Activate();
  ASSERT_EQ(e.plugin.Save(other), LV2_STATE_SUCCESS);
  EXPECT_NE(b.plugin.Restore(other), LV2_STATE_SUCCESS);
}

// Every plugin: blocks of several sizes, live changes of every control (a
// change only a new run can take is done by the worker), bypass on and off.
TEST(Lv2Host, RunAllocatesNothing) {
  for (const zlv2::PluginInfo& info : zlv2::Plugins()) {
    if (!info.realTime) continue;  // claims no hard real time
    Driven d(info.uri, 1024);
    ASSERT_TRUE(d.plugin.Ok()) << info.uri;
    SetControls(d.plugin, info, {});
    d.plugin.Activate();
    const std::vector<short> x = Signal(kRate, 1, 31);
    long allocations = 0;
    size_t at = 0;
    for (int cycle = 0; cycle < 120; ++cycle) {
      // Block sizes from 1 to 1024, the maximum given to Driven, in scattered order: 1, 390, 779,
      // 144 … As 389 is odd, no size comes twice in the 120 cycles.
      const int n = 1 + (cycle * 389) % 1024;
      for (int c = 0; c < info.channels; ++c)
        for (int i = 0; i < n; ++i) d.in[c][i] = d.side[c][i] = x[(at + i) % x.size()] / 32768.0f;
      at += n;
      if (cycle % 5 == 2) {
        // Each control in turn to the top of its range, then (next time
        // round) the bottom, then a step above its default: the sizes a
        // change may need are largest at the ends.
        const size_t change = static_cast<size_t>(cycle / 5);
        // There are 24 changes in 120 cycles. With 10 controls, changes 0 to 9 set the maxima, 10
        // to 19 the minima and 20 to 23 the steps: change 13 is control 3 and 13 / 10 % 3 = 1, its
        // minimum.
        const size_t k = change % info.controls.size();
        const zlv2::ControlPort& port = info.controls[k];
        // A tenth of the range for a real value, and the next value for the other kinds. The sum
        // is cut at the maximum, for a default near or at the top.
        const double step = port.kind == zlv2::PortKind::Real ? (port.maxValue - port.minValue) / 10 : 1;
        const double values[] = {port.maxValue, port.minValue, std::min(port.maxValue, port.defaultValue + step)};
        d.plugin.Port(info.Control(static_cast<int>(k))) = static_cast<float>(values[change / info.controls.size() % 3]);
      }
      // Bypassed from cycle 20 to 29, then again from 60 and from 100, so controls also change
      // while the plugin is bypassed, at cycles 22 and 27 for instance.
      if (cycle % 40 == 20) d.plugin.Port(info.Enabled()) = 0.0f;
      if (cycle % 40 == 30) d.plugin.Port(info.Enabled()) = 1.0f;
      // The counter is shared by the whole program and is not reset, so the difference around the
      // cycle is what counts.
      const long before = lv2test::g_allocations;
      {
        // Counting covers the run() call alone: the scope ends before Work(), as the worker is
        // free to allocate.
        lv2test::CountAllocations count;
        d.plugin.Cycle(n);
      }
      allocations += lv2test::g_allocations - before;
      d.plugin.Work();
    }
    EXPECT_EQ(allocations, 0) << info.uri;
  }
}

}  // namespace

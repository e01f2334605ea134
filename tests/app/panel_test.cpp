// `zarnsp panel`: the record shown in a window (offscreen, closed by the
// command itself) comes back as name=value pairs that render takes, and as
// stored settings; usage errors name what is wrong.
#include <gtest/gtest.h>

#include <string>

#include "support/TestSupport.h"

using namespace testsupport;

namespace {

const std::string kHost = ZARNSP_HOST_PATH;

// env is placed directly before the host's path, so it must end with a space. It may hold
// assignments or a whole env command, as the test without a display uses. Standard error is merged
// into the output, so messages can be searched there too.
CommandResult Panel(const std::string& args, const std::string& env = "QT_QPA_PLATFORM=offscreen ") {
  TempDir xdg;  // no presets of the user's
  return RunCommand("XDG_DATA_HOME=" + ShellQuote(xdg.Path()) + " " + env + ShellQuote(kHost) + " panel " +
                    args + " 2>&1");
}

// The record is printed after any other messages, so it is the last line that is not empty. Text
// without a line break is returned whole.
std::string lastLine(const std::string& s) {
  std::string t = s;
  while (!t.empty() && t.back() == '\n') t.pop_back();
  return t.substr(t.rfind('\n') == std::string::npos ? 0 : t.rfind('\n') + 1);
}

TEST(PanelCommand, PrintsTheEditedRecordForRenderAndStoresIt) {
  TempDir tmp;
  const std::string saved = tmp.File("eq.zsp");
  // Two values are given, and the line expected below lists the entire record, so it also shows
  // that the other bands stayed at 0.
  CommandResult r = Panel("equalizer band3=4 master=-2 --close-after 0.1 --save-params " + ShellQuote(saved));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(lastLine(r.output),
            "band1=0 band2=0 band3=4 band4=0 band5=0 band6=0 band7=0 band8=0 band9=0 band10=0 master=-2 "
            "linear-phase=0");
  // The stored settings give the same record again.
  r = Panel("equalizer --params " + ShellQuote(saved) + " --close-after 0.1");
  // The blank after the value is part of the search, so band3=40 or band3=4.5 would not match.
  EXPECT_NE(r.output.find("band3=4 "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("master=-2 "), std::string::npos) << r.output;

  // With mode=fade the panel edits another record, so the names printed are those of the fades.
  // fade-out was not given and comes back as its default, 5.
  r = Panel("equalizer mode=fade fade-in=2.5 --close-after 0.1");
  EXPECT_EQ(lastLine(r.output), "fade-in=2.5 fade-out=5") << r.output;
  r = Panel("normalize level=0.3 --rate 8000 --close-after 0.1");
  EXPECT_EQ(lastLine(r.output), "level=0.3") << r.output;
}

// Every processor's panels give back the record they were shown, in both
// modes (declick's record starts from render's defaults, not zeros).
TEST(PanelCommand, PanelsGiveBackTheRecordTheyWereShown) {
  // The values are mostly fractions, which have to pass through the panel's controls without being
  // rounded. detect=1 and music=1 were not given and come from the defaults. Each text is only a
  // part of the printed line, and those that end in a blank also fix the end of their last number.
  const std::pair<const char*, const char*> cases[] = {
      {"declick threshold=3.37 max-click=29", "threshold=3.37 detect=1 max-click=29 "},
      {"declick mode=simple threshold=6.75", "threshold=6.75 "},
      {"dehiss gain=4.45 floor=550", "gain=4.45 "},
      {"dehiss mode=simple gain=2.7", "gain=2.7 "},
      {"pitch ratio=1.03 precision=37", "ratio=1.03 music=1 precision=37"},
      {"pitch mode=simple ratio=0.9", "ratio=0.9 "},
  };
  for (auto [args, want] : cases) {
    const CommandResult r = Panel(std::string(args) + " --close-after 0.1");
    ASSERT_EQ(r.exitCode, 0) << args << "\n" << r.output;
    EXPECT_NE(lastLine(r.output).find(want), std::string::npos) << args << "\n" << r.output;
  }
}

TEST(PanelCommand, RefusesWhatItCannotShow) {
  struct Case {
    const char* args;
    int exit;
    const char* says;
  };
  // All of these are usage errors with code 2, found in the arguments: an unknown processor, mode
  // or parameter, a value or rate out of range, and no processor at all.
  const Case cases[] = {
      {"nosuch", 2, "unknown processor 'nosuch'"},
      {"fade mode=simple", 2, "modes: full (0)"},
      {"fade level=1", 2, "unknown parameter 'level'"},
      {"fade fade-in=-1", 2, "out of range"},
      {"equalizer --rate 12", 2, "--rate"},
      {"", 2, "expected PROC"},
  };
  for (const Case& c : cases) {
    const CommandResult r = Panel(c.args);
    EXPECT_EQ(r.exitCode, c.exit) << c.args << "\n" << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << c.args << "\n" << r.output;
  }
  // Clearing both display variables and the offscreen platform leaves no place for a window; this
  // has its own code, 4, apart from usage errors.
  const CommandResult r = Panel("fade", "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ");
  EXPECT_EQ(r.exitCode, 4) << r.output;
  EXPECT_NE(r.output.find("no display"), std::string::npos) << r.output;
}

TEST(PanelCommand, ListsEveryPanel) {
  const CommandResult r = Panel("--list");
  ASSERT_EQ(r.exitCode, 0);
  // The blanks are the padding of the table's columns, so a changed column width fails here. The
  // equalizer must be listed once for each of two modes.
  for (const char* s : {"equalizer    mode=full      ", "equalizer    mode=bars      ",
                        "fade         mode=full      ", "[CEqualizerSoundProcessor]"})
    EXPECT_NE(r.output.find(s), std::string::npos) << r.output;
}

}  // namespace

// `zarnsp batch`: shards are disjoint and cover the list, for explicit
// indices and for each job-array engine's variables; a batch killed with
// SIGKILL and run again ends with every output made once and complete, the
// finished ones reported as skipped; a failing file does not stop the rest;
// the report's lines are JSON with the documented members (read by Python's
// own parser); outputs not made by the same chain are not kept as done.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

using namespace testsupport;
using Bytes = std::vector<unsigned char>;

namespace {

// The path of the program under test comes from a macro that the build must define as a string.
const std::string kHost = ZARNSP_HOST_PATH;
// The job-array variables of the test's own environment are not the case's.
const std::string kCleanEnv =
    "env -u SLURM_ARRAY_TASK_ID -u SLURM_ARRAY_TASK_COUNT -u SLURM_ARRAY_TASK_MIN -u SLURM_ARRAY_TASK_STEP "
    "-u JOB_COMPLETION_INDEX -u PARALLEL_SEQ ";

// The assignments in `env` come after the -u options, so a case can set again a variable that was
// just removed. Both arguments reach the shell unquoted: callers quote their own paths, for
// instance with Q.
CommandResult Host(const std::string& args, const std::string& env = "") {
  return RunCommand(kCleanEnv + env + " " + ShellQuote(kHost) + " " + args);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // Blank lines are dropped, so the line counts in the tests are counts of lines with content.
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) lines.push_back(l);
  return lines;
}

// The input column of --dry-run.
std::vector<std::string> Planned(const CommandResult& r) {
  std::vector<std::string> inputs;
  // A line without a tab is kept whole, since find then returns npos, and so shows up as an
  // unexpected name.
  for (const std::string& l : Lines(r.output)) inputs.push_back(l.substr(0, l.find('\t')));
  return inputs;
}

class BatchTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string Q(const std::string& name) const { return ShellQuote(dir.File(name)); }
  // Every fourth file goes into the subfolder: of 13, these are t03, t07 and t11. Pitch and level
  // vary with the index, so that outputs swapped between files would differ. The ASSERT at the end
  // needs a void function and leaves only this helper; the calling test runs on after a failure.
  void Tones(const std::string& folder, int count, double seconds) {
    std::string cmd = "mkdir -p " + Q(folder) + " " + Q(folder + "/deep");
    for (int i = 0; i < count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "%s/t%02d.wav", i % 4 == 3 ? "deep" : ".", i);
      cmd += " && sox -n -r 22050 -c 2 -b 16 " + Q(folder + "/" + name) + " synth " +
             std::to_string(seconds) + " sine " + std::to_string(200 + 37 * i) + " gain -" +
             std::to_string(3 + i % 7);
    }
    const CommandResult r = RunCommand(cmd);
    ASSERT_EQ(r.exitCode, 0) << r.output;
  }
};

TEST_F(BatchTest, ShardsAreDisjointAndCoverTheList) {
  Tones("in", 13, 0.05);
  const std::string base = "batch 'fade fade-in=0' --in " + Q("in") + " --out " + Q("out") + " --dry-run";
  const CommandResult whole = Host(base);
  ASSERT_EQ(whole.exitCode, 0) << whole.output;
  const std::vector<std::string> all = Planned(whole);
  ASSERT_EQ(all.size(), 13u);
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
  std::map<std::string, std::vector<std::string>> parts;  // "I/N" → inputs
  for (int n = 1; n <= 7; ++n) {
    std::multiset<std::string> seen;
    for (int i = 1; i <= n; ++i) {
      const std::string shard = std::to_string(i) + "/" + std::to_string(n);
      const CommandResult r = Host(base + " --shard " + shard);
      ASSERT_EQ(r.exitCode, 0) << r.output;
      parts[shard] = Planned(r);
      EXPECT_LE(parts[shard].size(), 13u / n + 1);
      seen.insert(parts[shard].begin(), parts[shard].end());
    }
    EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.end()), all) << "N=" << n;  // once each
  }
  // auto: each engine's variables name the same parts.
  const struct {
    const char* env;
    const char* shard;
    const char* same;  // the explicit shard it must equal, or the refusal's words
  } cases[] = {
      {"SLURM_ARRAY_TASK_ID=5 SLURM_ARRAY_TASK_MIN=4 SLURM_ARRAY_TASK_COUNT=3", "auto", "2/3"},
      {"SLURM_ARRAY_TASK_ID=8 SLURM_ARRAY_TASK_MIN=0 SLURM_ARRAY_TASK_STEP=4 SLURM_ARRAY_TASK_COUNT=5",
       "auto", "3/5"},
      {"SLURM_ARRAY_TASK_ID=0 SLURM_ARRAY_TASK_COUNT=7", "auto/7", "1/7"},
      {"JOB_COMPLETION_INDEX=3", "auto/4", "4/4"},
      {"PARALLEL_SEQ=2", "auto/6", "2/6"},
      {"JOB_COMPLETION_INDEX=3", "auto", "gives no count; give it as --shard auto/N"},
      {"SLURM_ARRAY_TASK_ID=9 SLURM_ARRAY_TASK_MIN=4 SLURM_ARRAY_TASK_COUNT=3", "auto",
       "is not a task of the array"},
      {"SLURM_ARRAY_TASK_ID=1 SLURM_ARRAY_TASK_COUNT=3", "auto/4", "Slurm's array has 3 tasks"},
      {"", "auto", "none of SLURM_ARRAY_TASK_ID, JOB_COMPLETION_INDEX or PARALLEL_SEQ is set"},
      {"", "0/4", "expected I/N with 1 <= I <= N"},
      // A variable that is set but not a number is named; a value out of
      // range is given as the engine counts (GNU parallel from 1).
      {"SLURM_ARRAY_TASK_ID=abc", "auto/4", "SLURM_ARRAY_TASK_ID=abc is not a whole number"},
      {"PARALLEL_SEQ=0", "auto/4", "PARALLEL_SEQ (GNU parallel) is 0, outside 1..4"},
      {"JOB_COMPLETION_INDEX=4", "auto/4",
       "JOB_COMPLETION_INDEX (a Kubernetes indexed Job) is 4, outside 0..3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.env) + " --shard " + c.shard);
    const CommandResult r = Host(base + " --shard " + c.shard, c.env);
    if (parts.count(c.same)) {
      ASSERT_EQ(r.exitCode, 0) << r.output;
      EXPECT_EQ(Planned(r), parts[c.same]);
    } else {
      EXPECT_EQ(r.exitCode, 2);
      EXPECT_NE(r.output.find(c.same), std::string::npos) << r.output;
    }
  }
}

// Members of each report line, checked by Python's json module.
const char kCheckReport[] = R"PY(
import json, sys
stages = sys.argv[2].split(',')
for line in open(sys.argv[1]):
    r = json.loads(line)
    for k in ('input', 'output', 'status', 'frames', 'audio_seconds', 'seconds', 'stages', 'error', 'time'):
        assert k in r, (k, line)
    assert r['status'] in ('done', 'skipped', 'failed'), line
    print(r['status'], r['input'].split('/')[-1])
    if r['status'] == 'failed':
        assert r['error'], line
        continue
    assert r['error'] is None and r['frames'] > 0, line
    assert abs(r['audio_seconds'] - r['frames'] / 22050.0) < 1e-3, line
    if r['status'] == 'done':
        assert [s['processor'] for s in r['stages']] == stages, line
        for s in r['stages']:
            assert 0 < s['peak_in'] <= 1 and 0 < s['peak_out'] <= 1, line
        assert r['stages'][1]['peak_in'] == r['stages'][0]['peak_out'], line
        assert abs(r['stages'][1]['peak_out'] - 0.8) < 1e-3, line
        assert r['stages'][1]['peak_used'] > 0, line
        assert r['stages'][0]['settings']['band4'] == 3 and r['stages'][1]['settings']['level'] == 0.8, line
)PY";

// The batch's own files: what cannot be used stops it before any work.
TEST_F(BatchTest, UnusableInOutOrReportExitsThree) {
  // One readable input is present, so each case can fail only through the argument it names.
  Tones("in", 1, 0.05);
  // This is a plain file, so a folder cannot be made beneath it.
  WriteBytes(dir.File("file"), {'x'});
  const std::string chain = "batch 'fade fade-in=0' --quiet ";
  const struct {
    std::string args;
    // Paths that cannot be used give 3; a bad option value such as --jobs 0 is a usage error and
    // gives 2.
    int code;
    std::string says;
  } cases[] = {
      {"--in " + Q("none") + " --out " + Q("out"), 3, "none"},
      {"--in " + Q("in") + " --out " + Q("file/sub"), 3, "cannot be made a folder"},
      {"--in " + Q("in") + " --out " + Q("out") + " --report " + Q("no/r.jsonl"), 3, "r.jsonl"},
      {"--in " + Q("in") + " --out " + Q("out") + " --jobs 0", 2, "at least 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const CommandResult r = Host(chain + c.args);
    EXPECT_EQ(r.exitCode, c.code) << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
  }
  // The report case matters most here: its input and output folder are both usable, so a batch
  // that opened the report late would already have written this file.
  EXPECT_FALSE(Exists(dir.File("out/t00.wav")));
}

TEST_F(BatchTest, DryRunEscapesTabsAndLineBreaksInNames) {
  // The shell's printf turns the escapes into a real tab, line break and backslash. The double
  // quotes around the substitution keep each name in one piece.
  const CommandResult made =
      RunCommand("mkdir " + Q("in") + " && cd " + Q("in") +
                 " && sox -n -r 8000 \"$(printf 'a\\tb.wav')\" synth 0.01 sine 300"
                 " && sox -n -r 8000 \"$(printf 'c\\nd\\\\.wav')\" synth 0.01 sine 300");
  ASSERT_EQ(made.exitCode, 0) << made.output;
  const CommandResult r =
      Host("batch 'fade fade-in=0' --in " + Q("in") + " --out " + Q("out") + " --dry-run");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const std::vector<std::string> lines = Lines(r.output);
  // An unescaped line break would split the second entry and give more than two lines.
  ASSERT_EQ(lines.size(), 2u) << r.output;
  EXPECT_EQ(lines[0], dir.File("in/a\\x09b.wav") + "\t" + dir.File("out/a\\x09b.wav"));
  // The backslash of the name is doubled as well, so a name that really contains the characters
  // \x0A cannot be confused with an escaped line break.
  EXPECT_EQ(lines[1], dir.File("in/c\\x0Ad\\\\.wav") + "\t" + dir.File("out/c\\x0Ad\\\\.wav"));
}

TEST_F(BatchTest, AKilledBatchRunAgainMakesEveryOutputOnceAndAFailureStopsNothing) {
  Tones("in", 12, 1.5);
  // Six bytes are not even a full RIFF header, so this input fails in each run.
  WriteBytes(dir.File("in/broken.wav"), {'R', 'I', 'F', 'F', 0, 0});
  // The size less one leaves the literal's terminating NUL out of the script.
  WriteBytes(dir.File("check.py"),
             std::vector<unsigned char>(kCheckReport, kCheckReport + sizeof kCheckReport - 1));
  const std::string chain = "'equalizer band4=3 + normalize level=0.8'";
  // The command is a single program call with a variable assignment, so when it is put in the
  // background $! is the batch process itself and the kill reaches it. TMPDIR points to a folder
  // of the test's own, where stray temporary files can be seen at the end.
  auto batch = [&](const std::string& out, const std::string& report, const std::string& more) {
    return "TMPDIR=" + Q("tmp") + " " + ShellQuote(kHost) + " batch " + chain + " --in " + Q("in") +
           " --out " + Q(out) + " --report " + Q(report) + " " + more;
  };
  ASSERT_EQ(RunCommand("mkdir " + Q("tmp")).exitCode, 0);
  // The reference: one clean run.
  CommandResult r = RunCommand(batch("ref", "ref.jsonl", "--jobs 3 --quiet"));
  // Exit code 4 says that some file failed although the batch ran to its end.
  ASSERT_EQ(r.exitCode, 4) << r.output;  // broken.wav
  EXPECT_NE(r.output.find("broken.wav"), std::string::npos) << r.output;

  // Killed once the first file is reported done, then run again.
  r = RunCommand(batch("out", "run1.jsonl", "--jobs 1 --quiet") + " & pid=$!; until grep -q '\"done\"' " +
                 Q("run1.jsonl") +
                 " 2>/dev/null; do sleep 0.005; done; kill -KILL $pid; wait $pid; echo exit=$?");
  // 137 is 128 + 9, death by SIGKILL. A batch that finished before the kill would show its own
  // exit code, so this also proves that it was interrupted.
  EXPECT_NE(r.output.find("exit=137"), std::string::npos) << r.output;
  r = RunCommand(batch("out", "run2.jsonl", "--jobs 2 --quiet"));
  EXPECT_EQ(r.exitCode, 4) << r.output;

  // Runs the checker and groups the file names it prints by status. An assertion that fails in
  // Python ends it with a nonzero code, which the EXPECT reports together with the offending line.
  auto statuses = [&](const std::string& report) {
    const CommandResult c =
        RunCommand("/usr/bin/python3 " + Q("check.py") + " " + Q(report) + " equalizer,normalize");
    EXPECT_EQ(c.exitCode, 0) << c.output;
    std::map<std::string, std::set<std::string>> by;
    for (const std::string& l : Lines(c.output))
      by[l.substr(0, l.find(' '))].insert(l.substr(l.find(' ') + 1));
    return by;
  };
  // The checker parses each line, so the report of the killed run must not contain a half-written
  // one.
  auto first = statuses("run1.jsonl"), second = statuses("run2.jsonl"), ref = statuses("ref.jsonl");
  EXPECT_EQ(ref["done"].size(), 12u);
  EXPECT_EQ(ref["failed"], std::set<std::string>{"broken.wav"});
  EXPECT_GE(first["done"].size(), 1u);
  // What the first run finished is kept; the rest is made by the second.
  for (const std::string& f : first["done"]) {
    EXPECT_TRUE(second["skipped"].count(f)) << f;
    EXPECT_FALSE(second["done"].count(f)) << f;
  }
  // A file may be skipped without the first run having reported it, since the kill can fall
  // between finishing an output and writing its line. Only the union of made and skipped files is
  // therefore compared with the reference.
  std::set<std::string> made = second["done"];
  made.insert(second["skipped"].begin(), second["skipped"].end());
  EXPECT_EQ(made, ref["done"]);
  EXPECT_EQ(second["failed"], std::set<std::string>{"broken.wav"});
  for (const std::string& f : ref["done"]) {
    // The checker prints base names without folders, so the subfolder is found again by looking in
    // the reference output.
    const std::string sub = Exists(dir.File("ref/" + f)) ? f : "deep/" + f;
    // Comparing bytes shows an output cut short by the kill, and also any influence of the number
    // of jobs, which differs between the runs.
    EXPECT_EQ(ReadBytes(dir.File("out/" + sub)), ReadBytes(dir.File("ref/" + sub))) << sub;
  }
  // Beside the outputs only their records: no temporary file of the killed run.
  const CommandResult hidden = RunCommand("cd " + Q("out") + " && find . -name '.*' -type f | sort");
  for (const std::string& l : Lines(hidden.output)) EXPECT_NE(l.find(".zarnsp-done"), std::string::npos) << l;
  // One record for each finished output, and none for broken.wav.
  EXPECT_EQ(Lines(hidden.output).size(), 12u);
  // The file between equalizer and normalize is made beside its output too.
  EXPECT_EQ(RunCommand("ls -A " + Q("tmp")).output, "");
}

TEST_F(BatchTest, OnlyOutputsOfTheSameChainAreKept) {
  Tones("in", 2, 0.2);
  auto run = [&](const std::string& chain, const std::string& more) {
    return Host("batch '" + chain + "' --in " + Q("in") + " --out " + Q("out") + " --report " + Q("r.jsonl") +
                " --quiet " + more);
  };
  // There are two inputs, so the last two lines of the report belong to the latest run, even if
  // earlier runs' lines stand before them. grep prints 0 when nothing matches, which atoi passes
  // on.
  auto count = [&](const std::string& status) {
    const CommandResult c =
        RunCommand("tail -n 2 " + Q("r.jsonl") + " | grep -c '\"status\":\"" + status + "\"'");
    return std::atoi(c.output.c_str());
  };
  RunCommand("mkdir -p " + Q("out") + " && echo foreign > " + Q("out/t00.wav"));
  // Only t00.wav fails, because a file without a matching record is in its place; t01.wav is still
  // made, as the skip below shows.
  EXPECT_EQ(run("fade fade-in=0.1", "").exitCode, 4);  // t00.wav is not ours
  EXPECT_EQ(ReadBytes(dir.File("out/t00.wav")),
            (std::vector<unsigned char>{'f', 'o', 'r', 'e', 'i', 'g', 'n', '\n'}));
  // The option replaces the foreign file but does not force t01.wav, which already matches the
  // chain, to be made again.
  EXPECT_EQ(run("fade fade-in=0.1", "--overwrite").exitCode, 0);
  EXPECT_EQ(count("done"), 1);
  EXPECT_EQ(count("skipped"), 1);
  EXPECT_EQ(run("fade fade-in=0.1", "").exitCode, 0);
  // The replaced t00.wav now counts as finished too.
  EXPECT_EQ(count("skipped"), 2);
  // Another value, or a changed output, is made again.
  EXPECT_EQ(run("fade fade-in=0.2", "").exitCode, 0);
  // Outputs of an earlier chain are replaced without --overwrite, unlike the foreign file.
  EXPECT_EQ(count("done"), 2);
  // One added byte is enough for t01.wav to count as changed; t00.wav is left alone, so just one
  // file is made again.
  RunCommand("printf x >> " + Q("out/t01.wav"));
  EXPECT_EQ(run("fade fade-in=0.2", "").exitCode, 0);
  EXPECT_EQ(count("done"), 1);
}

std::string ReadText(const std::string& path) {
  const Bytes b = ReadBytes(path);
  return std::string(b.begin(), b.end());
}
void WriteText(const std::string& path, const std::string& text) {
  WriteBytes(path, Bytes(text.begin(), text.end()));
}

// The statuses of a report's lines, in order.
std::vector<std::string> Statuses(const std::string& report) {
  std::vector<std::string> out;
  for (const std::string& l : Lines(ReadText(report))) {
    const size_t at = l.find("\"status\":\"");
    if (at != std::string::npos) out.push_back(l.substr(at + 10, l.find('"', at + 10) - at - 10));
  }
  return out;
}

// The record that decides "finished" holds every setting that changes the
// output: a host option (pad=, peak=, select=, context=, ranges=, second=)
// or a second input changed in place renders the file again.
TEST_F(BatchTest, ResumeSeesEverySettingThatChangesTheOutput) {
  RunCommand("mkdir -p " + Q("in") + " && sox -n -r 22050 -c 2 -b 16 " + Q("in/t.wav") +
             " synth 1.2 sine 300 sine 700 gain -6 && sox -n -r 22050 -c 2 -b 16 " + Q("b.wav") +
             " synth 1.2 sine 500 gain -6 && cp " + Q("b.wav") + " " + Q("c.wav"));
  const struct {
    const char* name;
    std::string first, second;
  } cases[] = {
      {"pad", "reverb pad=0", "reverb pad=0.1"},
      {"peak", "normalize peak=1000", "normalize peak=2000"},
      {"select", "dehiss select=0.4-0.8", "dehiss select=0.4-0.9"},
      {"context", "dehiss select=0.4-0.8", "dehiss select=0.4-0.8 context=drop"},
      {"ranges", "devocal ranges=0-0.1", "devocal ranges=0-0.2"},
      {"second", "mix second=" + dir.File("b.wav"), "mix second=" + dir.File("c.wav")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = std::string("out-") + c.name, report = std::string(c.name) + ".jsonl";
    auto run = [&](const std::string& chain) {
      const CommandResult r = Host("batch " + ShellQuote(chain) + " --in " + Q("in") + " --out " + Q(out) +
                                   " --report " + Q(report) + " --quiet");
      EXPECT_EQ(r.exitCode, 0) << r.output;
    };
    run(c.first);
    run(c.first);
    run(c.second);
    EXPECT_EQ(Statuses(dir.File(report)), (std::vector<std::string>{"done", "skipped", "done"}));
  }
  // The same second= path with other contents.
  const std::string chain = "mix second=" + dir.File("c.wav");
  Host("batch " + ShellQuote(chain) + " --in " + Q("in") + " --out " + Q("out-second") + " --report " +
       Q("second.jsonl") + " --quiet");
  RunCommand("sox -n -r 22050 -c 2 -b 16 " + Q("c.wav") + " synth 1.2 sine 900 gain -6");
  Host("batch " + ShellQuote(chain) + " --in " + Q("in") + " --out " + Q("out-second") + " --report " +
       Q("second.jsonl") + " --quiet");
  EXPECT_EQ(Statuses(dir.File("second.jsonl")),
            (std::vector<std::string>{"done", "skipped", "done", "skipped", "done"}));
}

// A word of the chain that names a processor is that processor, even in a
// folder holding a file of that name; --chain-file takes a file, and says so.
TEST_F(BatchTest, AProcessorNameIsNeverReadAsAChainFile) {
  Tones("in", 1, 0.2);
  ASSERT_EQ(Host("render " + Q("in/t00.wav") + " " + Q("f.wav") + " fade fade-in=0.1 --quiet --save-params " +
                 Q("normalize"))
                .exitCode,
            0);
  ASSERT_EQ(Host("render normalize " + Q("in/t00.wav") + " " + Q("n.wav") + " --quiet").exitCode, 0);
  CommandResult r = RunCommand("cd " + Q("") + " && " + kCleanEnv + ShellQuote(kHost) +
                               " batch normalize --in in --out out1");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r.output.find("from the file"), std::string::npos) << r.output;
  EXPECT_EQ(ReadBytes(dir.File("out1/t00.wav")), ReadBytes(dir.File("n.wav")));
  r = RunCommand("cd " + Q("") + " && " + kCleanEnv + ShellQuote(kHost) +
                 " batch --chain-file normalize --in in --out out2");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("the chain 'fade' from the file normalize"), std::string::npos) << r.output;
  EXPECT_EQ(ReadBytes(dir.File("out2/t00.wav")), ReadBytes(dir.File("f.wav")));
}

// An output never replaces its own input (--out the folder of --in), with or
// without --overwrite; and outputs of a batch into --out are not inputs.
TEST_F(BatchTest, OutputsNeverReplaceOrBecomeInputs) {
  Tones("in", 2, 0.1);
  const Bytes t00 = ReadBytes(dir.File("in/t00.wav"));
  for (const char* more : {"", " --overwrite"}) {
    SCOPED_TRACE(more);
    const CommandResult r =
        Host("batch 'equalizer band3=3' --in " + Q("in") + " --out " + Q("in") + " --quiet" + more);
    EXPECT_EQ(r.exitCode, 2) << r.output;
    EXPECT_NE(r.output.find("would replace its own input"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("choose another --out"), std::string::npos) << r.output;
    EXPECT_EQ(ReadBytes(dir.File("in/t00.wav")), t00);
  }
  ASSERT_EQ(Host("batch 'equalizer band3=3' --in " + Q("in") + " --out " + Q("out") + " --quiet").exitCode,
            0);
  WriteText(dir.File("list.txt"), "in/t00.wav\nout/t01.wav\n");
  const CommandResult r =
      Host("batch 'equalizer band3=3' --in " + Q("list.txt") + " --out " + Q("out") + " --dry-run");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("1 file is an output of a batch into"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("out/t01.wav\t"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("in/t00.wav\t"), std::string::npos) << r.output;
}

// Two batches on one --out: a file another batch holds the lock of is left to
// it, and its temporary files stay; once free, the leftovers go.
TEST_F(BatchTest, ASecondBatchLeavesALockedFileAlone) {
  Tones("in", 2, 0.1);
  ASSERT_EQ(RunCommand("mkdir " + Q("out")).exitCode, 0);
  const std::string lockName = dir.File("out/.t00.wav.zarnsp-lock"),
                    live = dir.File("out/.t00.wav.zarnsp-Ab3dE9");
  WriteBytes(live, {'x'});
  const int fd = ::open(lockName.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  const std::string batch =
      "batch 'fade fade-in=0' --jobs 1 --in " + Q("in") + " --out " + Q("out") + " --report " + Q("r.jsonl");
  CommandResult r = Host(batch);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("t00.wav: another batch is rendering it; left to that one"), std::string::npos)
      << r.output;
  EXPECT_EQ(Statuses(dir.File("r.jsonl")), (std::vector<std::string>{"busy", "done"}));
  EXPECT_TRUE(Exists(live));
  EXPECT_FALSE(Exists(dir.File("out/t00.wav")));
  ::close(fd);  // the other batch ends (its lock file stays behind, as after a kill)
  r = Host(batch + " --quiet");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(Statuses(dir.File("r.jsonl")), (std::vector<std::string>{"busy", "done", "done", "skipped"}));
  EXPECT_FALSE(Exists(live));
  EXPECT_FALSE(Exists(lockName));
}

// Names as long as the system allows get hidden files that fit, and resume.
TEST_F(BatchTest, LongNamesAreRenderedAndResumed) {
  Tones("in", 1, 0.1);
  const std::string name = std::string(251, 'n') + ".wav";  // 255 bytes
  ASSERT_EQ(RunCommand("mv " + Q("in/t00.wav") + " " + Q("in/" + name)).exitCode, 0);
  for (const char* status : {"done", "skipped"}) {
    const CommandResult r = Host("batch 'fade fade-in=0' --in " + Q("in") + " --out " + Q("out") +
                                 " --report " + Q("r.jsonl") + " --quiet");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(Statuses(dir.File("r.jsonl")).back(), status);
  }
  EXPECT_TRUE(Exists(dir.File("out/" + name)));
}

// A report the disk refuses a line of (the file size limit here) fails the
// batch with 3, which stops taking files; the report holds whole lines only.
TEST_F(BatchTest, AReportThatCannotBeWrittenStopsTheBatch) {
  Tones("in", 6, 0.05);
  const std::string before(64 * 1024 - 900, '#');
  WriteText(dir.File("r.jsonl"), before.substr(0, before.size() - 1) + "\n");
  const CommandResult r =
      RunCommand("bash -c " + ShellQuote("trap '' XFSZ; ulimit -f 64; exec " + ShellQuote(kHost) +
                                         " batch 'fade fade-in=0' --jobs 1 --quiet --in " + Q("in") +
                                         " --out " + Q("out") + " --report " + Q("r.jsonl")));
  EXPECT_EQ(r.exitCode, 3) << r.output;
  EXPECT_NE(r.output.find("r.jsonl: cannot be written: File too large; the batch stopped there"),
            std::string::npos)
      << r.output;
  const std::string text = ReadText(dir.File("r.jsonl"));
  ASSERT_EQ(text.compare(0, before.size(), before.substr(0, before.size() - 1) + "\n"), 0);
  EXPECT_EQ(text.back(), '\n');
  const std::vector<std::string> lines = Statuses(dir.File("r.jsonl"));
  EXPECT_GE(lines.size(), 1u);
  EXPECT_LT(lines.size(), 6u);
  size_t outputs = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.File("out")))
    if (e.path().filename().string()[0] != '.') ++outputs;
  EXPECT_LE(outputs, lines.size() + 1);  // at most the file whose line failed
}

// Qt (loaded for --pictures) sets the user's locale; a decimal comma must
// not turn level=0.5 into 0 nor "25.000" into "25,000" in the report.
TEST_F(BatchTest, ADecimalCommaLocaleChangesNoNumber) {
  const std::string locale = MakeDecimalCommaLocale(dir.Path());
  if (locale.empty()) GTEST_SKIP() << "no decimal-comma locale can be made (localedef, the locales package)";
  Tones("in", 1, 0.5);
  const CommandResult r = Host("batch 'normalize level=0.5' --in " + Q("in") + " --out " + Q("out") +
                                   " --pictures " + Q("pics") + " --report " + Q("r.jsonl") + " --quiet",
                               "LOCPATH=" + ShellQuote(dir.Path()) + " LC_ALL=" + locale);
  ASSERT_EQ(r.exitCode, 0) << r.output;
  int peak = 0;
  for (const short v : SoxRaw16(dir.File("out/t00.wav")))
    peak = std::max(peak, std::abs(static_cast<int>(v)));
  EXPECT_EQ(peak, 16384);
  const CommandResult json =
      RunCommand("/usr/bin/python3 -c " +
                 ShellQuote("import json,sys; r=json.loads(open(sys.argv[1]).readline()); "
                            "print(r['audio_seconds'], r['stages'][0]['settings']['level'])") +
                 " " + Q("r.jsonl"));
  EXPECT_EQ(json.exitCode, 0) << json.output;
  EXPECT_EQ(json.output, "0.5 0.5\n");
}

}  // namespace

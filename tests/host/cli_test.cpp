// The built daduvara command, end to end: what each command writes, its exit
// status, and the one-line reasons of its failures.
#include <gtest/gtest.h>

#include <signal.h>

#include <regex>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "common/page_setting.h"
#include "host_test_util.h"
#include "support/latin_print.h"
#include "image_io.h"

namespace {

using hosttest::Lines;
using hosttest::ListDir;
using hosttest::RunHost;
using hosttest::ScratchDir;

/// Writes the small turned spread as a PNG file.
std::string WriteSpread(const ScratchDir& dir, const std::string& name, int orientation = 1) {
  // The check is EXPECT and not ASSERT because googletest's ASSERT macros return void and this
  // function returns a string. A failed save is therefore recorded while the path still comes
  // back, and the caller carries on with a file that may be absent.
  std::string error;
  EXPECT_TRUE(HostSaveImage(*hosttest::BitmapOf(hosttest::SmallSpread(orientation)), dir / name, &error)) << error;
  return dir / name;
}

/// The lines of err that mention text.
size_t CountLinesWith(const std::string& err, const std::string& text) {
  // The sum counts lines, not matches: each comparison adds 0 or 1, so a line holding text twice
  // still counts once.
  size_t n = 0;
  for (const std::string& line : Lines(err)) n += line.find(text) != std::string::npos;
  return n;
}

TEST(HostCli, CorrectWritesThePagesOfEachInput) {
  ScratchDir dir;
  const std::string a = WriteSpread(dir, "left.png");
  const std::string b = WriteSpread(dir, "right.png");
  // RunHost keeps its capture files directly in dir.Path() and removes them before it returns.
  // Output goes to a subfolder, so the exact listings below hold only what the command wrote.
  auto r = RunHost({"correct", a, b, "-o", dir / "out"}, dir.Path());
  EXPECT_EQ(r.status, 0) << r.err;
  // ListDir sorts the names, so this compares the set of files and says nothing about the order of
  // writing. Each output name is the input's stem plus _1 or _2.
  EXPECT_EQ(ListDir(dir / "out"), (std::vector<std::string>{"left_1.png", "left_2.png", "right_1.png", "right_2.png"}));
  EXPECT_TRUE(r.out.empty()) << r.out;  // the module's lines only with --verbose
  // The report names an output file followed by " (", so this pattern matches once for each input,
  // giving 2 for left and right.
  EXPECT_EQ(CountLinesWith(r.err, "_1.png ("), 2u) << r.err;
  // The small spread's outline fails its check: the line says so, as a warning.
  EXPECT_EQ(CountLinesWith(r.err, ": warning: book lying sideways"), 2u) << r.err;
  EXPECT_EQ(CountLinesWith(r.err, "edges not straightened: the page outline did not pass its check"), 2u) << r.err;

  // Pages come back readable, at the input's resolution; no split gives _1 only.
  std::string error, warning;
  HostBitmap page = HostLoadImage(dir / "out/left_1.png", {}, &error, &warning);
  ASSERT_TRUE(page) << error;
  // 150 is the dpi that SmallSpread sets and BitmapOf hands to the bitmap, so the value has
  // survived saving the input, the correction and loading the page.
  EXPECT_EQ(page->Resolution(), 150u);
  // The second run has its own output folder, so the listing after it cannot pick up pages of the
  // first run.
  r = RunHost({"correct", a, "-o", dir / "tif", "--ps", "0", "--pc", "0", "--format", "tif", "--verbose"}, dir.Path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ListDir(dir / "tif"), (std::vector<std::string>{"left_1.tif"}));
  EXPECT_NE(r.out.find("registered - DaduVara plug-in"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" - BCC_SC : "), std::string::npos) << r.out;
}

TEST(HostCli, CorrectFailuresGiveOneLinePerFileAndNoPartialFile) {
  ScratchDir dir;
  const std::string good = WriteSpread(dir, "good.png");
  const std::string bytes = hosttest::ReadFile(good);
  // Keeping the first third leaves the beginning of a real PNG, so the file looks like an image
  // but its data ends early.
  hosttest::WriteFile(dir / "cut.png", bytes.substr(0, bytes.size() / 3));
  std::string error;
  // This 40 by 40 picture is a valid PNG. It can be read and is turned down afterwards, which is
  // why its line says "refused" where the cut and absent files say "unreadable".
  ASSERT_TRUE(HostSaveImage(*hosttest::BitmapOf(hosttest::Pattern(40, 40, 150)), dir / "tiny.png", &error));

  // The good file stands between failing ones, so its pages prove that a failure neither stops the
  // files after it nor undoes those already written.
  auto r =
      RunHost({"correct", dir / "cut.png", good, dir / "tiny.png", dir / "gone.png", "-o", dir / "out"}, dir.Path());
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(CountLinesWith(r.err, "cut.png: unreadable: "), 1u) << r.err;
  EXPECT_EQ(CountLinesWith(r.err, "tiny.png: refused: "), 1u) << r.err;
  EXPECT_EQ(CountLinesWith(r.err, "gone.png: unreadable: "), 1u) << r.err;
  EXPECT_EQ(CountLinesWith(r.err, "3 of 4 files failed"), 1u) << r.err;
  // ListDir also returns names that begin with a dot, so a leftover temporary file of a failed
  // input would break this comparison too.
  EXPECT_EQ(ListDir(dir / "out"), (std::vector<std::string>{"good_1.png", "good_2.png"}));

  // An output folder that cannot be made: one reason, nothing written.
  hosttest::WriteFile(dir / "plainfile", "x");
  // A regular file stands where the parent folder should be, so creating "out" beneath it must
  // fail whatever the user's permissions are.
  r = RunHost({"correct", good, "-o", dir / "plainfile/out"}, dir.Path());
  EXPECT_NE(r.status, 0);
  ASSERT_EQ(Lines(r.err).size(), 1u) << r.err;
  EXPECT_NE(r.err.find("cannot create the output folder"), std::string::npos) << r.err;

  // Undecided orientation, a missing module, a usage error.
  hosttest::WriteFile(dir / "blank.png", "");
  std::string e2;
  // A uniform picture has no print from which a direction could be read. This save replaces the
  // empty blank.png written just above.
  ASSERT_TRUE(HostSaveImage(*hosttest::BitmapOf(synth::MakeUniform(600, 600, 200, 150)), dir / "blank.png", &e2));
  // With --or 2 the command has to find the orientation itself, as the third case of the analyze
  // test shows, and here it finds none.
  r = RunHost({"correct", dir / "blank.png", "-o", dir / "o2", "--or", "2"}, dir.Path());
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(CountLinesWith(r.err, "blank.png: failed: the orientation could not be decided"), 1u) << r.err;
  // ListDir swallows the error of a folder that does not exist, so this holds whether o2 was
  // created and left empty or not created at all.
  EXPECT_TRUE(ListDir(dir / "o2").empty());
  r = RunHost({"correct", good, "-o", dir / "o3", "--module", dir / "none.so"}, dir.Path());
  EXPECT_NE(r.status, 0);
  ASSERT_EQ(Lines(r.err).size(), 1u) << r.err;
  EXPECT_NE(r.err.find("cannot load the module"), std::string::npos) << r.err;
  r = RunHost({"correct", good, "-o", dir / "o4", "--format", "gif"}, dir.Path());
  // Exit status 2 is the one these tests expect for a command line that is refused, as opposed to
  // 1 for work that was started and failed.
  EXPECT_EQ(r.status, 2) << r.err;
}

TEST(HostCli, AnalyzeWritesTheWholeRecordAsJson) {
  ScratchDir dir;
  const std::string turned = WriteSpread(dir, "turned.png", 1);
  const std::string upright = WriteSpread(dir, "upright.png", 0);
  // Every field of the record by its name, then the run's own keys.
  std::vector<std::string> fields = {
#define FIELD_NAME(name) #name,
      BCC_PAGE_SETTING_FIELDS(FIELD_NAME, FIELD_NAME, FIELD_NAME, FIELD_NAME, FIELD_NAME, FIELD_NAME)
#undef FIELD_NAME
  };
  // The macro above turns each field name into a string, so a field added to
  // BCC_PAGE_SETTING_FIELDS is checked here without touching the test. These two keys are not part
  // of that list.
  fields.insert(fields.end(), {"OR", "f"});
  // One analyze run: the input, the value for --or, the orientation the record must report, and
  // whether the record must also hold the votes behind an automatic decision.
  struct Case {
    std::string input;
    const char* OR;
    int expectedOR;
    bool votes;
  };
  // The first two cases state the orientation and get it back. The third passes 2 for the turned
  // spread, so the record must hold the decided value 1 rather than the 2 that was asked for.
  const Case cases[] = {{turned, "1", 1, false}, {upright, "0", 0, false}, {turned, "2", 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input + " --or " + c.OR);
    const std::string json = dir / "a.json";
    // Every case writes the same a.json, hence --overwrite from the second case on.
    const auto r = RunHost({"analyze", c.input, "--or", c.OR, "--json", json, "--overwrite"}, dir.Path());
    // ASSERT ends the test here on failure, because parsing an absent or stale file below would
    // only hide the real reason.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    const nlohmann::json j = nlohmann::json::parse(hosttest::ReadFile(json));
    for (const std::string& field : fields) EXPECT_TRUE(j.contains(field)) << field;
    // Together with the loop above, the exact size rules out unexpected keys. With votes the
    // record has fields.size() + 3 keys, without them fields.size() + 2.
    EXPECT_EQ(j.size(), fields.size() + (c.votes ? 1 : 0) + 2);  // and Upright, Layout
    for (const char* side : {"Left", "Right", "Top", "Bottom"}) EXPECT_TRUE(j["BCC_LEFT_PAGE_RECT"].contains(side));
    // Both shadow profiles must have exactly as many entries as this length says, so a reader of
    // the JSON can rely on it.
    const int length = j["BCC_SC_SHADOW_PRFL_LENGTH"];
    EXPECT_GT(length, 0);
    EXPECT_EQ(j["BCC_SC_SHADOW_PRFL_1"].size(), size_t(length));
    EXPECT_EQ(j["BCC_SC_SHADOW_PRFL_2"].size(), size_t(length));
    EXPECT_EQ(j["OR"], c.expectedOR);
    EXPECT_EQ(j["f"], 2);
    EXPECT_EQ(j["BCC_DIRECTION"], 0);
    // The get<int>() calls make this a comparison of plain integers instead of two JSON values.
    EXPECT_LT(j["BCC_SC_MBR_PT_X"].get<int>(), j["BCC_SC_MBR_END_X"].get<int>());
    if (c.votes) {
      // In the turned book the lines of print run down the scan, so the votes for that direction
      // must outnumber the others.
      EXPECT_GT(j["OrientationVotes"]["LinesDown"].get<int>(), j["OrientationVotes"]["LinesAcross"].get<int>());
    }
  }

  // A broken input: a reason and no file.
  hosttest::WriteFile(dir / "bad.png", "\x89PNG\r\n\x1a\n broken");
  // The file carries the PNG signature followed by text, so it is recognisable as a PNG yet cannot
  // be decoded.
  const auto r = RunHost({"analyze", dir / "bad.png", "--json", dir / "bad.json"}, dir.Path());
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "bad.json"));
}

TEST(HostCli, RunGivesTheScriptItsArgumentsAndCancelRunCancels) {
  ScratchDir dir;
  const std::string spread = WriteSpread(dir, "spread.png");
  // The script records each string passed to CallBack and asks for cancellation at one particular
  // string. After DaduVara returns, it prints the last string recorded together with the return
  // value, so the output shows how the run ended.
  hosttest::WriteFile(dir / "cancel.lua", R"(
    local seen = {}
    function CallBack(s)
      seen[#seen + 1] = s
      if s == "DaduVara:%20" then CancelRun() end
    end
    local pages = DaduVara({"IM", LoadImage(arg[1])}, {"OR", 1})
    print("outcome " .. seen[#seen] .. " " .. tostring(pages))
    print("args " .. #arg .. " " .. arg[2])
  )");
  // "--flag" comes after the script's path, so it belongs to the script. The command must pass it
  // on rather than reject it as an unknown option.
  auto r = RunHost({"run", dir / "cancel.lua", spread, "--flag"}, dir.Path());
  EXPECT_EQ(r.status, 0) << r.err;
  // A cancelled run reports FALSE as its last callback and returns nil in place of pages.
  EXPECT_NE(r.out.find("outcome DaduVara:FALSE nil"), std::string::npos) << r.out;
  // #arg counts from arg[1], which is the spread, so two arguments means that the script's own
  // name is not counted.
  EXPECT_NE(r.out.find("args 2 --flag"), std::string::npos) << r.out;

  hosttest::WriteFile(dir / "fails.lua", "error('stop here')");
  r = RunHost({"run", dir / "fails.lua"}, dir.Path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("stop here"), std::string::npos) << r.err;
}

TEST(HostCli, RunGivesDebugOnlyWhenAllowedAndSandboxes) {
  ScratchDir dir;
  // The script indexes os, so it would stop with an error if the sandbox removed the whole table.
  // Status 0 with "execute nil" shows that os remains and only os.execute is gone.
  hosttest::WriteFile(dir / "libs.lua", "print('debug ' .. type(debug) .. ' execute ' .. type(os.execute))");
  const struct {
    std::vector<std::string> flags;
    const char* expected;
  } cases[] = {
      {{}, "debug nil execute function"},
      {{"--allow-debug"}, "debug table execute function"},
      {{"--sandbox"}, "debug nil execute nil"},
  };
  for (const auto& c : cases) {
    // The flags go in before the script's path, since what follows the path is handed to the
    // script.
    std::vector<std::string> args{"run"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    args.push_back(dir / "libs.lua");
    const auto r = RunHost(args, dir.Path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out;
  }
}

/// Runs daduvara with args and sends it SIGINT once its standard error holds
/// trigger; returns the exit status (-1 when it did not exit) and the error text.
std::pair<int, std::string> RunAndInterrupt(const std::vector<std::string>& args, const std::string& trigger) {
  // A pipe is used where RunHost uses files, because the text must be seen while the command is
  // still running in order to time the signal.
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    // Only standard error goes into the pipe. Standard output stays that of the test program.
    dup2(fds[1], STDERR_FILENO);
    close(fds[0]);
    hosttest::ExecHost(args);
  }
  // The parent has to drop its own copy of the write end, otherwise read would not report the end
  // of the stream after the command exits and the loop would hang.
  close(fds[1]);
  std::string err;
  bool sent = false;
  char buffer[512];
  // The loop goes on after the signal until the stream ends, so err also holds what the command
  // says while it shuts down, and the command cannot block on a full pipe.
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) {
    err.append(buffer, size_t(n));
    // The search covers all text so far and not just the new piece, because the trigger may be
    // split between two reads.
    if (!sent && err.find(trigger) != std::string::npos) {
      // The signal goes to this one process, unlike Ctrl-C in a terminal, which reaches the whole
      // foreground group. Any worker processes have to be stopped by the command itself.
      kill(pid, SIGINT);
      sent = true;
    }
  }
  close(fds[0]);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  // A process killed by the signal gives -1, so a caller that expects 130 also checks that the
  // command caught SIGINT and exited by its own choice.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, err};
}

TEST(HostCli, CtrlCStopsCleanly) {
  ScratchDir dir;
  // One job at a time makes the files finish in the order given, which the checks on the second
  // and third file depend on.
  std::vector<std::string> args{"correct", "-j", "1"};
  for (const char* name : {"a.png", "b.png", "c.png"}) args.push_back(WriteSpread(dir, name));
  args.push_back("-o");
  args.push_back(dir / "out");
  // Interrupt as soon as the first file is reported done.
  const auto [status, err] = RunAndInterrupt(args, "out/a_2.png (");
  // 130 is the shell convention for an interrupted command: 128 plus 2, the number of SIGINT.
  EXPECT_EQ(status, 130) << err;
  EXPECT_NE(err.find("interrupted"), std::string::npos) << err;
  // The second file either finished or was cancelled; the third never started.
  // Every file has both its pages or none, and no temporary file is left.
  const auto names = ListDir(dir / "out");
  for (const std::string& n : names) EXPECT_NE(n[0], '.') << n;
  // Both pages of a.png exist by the time the trigger appears, so 2 is the least possible. 4 means
  // that b.png was finished as well, and an odd count would mean a half-written pair.
  EXPECT_TRUE(names.size() == 2 || names.size() == 4) << names.size();
  EXPECT_EQ(std::count(names.begin(), names.end(), "c_1.png"), 0);
}

// With files in worker processes, Ctrl-C cancels every file in flight and
// starts no other: the files reported are the first ones, in order, each
// with both its pages (OK) or none (cancelled), and the count of files not
// started says the rest.
TEST(HostCli, CtrlCStopsEveryWorker) {
  ScratchDir dir;
  // Eight files for two workers leave plenty of work waiting when the signal arrives after the
  // first one.
  const std::vector<std::string> names{"a", "b", "c", "d", "e", "f", "g", "h"};
  std::vector<std::string> args{"correct", "-j", "2", "-o", dir / "out"};
  for (const std::string& n : names) args.push_back(WriteSpread(dir, n + ".png"));
  const auto [status, err] = RunAndInterrupt(args, "out/a_2.png (");
  EXPECT_EQ(status, 130) << err;
  const auto written = ListDir(dir / "out");
  for (const std::string& n : written) EXPECT_NE(n[0], '.') << n;
  const auto lines = Lines(err);
  size_t reported = 0;
  for (const std::string& line : lines) {
    // Only the lines that report a file carry the "[n/8] " mark, so messages of other kinds are
    // skipped.
    if (line.find("] ") == std::string::npos) continue;
    // The lines must come in input order, so the number seen so far picks the expected name. at()
    // throws if more than eight lines are reported instead of reading past the end.
    const std::string& name = names.at(reported);
    // For the first report the expected text is "[1/8] " followed by the path of a.png.
    EXPECT_NE(line.find("[" + std::to_string(reported + 1) + "/8] " + (dir / (name + ".png"))), std::string::npos)
        << err;
    const bool ok = line.find(" -> ") != std::string::npos;
    EXPECT_TRUE(ok || line.find(": cancelled") != std::string::npos) << line;
    // The report and the folder must agree: a file reported with " -> " has both pages, a
    // cancelled one has neither.
    EXPECT_EQ(std::count(written.begin(), written.end(), name + "_1.png"), ok ? 1 : 0) << line;
    EXPECT_EQ(std::count(written.begin(), written.end(), name + "_2.png"), ok ? 1 : 0) << line;
    ++reported;
  }
  // Without at least one report the loop above would have checked nothing.
  ASSERT_GE(reported, 1u) << err;
  EXPECT_LT(reported, names.size()) << err;
  // A cancelled file counts as started. With 3 files reported, finished or cancelled, the line
  // must read "interrupted: 5 of 8 files not started".
  EXPECT_EQ(CountLinesWith(err, "interrupted: " + std::to_string(names.size() - reported) + " of 8 files not started"),
            1u)
      << err;
  for (size_t i = reported; i < names.size(); ++i)
    EXPECT_EQ(std::count(written.begin(), written.end(), names[i] + "_1.png"), 0) << names[i];
}

// Files in worker processes give the same pages, the same report in the same
// order and the same exit status as one process; with --verbose the module's
// lines of every file come through, its start-up line once.
TEST(HostCli, WorkersMatchOneProcess) {
  ScratchDir dir;
  std::vector<std::string> inputs;
  for (const char* name : {"a.png", "b.png", "c.png", "d.png", "e.png"}) inputs.push_back(WriteSpread(dir, name));
  const std::string bytes = hosttest::ReadFile(inputs[0]);
  hosttest::WriteFile(dir / "b.png", bytes.substr(0, bytes.size() / 3));  // unreadable, in the middle
  // This replaces the turned d.png under the same path, so the inputs list stays valid and the
  // batch mixes both orientations.
  WriteSpread(dir, "d.png", 0);                                           // upright
  // Both runs write to the same folder name, so the paths in their reports are identical and can
  // be compared as text.
  const auto run = [&](const char* jobs) {
    std::vector<std::string> args{"correct", "-j", jobs, "-o", dir / "out", "--verbose"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    return RunHost(args, dir.Path());
  };
  const auto one = run("1");
  // Moving the folder away keeps the first run's pages for the comparison and lets the second run
  // start without existing files.
  std::filesystem::rename(dir / "out", dir / "out1");
  const auto three = run("3");
  // The cut b.png makes the batch fail with 1. Fixing the value here keeps the next check from
  // passing merely because both runs broke in the same way.
  EXPECT_EQ(one.status, 1) << one.err;
  EXPECT_EQ(three.status, one.status) << three.err;
  // The module's status lines are left out, as only their count is compared below. The pattern
  // removes an ending such as "; 1.25 s", since timings differ between runs.
  const auto reportOf = [](const std::string& err) {
    std::vector<std::string> report;
    // Each line without its time: the rest is the same.
    for (const std::string& line : Lines(err))
      if (line.find("status DaduVara") == std::string::npos)
        report.push_back(std::regex_replace(line, std::regex("; [0-9.]+ s$"), ""));
    return report;
  };
  // Comparing the vectors checks the order of the lines as well as their text.
  EXPECT_EQ(reportOf(three.err), reportOf(one.err)) << three.err;
  EXPECT_EQ(CountLinesWith(three.err, "status DaduVara:OK"), CountLinesWith(one.err, "status DaduVara:OK"));
  const auto names = ListDir(dir / "out");
  EXPECT_EQ(names, ListDir(dir / "out1"));
  // The pages are compared byte for byte, so the number of workers must not influence the encoded
  // files either.
  for (const std::string& n : names)
    EXPECT_EQ(hosttest::ReadFile(dir / ("out/" + n)), hosttest::ReadFile(dir / ("out1/" + n))) << n;
  EXPECT_EQ(CountLinesWith(three.out, "registered - DaduVara plug-in"), 1u) << three.out;
  EXPECT_EQ(CountLinesWith(three.out, " - BCC_SC : "), CountLinesWith(one.out, " - BCC_SC : ")) << three.out;
}

TEST(HostCli, ThreadsOptionReachesTheModuleAndRefusesBadCounts) {
  ScratchDir dir;
  // The script prints an environment variable, which shows that the option's value is passed on
  // through DADUVARA_THREADS.
  hosttest::WriteFile(dir / "threads.lua", "print('threads ' .. tostring(os.getenv('DADUVARA_THREADS')))");
  // The option is accepted both ahead of the command with a separate value and after it in the "="
  // form.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--threads", "3", "run", dir / "threads.lua"},
                                               std::vector<std::string>{"run", "--threads=3", dir / "threads.lua"}}) {
    const auto r = RunHost(args, dir.Path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("threads 3"), std::string::npos) << r.out;
  }
  const std::string spread = WriteSpread(dir, "spread.png");
  auto r = RunHost({"--threads", "2", "correct", spread, "-o", dir / "out"}, dir.Path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ListDir(dir / "out"), (std::vector<std::string>{"spread_1.png", "spread_2.png"}));
  // Two numbers outside the accepted range and one word that is not a number. Both commands must
  // refuse each of them as a usage error.
  for (const char* bad : {"0", "65", "two"}) {
    EXPECT_EQ(RunHost({"--threads", bad, "correct", spread, "-o", dir / "bad"}, dir.Path()).status, 2) << bad;
    EXPECT_EQ(RunHost({"--threads", bad, "run", dir / "threads.lua"}, dir.Path()).status, 2) << bad;
  }
}

TEST(HostCli, HelpAndVersion) {
  ScratchDir dir;
  for (const char* command : {"correct", "analyze", "run"}) {
    SCOPED_TRACE(command);
    const auto r = RunHost({command, "--help"}, dir.Path());
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Example"), std::string::npos) << r.out;
  }
  auto r = RunHost({"--help"}, dir.Path());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("daduvara correct"), std::string::npos) << r.out;
  r = RunHost({"--version"}, dir.Path());
  EXPECT_EQ(r.status, 0);
  // rfind with position 0 can only match at the very start, so this tests that the output begins
  // with "daduvara ".
  EXPECT_EQ(r.out.rfind("daduvara ", 0), 0u) << r.out;
  // No command at all counts as a usage error, unlike --help, which succeeds.
  r = RunHost({}, dir.Path());
  EXPECT_EQ(r.status, 2);
}

}  // namespace

namespace {

TEST(HostCli, RestoreWritesUprightPagesAndSaysWhatItDid) {
  ScratchDir dir;
  const std::string spread = WriteSpread(dir, "spread.png");
  auto r = RunHost({"correct", spread, "-o", dir / "out", "--restore"}, dir.Path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ListDir(dir / "out"), (std::vector<std::string>{"spread_1.png", "spread_2.png"}));
  std::string error, warning;
  HostBitmap page = HostLoadImage(dir / "out/spread_1.png", {}, &error, &warning);
  ASSERT_TRUE(page) << error;
  EXPECT_GT(page->Height(), page->Width()) << "a page of the turned book comes out upright";

  // A blank scan: written upright and unchanged, and the file counts as failed.
  std::string blankError;
  ASSERT_TRUE(
      HostSaveImage(*hosttest::BitmapOf(synth::MakeUniform(600, 400, 240, 150)), dir / "blank.png", &blankError))
      << blankError;
  r = RunHost({"correct", dir / "blank.png", "-o", dir / "blank", "--restore"}, dir.Path());
  // The status is 1 even though a page is written, so a script can tell a restored scan from one
  // that was passed through.
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(CountLinesWith(r.err, "not restored: "), 1u) << r.err;
  EXPECT_EQ(ListDir(dir / "blank"), (std::vector<std::string>{"blank_1.png"}));

  // "--json -" sends the record to standard output, which must then hold nothing but JSON, as the
  // whole of r.out is parsed.
  r = RunHost({"analyze", spread, "--restore", "--json", "-", "--overlay", dir / "restore.png"}, dir.Path());
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["mode"], "restore");
  EXPECT_EQ(j["status"], "restored") << j["message"];
  ASSERT_EQ(j["pages"].size(), 2u);
  EXPECT_TRUE(j["pages"][0]["straightened"].get<bool>());
  EXPECT_EQ(j["pages"][0]["corners_in_scan"].size(), 4u);
  EXPECT_NEAR(j["skew_deg"].get<double>(), 0.0, 0.1);
  EXPECT_TRUE(std::filesystem::exists(dir / "restore.png"));
  // --trace is refused together with --restore as a usage error.
  r = RunHost({"analyze", spread, "--restore", "--trace", "-"}, dir.Path());
  EXPECT_EQ(r.status, 2) << r.err;
}

/// An upright 150 dpi book without the generator's text.
synth::SpreadOptions UprightBookWithoutText() {
  // With the generator's text off, the callers decide what the pages show: plain figures in one
  // test, printed lines in the other.
  synth::SpreadOptions o;
  o.dpi = 150;
  o.orientation = 0;
  o.text = false;
  return o;
}

TEST(HostCli, RestoreTurnsAnUndecidedBookWhereItsFoldIs) {
  // An upright book with figures and no text lines: --or-fallback takes it
  // as lying sideways, where the restoration finds no fold; upright it does.
  ScratchDir dir;
  synth::Image im = synth::MakeSpread(UprightBookWithoutText());
  // The two blocks are 300 pixels square and mirror each other about the centre, covering -600 to
  // -300 and +300 to +600 across. The arithmetic is unsigned, so the picture must be at least 1200
  // wide and 300 high or the start values would wrap around.
  for (const uint32_t x0 : {im.width / 2 - 600, im.width / 2 + 300})
    for (uint32_t y = im.height / 2 - 150; y < im.height / 2 + 150; ++y)
      for (uint32_t x = x0; x < x0 + 300; ++x)
        for (uint32_t c = 0; c < im.channels; ++c) im.pixels[(size_t{y} * im.width + x) * im.channels + c] = 60;
  std::string error;
  ASSERT_TRUE(HostSaveImage(*hosttest::BitmapOf(im), dir / "figures.png", &error)) << error;
  // No --or is given, so the command has to settle the orientation by itself.
  auto r = RunHost({"correct", dir / "figures.png", "-o", dir / "out", "--restore"}, dir.Path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(CountLinesWith(r.err, "taken as upright book: the restoration found its fold so"), 2u) << r.err;
  EXPECT_EQ(ListDir(dir / "out"), (std::vector<std::string>{"figures_1.png", "figures_2.png"}));
  std::string warning;
  HostBitmap page = HostLoadImage(dir / "out/figures_1.png", {}, &error, &warning);
  ASSERT_TRUE(page) << error;
  EXPECT_GT(page->Height(), page->Width()) << "the pages come out upright";
}

TEST(HostCli, RestoreTurnsOverABookWhosePrintReadsUpsideDown) {
  ScratchDir dir;
  // MakeSpread fills truth with the layout it generated, and PrintLines needs it to place lines of
  // print on the pages.
  synth::SpreadTruth truth;
  synth::Image im = synth::MakeSpread(UprightBookWithoutText(), &truth);
  testprint::PrintLines(truth, 30, 10.0, &im);
  std::string error;
  ASSERT_TRUE(HostSaveImage(*hosttest::BitmapOf(im), dir / "upright.png", &error)) << error;
  // The second scan is the same picture turned upside down, so any difference between the runs
  // comes from the way it lies.
  ASSERT_TRUE(HostSaveImage(*hosttest::BitmapOf(testprint::UpsideDown(im)), dir / "over.png", &error)) << error;
  auto upright = RunHost({"correct", dir / "upright.png", "-o", dir / "out", "--restore"}, dir.Path());
  auto over = RunHost({"correct", dir / "over.png", "-o", dir / "out", "--restore"}, dir.Path());
  // The third run repeats over.png with the orientation stated outright, which must switch the
  // turning off. It has its own folder because its page names equal those of the run before.
  auto kept = RunHost({"correct", dir / "over.png", "-o", dir / "kept", "--restore", "--or", "1", "--upright", "1"},
                      dir.Path());
  EXPECT_EQ(upright.status, 0) << upright.err;
  EXPECT_EQ(over.status, 0) << over.err;
  EXPECT_EQ(kept.status, 0) << kept.err;
  const std::string line = "turned over: its text read upside down that way (--or 1 --upright 1 keeps it as it lies)";
  EXPECT_EQ(CountLinesWith(upright.err, "turned over"), 0u) << upright.err;
  // The full sentence is checked here, including the options that undo the turn, while the other
  // two runs must not mention turning at all.
  EXPECT_GE(CountLinesWith(over.err, line), 1u) << over.err;
  EXPECT_EQ(CountLinesWith(kept.err, "turned over"), 0u) << kept.err;
  // Turned over, the left-hand page is the upright scan's left-hand page.
  std::string warning;
  HostBitmap a = HostLoadImage(dir / "out/upright_1.png", {}, &error, &warning);
  HostBitmap b = HostLoadImage(dir / "out/over_1.png", {}, &error, &warning);
  ASSERT_TRUE(a && b) << error;
  EXPECT_EQ(a->Width(), b->Width());
  EXPECT_EQ(a->Height(), b->Height());
}

}  // namespace

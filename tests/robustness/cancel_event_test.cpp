// The cancel event of the stand-alone host (a named POSIX semaphore under
// /dev/shm): created for this user only, and removed when the host exits,
// whether the script ends, raises an error, or the user presses Ctrl-C.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "host/host_test_util.h"
#include "image_io.h"
#include "interrupt.h"
#include "lua_host.h"
#include "synth/synth.h"

namespace {

using hosttest::ScratchDir;

std::string SemaphorePath(pid_t pid) { return "/dev/shm/sem.IMAGEENG_CANCELED_EVENT_" + std::to_string(pid); }

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

/// A daduvara child running a script; stdout and stderr go to files.
class Child {
 public:
  Child(const std::vector<std::string>& args, const ScratchDir& dir) {
    const std::string out = dir / ".out", err = dir / ".err";
    pid_ = fork();
    if (pid_ == 0) {
      if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr)) _exit(126);
      hosttest::ExecHost(args);
    }
  }
  ~Child() {
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      Wait();
      std::remove(SemaphorePath(pid_).c_str());
    }
  }
  pid_t Pid() const { return pid_; }
  /// The exit status, or -1 when the child did not exit normally.
  int Wait() {
    int status = 0;
    waited_ = true;
    if (waitpid(pid_, &status, 0) != pid_ || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

 private:
  pid_t pid_ = -1;
  bool waited_ = false;
};

/// Another user's id, for events that are not this user's (root only).
constexpr uid_t kOtherUser = 65534;

sem_t* OpenSemaphore(pid_t pid, int flags, mode_t mode) {
  const std::string name = "/IMAGEENG_CANCELED_EVENT_" + std::to_string(pid);
  sem_t* sem = sem_open(name.c_str(), flags, mode, 0);
  return sem == SEM_FAILED ? nullptr : sem;
}

/// A semaphore under pid's event name, owned by uid. Another user's is made
/// under a name no host looks at and renamed once it is theirs: a host that
/// a test running beside this one starts sweeps stale events of this user,
/// and would take it in between.
bool MakeSemaphore(pid_t pid, uid_t uid) {
  if (uid == getuid()) {
    sem_t* sem = OpenSemaphore(pid, O_CREAT | O_EXCL, 0600);
    if (sem == nullptr) return false;
    sem_close(sem);
    return true;
  }
  const std::string name = "daduvara_test_event_" + std::to_string(getpid());
  sem_t* sem = sem_open(("/" + name).c_str(), O_CREAT | O_EXCL, 0600, 0);
  if (sem == SEM_FAILED) return false;
  sem_close(sem);
  const std::string made = "/dev/shm/sem." + name;
  if (chown(made.c_str(), uid, uid) == 0 && rename(made.c_str(), SemaphorePath(pid).c_str()) == 0) return true;
  std::remove(made.c_str());
  return false;
}

bool WaitFor(const std::string& path, int seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (Exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

/// A script that says it is running (arg[1]) and then works until arg[2]
/// appears or it has run for 30 s: a long batch job in a script loop.
constexpr const char* kWaitScript = R"(
  local ready = assert(io.open(arg[1], "w")) ready:close()
  local t0 = os.time()
  while os.time() - t0 < 30 do
    local go = io.open(arg[2])
    if go then go:close() break end
    for i = 1, 100000 do end
  end
  print("script done")
)";

// The module waits 40 ms at each progress check while the event exists, so
// there is none until a cancel is asked for (here CancelRun; Ctrl-C alike);
// then it is this user's only, and it goes when the host exits.
TEST(CancelEvent, MadeOnlyWhenACancelIsAskedForOwnerOnlyAndRemovedAtExit) {
  ScratchDir dir;
  hosttest::WriteFile(dir / "cancel.lua", R"(
    local function signal(path) local f = assert(io.open(path, "w")) f:close() end
    local function await(path)
      local t0 = os.time()
      while os.time() - t0 < 30 do
        local f = io.open(path) if f then f:close() return end
      end
    end
    signal(arg[1]) await(arg[2])
    CancelRun()
    signal(arg[3]) await(arg[4])
  )");
  Child child({"run", dir / "cancel.lua", dir / "ready", dir / "go", dir / "cancelled", dir / "end"}, dir);
  ASSERT_TRUE(WaitFor(dir / "ready", 20));
  EXPECT_FALSE(Exists(SemaphorePath(child.Pid())));
  hosttest::WriteFile(dir / "go", "");
  ASSERT_TRUE(WaitFor(dir / "cancelled", 20));
  struct stat st {};
  ASSERT_EQ(stat(SemaphorePath(child.Pid()).c_str(), &st), 0) << SemaphorePath(child.Pid());
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, getuid());
  hosttest::WriteFile(dir / "end", "");
  EXPECT_EQ(child.Wait(), 0) << hosttest::ReadFile(dir / ".err");
  EXPECT_FALSE(Exists(SemaphorePath(child.Pid())));
}

TEST(CancelEvent, RemovedAfterAScriptError) {
  ScratchDir dir;
  hosttest::WriteFile(dir / "fails.lua", "DaduVara({'IM', 'no image'})");
  Child child({"run", dir / "fails.lua"}, dir);
  EXPECT_EQ(child.Wait(), 1);
  EXPECT_FALSE(Exists(SemaphorePath(child.Pid())));
  EXPECT_NE(hosttest::ReadFile(dir / ".err").find("userdata expected"), std::string::npos)
      << hosttest::ReadFile(dir / ".err");
}

// Ctrl-C during a long script stops the script (not only the DaduVara call
// that may be running) and the host removes the event on its way out. A user
// who had to press Ctrl-C a second time would end the process at once and
// leave the semaphore behind.
TEST(CancelEvent, CtrlCStopsTheScriptAndRemovesTheEvent) {
  ScratchDir dir;
  hosttest::WriteFile(dir / "wait.lua", kWaitScript);
  Child child({"run", dir / "wait.lua", dir / "ready", dir / "go"}, dir);
  ASSERT_TRUE(WaitFor(dir / "ready", 20));
  kill(child.Pid(), SIGINT);
  EXPECT_EQ(child.Wait(), 130) << hosttest::ReadFile(dir / ".err");
  EXPECT_FALSE(Exists(SemaphorePath(child.Pid())));
  EXPECT_EQ(hosttest::ReadFile(dir / ".out").find("script done"), std::string::npos);
}

// A second Ctrl-C while a long correction runs ends the process at once
// (the first only cancels at the next progress point); the event goes too.
TEST(CancelEvent, SecondCtrlCEndsAtOnceAndRemovesTheEvent) {
  ScratchDir dir;
  synth::SpreadOptions o;  // 300 dpi: a correction that takes a while
  std::string error;
  ASSERT_TRUE(HostSaveImage(*hosttest::BitmapOf(synth::MakeSpread(o)), dir / "big.ppm", &error)) << error;
  hosttest::WriteFile(dir / "long.lua", R"(
    local image = LoadImage(arg[1])
    local ready = assert(io.open(arg[2], "w")) ready:close()
    for i = 1, 20 do DaduVara({"IM", image}, {"OR", 1}) end
    print("script done")
  )");
  Child child({"run", dir / "long.lua", dir / "big.ppm", dir / "ready"}, dir);
  ASSERT_TRUE(WaitFor(dir / "ready", 60));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  kill(child.Pid(), SIGINT);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  kill(child.Pid(), SIGINT);
  child.Wait();
  EXPECT_FALSE(Exists(SemaphorePath(child.Pid())));
  std::remove(SemaphorePath(child.Pid()).c_str());  // not left behind by a failure either
  EXPECT_EQ(hosttest::ReadFile(dir / ".out").find("script done"), std::string::npos);
}

// A host that has let go of the interrupts (its Lua state is being closed)
// may still hold the event, or the watcher may still be making it: a signal
// then ends the process as by default, and the event goes with it.
TEST(CancelEvent, ASignalAfterTheHostLetGoStillRemovesTheEvent) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      HostAttachInterrupt();
      std::string error;
      if (!HostRequestCancel(&error)) _exit(2);
      HostDetachInterrupt();
      raise(signal);
      _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    EXPECT_FALSE(Exists(SemaphorePath(child)));
    std::remove(SemaphorePath(child).c_str());
  }
}

// Every way out of a script that has made the event removes it: os.exit,
// SIGPIPE (a reader that went away: `| head -1`), the first SIGHUP or
// SIGTERM (which stop the script as Ctrl-C does).
TEST(CancelEvent, EveryWayOutRemovesTheEvent) {
  struct Case {
    const char* name;
    const char* ending;  // Lua run once the event exists and ready is written
    int signal;          // sent once ready exists (0: none)
    int status;          // exit status (-1: ended by the signal)
  };
  const Case cases[] = {
      {"os.exit", "while not io.open(arg[2]) do end os.exit(3)", 0, 3},
      {"SIGPIPE", "while true do end", SIGPIPE, -1},
      {"SIGHUP", "while true do end", SIGHUP, 130},
      {"SIGTERM", "while true do end", SIGTERM, 130},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    hosttest::WriteFile(dir / "exit.lua", std::string(R"(
      CancelRun()
      local ready = assert(io.open(arg[1], "w")) ready:close()
    )") + c.ending);
    Child child({"run", dir / "exit.lua", dir / "ready", dir / "go"}, dir);
    ASSERT_TRUE(WaitFor(dir / "ready", 20));
    EXPECT_TRUE(Exists(SemaphorePath(child.Pid())));
    hosttest::WriteFile(dir / "go", "");
    if (c.signal != 0) kill(child.Pid(), c.signal);
    EXPECT_EQ(child.Wait(), c.status) << hosttest::ReadFile(dir / ".err");
    EXPECT_FALSE(Exists(SemaphorePath(child.Pid())));
    std::remove(SemaphorePath(child.Pid()).c_str());
  }
}

// A kill -9 cannot clean up: the next start removes this user's events of
// processes that are gone, and leaves those of live processes and of other
// users alone.
TEST(CancelEvent, StaleEventsOfThisUserAreRemovedAtStart) {
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  waitpid(gone, nullptr, 0);
  const pid_t alive = getppid();
  ASSERT_TRUE(MakeSemaphore(gone, getuid()));
  ASSERT_TRUE(MakeSemaphore(alive, getuid()));
  const bool asRoot = getuid() == 0;
  pid_t foreign = -1;
  if (asRoot) {
    foreign = fork();
    if (foreign == 0) _exit(0);
    waitpid(foreign, nullptr, 0);
    ASSERT_TRUE(MakeSemaphore(foreign, kOtherUser));
  }
  {
    LuaHost host;
    std::string error;
    EXPECT_TRUE(host.Open(&error)) << error;
  }
  EXPECT_FALSE(Exists(SemaphorePath(gone)));
  EXPECT_TRUE(Exists(SemaphorePath(alive)));
  if (asRoot) {
    EXPECT_TRUE(Exists(SemaphorePath(foreign)));
  }
  for (pid_t pid : {gone, alive, foreign}) {
    if (pid > 0) std::remove(SemaphorePath(pid).c_str());
  }
}

// Another local user can make the event name of a future process: with mode
// 0666 and one post they made its run fail ("refused"), with 0600 they took
// its Ctrl-C away. The host never uses an event that it did not make: one
// under its name at the start refuses the start (a stale one of the same
// user is removed), one that appears later refuses the run.
TEST(CancelEvent, AnEventTheHostDidNotMakeIsNeverUsed) {
  const std::string mine = SemaphorePath(getpid());
  if (getuid() == 0) {
    ASSERT_TRUE(MakeSemaphore(getpid(), kOtherUser));
    LuaHost host;
    std::string error;
    EXPECT_FALSE(host.Open(&error));
    EXPECT_NE(error.find("belongs to user " + std::to_string(kOtherUser)), std::string::npos) << error;
    std::remove(mine.c_str());
  }
  ASSERT_TRUE(MakeSemaphore(getpid(), getuid()));  // stale: made under this pid, not by this host
  LuaHost host;
  std::string error;
  ASSERT_TRUE(host.Open(&error)) << error;
  EXPECT_FALSE(Exists(mine));
  ASSERT_TRUE(host.LoadModule(DADUVARA_MODULE_PATH, &error)) << error;

  // Made (0666, set) while the host runs: the run is refused with the reason.
  sem_t* forged = OpenSemaphore(getpid(), O_CREAT | O_EXCL, 0666);
  ASSERT_NE(forged, nullptr);
  sem_post(forged);
  std::vector<HostBitmap> pages;
  std::string reason;
  EXPECT_EQ(host.Correct(hosttest::BitmapOf(hosttest::SmallSpread()), {}, &pages, &reason), HostOutcome::Error);
  EXPECT_NE(reason.find("not made by this process"), std::string::npos) << reason;
  EXPECT_TRUE(pages.empty());
  EXPECT_EQ(host.RunString("DaduVara({'IM', 1})", &error), false);
  EXPECT_NE(error.find("not made by this process"), std::string::npos) << error;
  sem_close(forged);
  std::remove(mine.c_str());
  EXPECT_EQ(host.Correct(hosttest::BitmapOf(hosttest::SmallSpread()), {}, &pages, &reason), HostOutcome::Ok) << reason;
}

// A batch script spends its time inside DaduVara, where the count hook
// hardly ever fires: after Ctrl-C the file in progress was cancelled but the
// loop went on with the next ones. Now DaduVara (and LoadImage, SaveImage)
// raise "interrupted" after it, and the script ends with the file in progress.
TEST(CancelEvent, CtrlCEndsABatchScriptAfterTheFileInProgress) {
  ScratchDir dir;
  std::string error;
  ASSERT_TRUE(HostSaveImage(*hosttest::BitmapOf(hosttest::SmallSpread()), dir / "scan.png", &error)) << error;
  hosttest::WriteFile(dir / "batch.lua", R"(
    for i = 1, 100 do
      local image = LoadImage(arg[1])
      DaduVara({"IM", image}, {"OR", 1})
      local log = assert(io.open(arg[2], "a")) log:write("done\n") log:close()
    end
  )");
  Child child({"run", dir / "batch.lua", dir / "scan.png", dir / "log"}, dir);
  const auto lines = [&] {
    const std::string log = hosttest::ReadFile(dir / "log");
    return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (lines() < 2 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const int before = lines();
  ASSERT_GE(before, 2);
  kill(child.Pid(), SIGINT);
  EXPECT_EQ(child.Wait(), 130);
  EXPECT_LE(lines(), before + 1);
  EXPECT_NE(hosttest::ReadFile(dir / ".err").find("interrupted"), std::string::npos)
      << hosttest::ReadFile(dir / ".err");
  EXPECT_FALSE(Exists(SemaphorePath(child.Pid())));
}

}  // namespace

// The cancel event of the stand-alone host (a named POSIX semaphore under
// /dev/shm): created for this user only, and removed when the host exits,
// whether the script ends, raises an error, or the user presses Ctrl-C.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "host/host_test_util.h"
#include "image_io.h"
#include "synth/synth.h"

namespace {

using hosttest::ScratchDir;

std::string SemaphorePath(pid_t pid) {
  return "/dev/shm/sem.IMAGEENG_CANCELED_EVENT_" + std::to_string(pid);
}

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

TEST(CancelEvent, OwnerOnlyWhileRunningAndRemovedAtExit) {
  ScratchDir dir;
  hosttest::WriteFile(dir / "wait.lua", kWaitScript);
  Child child({"run", dir / "wait.lua", dir / "ready", dir / "go"}, dir);
  ASSERT_TRUE(WaitFor(dir / "ready", 20));
  struct stat st {};
  ASSERT_EQ(stat(SemaphorePath(child.Pid()).c_str(), &st), 0) << SemaphorePath(child.Pid());
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, getuid());
  hosttest::WriteFile(dir / "go", "");
  EXPECT_EQ(child.Wait(), 0);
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

}  // namespace

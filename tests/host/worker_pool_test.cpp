// The worker processes of a batch: every job is run once and reported once,
// a worker that dies loses only its job, and a stop starts no further job.
#include "worker_pool.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

/// Everything the parent is told, in order.
class Record : public PoolHandler {
 public:
  // Only starts go into this list, so its size is the number of jobs handed out and its order is
  // the order of handing out. The other callbacks file their data by job number.
  void Started(size_t job) override { events.push_back("start " + std::to_string(job)); }
  void Progress(size_t job, int percent) override { progress[job].push_back(percent); }
  void Line(size_t job, const std::string& text) override { lines[job].push_back(text); }
  void Output(size_t job, const std::string& text, bool stderrLine) override {
    (stderrLine ? errors : outputs)[job].push_back(text);
  }
  // Results and losses are maps keyed by job, so their sizes count distinct jobs.
  void Finished(size_t job, const std::string& result) override { results[job] = result; }
  void Lost(size_t job, const std::string& why) override { lost[job] = why; }

  std::vector<std::string> events;
  std::map<size_t, std::vector<int>> progress;
  std::map<size_t, std::vector<std::string>> lines, outputs, errors;
  std::map<size_t, std::string> results, lost;
};

TEST(WorkerPool, EveryJobOnceWithItsMessagesAndOutput) {
  Record record;
  WorkerPoolOptions options;
  options.jobs = 9;
  options.workers = 3;
  options.keepStdout = true;
  options.run = [](size_t job, WorkerChannel& channel) {
    channel.Progress(int(job) * 10);
    channel.Line("line of " + std::to_string(job));
    std::printf("stdout of %zu\n", job);
    std::fprintf(stderr, "stderr of %zu\n", job);
    // Job 0 sleeps 9 ms and job 8 only 1 ms, which makes the finishing order differ from the
    // starting order. The checks below therefore look everything up by job number.
    usleep(useconds_t(1000 * (9 - job)));  // later jobs end sooner
    // The zero byte is added as a one-character string because a plain literal would end there. A
    // channel that passed the result as a C string would deliver "result 0" and fail the
    // comparison, which covers the full length.
    return "result " + std::to_string(job) + std::string(1, '\0') + "after a zero byte";
  };
  RunWorkerPool(options, &record);
  ASSERT_EQ(record.events.size(), 9u);
  for (size_t job = 0; job < 9; ++job) {
    SCOPED_TRACE(job);
    EXPECT_EQ(record.events[job], "start " + std::to_string(job));  // handed out in order
    EXPECT_EQ(record.results[job], "result " + std::to_string(job) + std::string(1, '\0') + "after a zero byte");
    // Comparing whole lists also checks the count: a repeated message for the job would fail here.
    EXPECT_EQ(record.progress[job], std::vector<int>{int(job) * 10});
    EXPECT_EQ(record.lines[job], std::vector<std::string>{"line of " + std::to_string(job)});
    EXPECT_EQ(record.outputs[job], std::vector<std::string>{"stdout of " + std::to_string(job)});
    EXPECT_EQ(record.errors[job], std::vector<std::string>{"stderr of " + std::to_string(job)});
  }
  EXPECT_TRUE(record.lost.empty());
}

TEST(WorkerPool, ACrashLosesOnlyItsJob) {
  Record record;
  WorkerPoolOptions options;
  options.jobs = 6;
  options.workers = 2;
  options.run = [](size_t job, WorkerChannel&) {
    // Two kinds of death: a signal for job 2 and an exit status for job 4. Each takes a worker
    // with it, so with two workers job 5 can finish only if a dead one is replaced.
    if (job == 2) std::abort();
    if (job == 4) _exit(3);
    return std::to_string(job);
  };
  RunWorkerPool(options, &record);
  EXPECT_EQ(record.events.size(), 6u);
  EXPECT_EQ(record.results.size(), 4u);
  // Reading a map with [] adds missing keys, so the size is checked before this loop.
  for (size_t job : {0u, 1u, 3u, 5u}) EXPECT_EQ(record.results[job], std::to_string(job));
  ASSERT_EQ(record.lost.size(), 2u);
  EXPECT_NE(record.lost[2].find("signal " + std::to_string(SIGABRT)), std::string::npos) << record.lost[2];
  EXPECT_NE(record.lost[4].find("status 3"), std::string::npos) << record.lost[4];
}

TEST(WorkerPool, SetupFailureAndStop) {
  // Workers that cannot start lose every job, each reported once.
  Record failed;
  WorkerPoolOptions options;
  options.jobs = 3;
  options.workers = 2;
  options.setup = [] { return false; };
  options.run = [](size_t, WorkerChannel&) { return std::string("never"); };
  RunWorkerPool(options, &failed);
  // A start is still reported for each job whose worker failed its setup, and the loss follows.
  EXPECT_EQ(failed.events.size(), 3u);
  EXPECT_EQ(failed.lost.size(), 3u);
  EXPECT_TRUE(failed.results.empty());

  // A stop hands out no further job; the jobs in flight end as they would.
  Record stopped;
  // The options are reused, so the failing setup has to be cleared or these jobs would be lost
  // too.
  options.setup = nullptr;
  options.jobs = 20;
  options.run = [](size_t job, WorkerChannel&) {
    usleep(20000);
    return std::to_string(job);
  };
  // This turns true with the first result recorded by the handler. How many jobs are in flight by
  // then depends on timing, hence the loose bound below.
  options.stop = [&stopped] { return !stopped.results.empty(); };
  RunWorkerPool(options, &stopped);
  EXPECT_LT(stopped.events.size(), 20u);
  EXPECT_EQ(stopped.results.size() + stopped.lost.size(), stopped.events.size());
}

}  // namespace

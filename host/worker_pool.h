// Jobs run in worker processes: `daduvara correct -j N` keeps N files in
// flight, each worker a process of its own with its own Lua state and module
// (the module keeps per-process state: the cancel event is named by the
// process id, the last progress value is one per process, and its log lines
// go to the process's standard output).
//
//   WorkerChannel   the worker's side: progress, lines and the job's result
//                   sent to the parent
//   PoolHandler     the parent's side: what it does with each message, on its
//                   own (only) thread
//   RunWorkerPool   forks the workers, hands out the jobs 0..count-1 in order
//                   to whichever worker is free, and passes the messages on
//
// Method. Each worker is forked with three pipes: jobs in (a job number),
// messages out (framed: kind, length, bytes), and its standard output and
// standard error, which the parent reads as lines (the worker's descriptor 1
// goes to /dev/null when the parent does not want them). Workers sit in a
// process group of their own, so that a Ctrl-C at the terminal reaches the
// parent only; the parent passes it on to every worker once, and a worker
// whose parent dies gets an interrupt too. Once interrupted, the parent hands
// out no further job and waits for the jobs in flight. A worker that ends
// while it has a job (a crash) loses only that job: it is reported through
// PoolHandler::Lost and a fresh worker takes over the rest.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

class WorkerChannel {
 public:
  explicit WorkerChannel(int fd) : fd_(fd) {}
  void Progress(int percent);
  /// A whole line for the parent's report of the current job.
  void Line(const std::string& text);

 private:
  friend struct WorkerLoop;
  void Send(char kind, const std::string& bytes);
  int fd_;
};

constexpr size_t kNoJob = ~size_t{0};

class PoolHandler {
 public:
  virtual ~PoolHandler() = default;
  virtual void Started(size_t job) = 0;
  virtual void Progress(size_t job, int percent) = 0;
  virtual void Line(size_t job, const std::string& text) = 0;
  /// A line of the worker's standard output (only when asked for) or
  /// standard error, while it worked on job (kNoJob between jobs).
  virtual void Output(size_t job, const std::string& text, bool stderrLine) = 0;
  /// The job's result, as the job returned it.
  virtual void Finished(size_t job, const std::string& result) = 0;
  /// The worker ended while it worked on job; why says how.
  virtual void Lost(size_t job, const std::string& why) = 0;
};

struct WorkerPoolOptions {
  size_t jobs = 0;          ///< jobs 0..jobs-1
  size_t workers = 1;       ///< processes (at most jobs)
  bool keepStdout = false;  ///< the workers' standard output read as lines (else /dev/null)
  /// Run once in each worker before its first job; false ends the worker
  /// (its jobs go to the others, or are lost when every worker fails).
  std::function<bool()> setup;
  /// Run once in each worker after its last job (the worker then ends
  /// without running destructors: whatever setup made is released here).
  std::function<void()> teardown;
  /// One job in a worker; returns its result for PoolHandler::Finished.
  std::function<std::string(size_t job, WorkerChannel& channel)> run;
  /// Polled by the parent: true stops handing out jobs (an interrupt).
  std::function<bool()> stop;
};

/// Runs the jobs; returns after every worker ended. Jobs never started are
/// the ones after the last Started (in order). Call it while the process
/// has no other thread (a fork copies only the calling one: a lock another
/// thread holds would stay locked in the worker), and with the SIGINT
/// handlers the workers should have: they inherit them.
void RunWorkerPool(const WorkerPoolOptions& options, PoolHandler* handler);

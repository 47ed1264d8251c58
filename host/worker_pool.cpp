// Jobs run in worker processes (see worker_pool.h).
#include "worker_pool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>

namespace {

// Message kinds, worker to parent.
constexpr char kReady = 'R';
constexpr char kProgress = 'P';
constexpr char kLine = 'L';
constexpr char kResult = 'D';

bool WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= size_t(n);
  }
  return true;
}

bool ReadAll(int fd, void* data, size_t size) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= size_t(n);
  }
  return true;
}

/// Bytes read from a descriptor, cut into whole lines or framed messages.
struct Inbox {
  int fd = -1;
  std::string bytes;
  bool open() const { return fd >= 0; }
  /// Reads what is there; false at the end (or an error), the descriptor closed then.
  bool Fill() {
    char buffer[65536];
    for (;;) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n > 0) {
        bytes.append(buffer, size_t(n));
        if (size_t(n) < sizeof buffer) return true;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      close(fd);
      fd = -1;
      return false;
    }
  }
  bool NextLine(std::string* line, bool atEnd) {
    const size_t end = bytes.find('\n');
    if (end == std::string::npos) {
      if (!atEnd || bytes.empty()) return false;
      line->swap(bytes);
      bytes.clear();
      return true;
    }
    line->assign(bytes, 0, end);
    bytes.erase(0, end + 1);
    return true;
  }
  bool NextMessage(char* kind, std::string* body) {
    if (bytes.size() < 5) return false;
    uint32_t length;
    std::memcpy(&length, bytes.data() + 1, 4);
    if (bytes.size() < 5 + size_t{length}) return false;
    *kind = bytes[0];
    body->assign(bytes, 5, length);
    bytes.erase(0, 5 + size_t{length});
    return true;
  }
};

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

/// Everything up to the end of in (the writer is leaving).
void Drain(Inbox* in) {
  if (!in->open()) return;
  fcntl(in->fd, F_SETFL, fcntl(in->fd, F_GETFL) & ~O_NONBLOCK);
  while (in->Fill()) {
  }
}

struct Worker {
  pid_t pid = -1;
  int jobs = -1;  ///< write end: job numbers
  Inbox messages, out, err;
  bool ready = false;
  bool busy = false;
  size_t job = 0;
};

std::string EndText(int status) {
  if (WIFSIGNALED(status)) {
    const int s = WTERMSIG(status);
    return "the worker process ended on signal " + std::to_string(s) + " (" + strsignal(s) + ")";
  }
  if (WIFEXITED(status)) return "the worker process ended early (status " + std::to_string(WEXITSTATUS(status)) + ")";
  return "the worker process ended early";
}

}  // namespace

void WorkerChannel::Send(char kind, const std::string& bytes) {
  const uint32_t length = static_cast<uint32_t>(bytes.size());
  std::string frame(1, kind);
  frame.append(reinterpret_cast<const char*>(&length), 4);
  frame += bytes;
  WriteAll(fd_, frame.data(), frame.size());
}

void WorkerChannel::Progress(int percent) { Send(kProgress, std::to_string(percent)); }

void WorkerChannel::Line(const std::string& text) { Send(kLine, text); }

/// The worker's side: setup, then one job per job number read, until the end.
struct WorkerLoop {
  static int Run(const WorkerPoolOptions& options, int jobsFd, int messagesFd) {
    WorkerChannel channel(messagesFd);
    if (options.setup && !options.setup()) return 1;
    channel.Send(kReady, "");
    uint32_t job;
    while (ReadAll(jobsFd, &job, sizeof job)) {
      const std::string result = options.run(job, channel);
      std::fflush(stdout);  // its lines are read before the result
      std::fflush(stderr);
      channel.Send(kResult, result);
    }
    return 0;
  }
};

namespace {

class Pool {
 public:
  Pool(const WorkerPoolOptions& options, PoolHandler* handler) : options_(options), handler_(handler) {}

  void Run() {
    const size_t count = std::min(options_.workers < 1 ? size_t{1} : options_.workers, options_.jobs);
    // A worker gone is seen as a failed write, not as a signal.
    struct sigaction ignore {
    }, saved{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &saved);
    for (size_t i = 0; i < count; ++i) Spawn();
    for (;;) {
      if (!stopped_ && options_.stop && options_.stop()) Stop();
      Dispatch();
      if (!AnyWorkToWaitFor()) break;
      Wait();
    }
    for (Worker& w : workers_) Retire(&w);
    sigaction(SIGPIPE, &saved, nullptr);
    // Jobs handed out to nobody: every worker failed to start.
    while (!stopped_ && next_ < options_.jobs) {
      handler_->Started(next_);
      handler_->Lost(next_, "no worker process could start");
      ++next_;
    }
  }

 private:
  void Spawn() {
    int jobs[2], messages[2], out[2], err[2];
    if (pipe(jobs) != 0) return;
    if (pipe(messages) != 0 || pipe(err) != 0 || (options_.keepStdout && pipe(out) != 0)) {
      close(jobs[0]);
      close(jobs[1]);
      return;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) return;
    if (pid == 0) {
      setpgid(0, 0);
      prctl(PR_SET_PDEATHSIG, SIGINT);
      if (getppid() != parent) raise(SIGINT);
      for (Worker& w : workers_) CloseAll(&w);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, STDIN_FILENO);
      dup2(options_.keepStdout ? out[1] : null, STDOUT_FILENO);
      dup2(err[1], STDERR_FILENO);
      close(null);
      if (options_.keepStdout) {
        close(out[0]);
        close(out[1]);
      }
      close(err[0]);
      close(err[1]);
      close(jobs[1]);
      close(messages[0]);
      setvbuf(stdout, nullptr, _IOLBF, 0);  // whole lines, one write each
      signal(SIGPIPE, SIG_IGN);             // a parent gone is seen as a failed write
      const int status = WorkerLoop::Run(options_, jobs[0], messages[1]);
      if (options_.teardown) options_.teardown();
      std::fflush(stdout);
      std::fflush(stderr);
      _exit(status);
    }
    Worker w;
    w.pid = pid;
    w.jobs = jobs[1];
    close(jobs[0]);
    w.messages.fd = messages[0];
    close(messages[1]);
    w.err.fd = err[0];
    close(err[1]);
    if (options_.keepStdout) {
      w.out.fd = out[0];
      close(out[1]);
    }
    for (Inbox* in : {&w.messages, &w.out, &w.err})
      if (in->open()) SetNonBlocking(in->fd);
    workers_.push_back(std::move(w));
  }

  static void CloseAll(Worker* w) {
    for (Inbox* in : {&w->messages, &w->out, &w->err}) {
      if (in->open()) close(in->fd);
      in->fd = -1;
    }
    if (w->jobs >= 0) close(w->jobs);
    w->jobs = -1;
  }

  void Stop() {
    stopped_ = true;
    for (Worker& w : workers_)
      if (w.pid > 0) kill(w.pid, SIGINT);
  }

  void Dispatch() {
    for (Worker& w : workers_) {
      if (stopped_ || next_ >= options_.jobs) return;
      if (w.pid <= 0 || !w.ready || w.busy) continue;
      const uint32_t job = static_cast<uint32_t>(next_);
      if (!WriteAll(w.jobs, &job, sizeof job)) continue;  // its end is seen by Wait
      w.busy = true;
      w.job = next_++;
      handler_->Started(w.job);
    }
  }

  bool AnyWorkToWaitFor() const {
    for (const Worker& w : workers_) {
      if (w.pid <= 0) continue;
      if (w.busy) return true;
      if (!w.ready && !stopped_ && next_ < options_.jobs) return true;  // still starting
    }
    return false;
  }

  void Wait() {
    std::vector<pollfd> fds;
    std::vector<std::pair<Worker*, Inbox*>> owners;
    for (Worker& w : workers_) {
      if (w.pid <= 0) continue;
      for (Inbox* in : {&w.messages, &w.out, &w.err}) {
        if (!in->open()) continue;
        fds.push_back({in->fd, POLLIN, 0});
        owners.emplace_back(&w, in);
      }
    }
    if (poll(fds.data(), fds.size(), 200) <= 0) return;  // an interrupt, or the stop check's turn
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      Worker* w = owners[i].first;
      Inbox* in = owners[i].second;
      if (!in->open()) continue;  // its worker ended earlier in this round
      const bool more = in->Fill();
      if (in == &w->messages) {
        HandleMessages(w);
        if (!more) Ended(w);
      } else {
        HandleOutput(w, in, !more);
      }
    }
  }

  void HandleOutput(Worker* w, Inbox* in, bool atEnd) {
    std::string line;
    while (in->NextLine(&line, atEnd)) handler_->Output(w->busy ? w->job : kNoJob, line, in == &w->err);
  }

  void HandleMessages(Worker* w) {
    char kind;
    std::string body;
    while (w->messages.NextMessage(&kind, &body)) {
      switch (kind) {
        case kReady: w->ready = true; break;
        case kProgress:
          if (w->busy) handler_->Progress(w->job, std::atoi(body.c_str()));
          break;
        case kLine:
          if (w->busy) handler_->Line(w->job, body);
          break;
        case kResult:
          if (!w->busy) break;
          // The worker flushed its output before the result: take it first.
          for (Inbox* in : {&w->out, &w->err}) {
            if (!in->open()) continue;
            const bool more = in->Fill();
            HandleOutput(w, in, !more);
          }
          w->busy = false;
          handler_->Finished(w->job, body);
          break;
        default: break;
      }
    }
  }

  /// The worker's message pipe closed: it has ended (or is about to).
  void Ended(Worker* w) {
    for (Inbox* in : {&w->out, &w->err}) {
      Drain(in);
      HandleOutput(w, in, true);
    }
    int status = 0;
    const pid_t pid = w->pid;
    waitpid(pid, &status, 0);
    w->pid = -1;
    const bool wasBusy = w->busy;
    const size_t job = w->job;
    CloseAll(w);
    w->busy = false;
    if (wasBusy) {
      handler_->Lost(job, EndText(status));
      if (!stopped_ && next_ < options_.jobs) Spawn();
    }
  }

  void Retire(Worker* w) {
    if (w->jobs >= 0) close(w->jobs);  // the worker sees the end and leaves
    w->jobs = -1;
    if (w->pid > 0) {
      for (Inbox* in : {&w->messages, &w->out, &w->err}) Drain(in);
      int status = 0;
      waitpid(w->pid, &status, 0);
      w->pid = -1;
    }
    CloseAll(w);
  }

  const WorkerPoolOptions& options_;
  PoolHandler* handler_;
  std::deque<Worker> workers_;  // grows while its elements are in use (a worker replaced)
  size_t next_ = 0;
  bool stopped_ = false;
};

}  // namespace

void RunWorkerPool(const WorkerPoolOptions& options, PoolHandler* handler) {
  if (options.jobs == 0) return;
  Pool pool(options, handler);
  pool.Run();
}

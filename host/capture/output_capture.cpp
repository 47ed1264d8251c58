// Standard output taken away from the terminal (see output_capture.h).
#include "output_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

namespace {

// Points descriptor 1 elsewhere for the life of an object, then puts it back from a saved
// duplicate. The relay sends it into a pipe that a reader thread splits into lines for the sink,
// until the last write end closes.
void FlushStdout() {
  std::cout.flush();
  std::fflush(stdout);
}

}  // namespace

StdoutRedirect::StdoutRedirect(int fd) {
  FlushStdout();
  saved_ = dup(STDOUT_FILENO);
  if (saved_ >= 0 && fd >= 0) dup2(fd, STDOUT_FILENO);
}

void StdoutRedirect::Restore() {
  if (saved_ < 0) return;
  FlushStdout();
  dup2(saved_, STDOUT_FILENO);
  close(saved_);
  saved_ = -1;
}

QuietStdout::QuietStdout() : null_(open("/dev/null", O_WRONLY | O_CLOEXEC)), redirect_(null_) {}

QuietStdout::~QuietStdout() {
  // Standard output is put back before null_ closes; the member's own destructor then finds saved_
  // at -1 and does nothing.
  redirect_.Restore();
  if (null_ >= 0) close(null_);
}

StdoutRelay::StdoutRelay(std::function<void(const std::string&)> sink) : sink_(std::move(sink)) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  read_ = fds[0];
  redirect_ = std::make_unique<StdoutRedirect>(fds[1]);
  // Descriptor 1 now holds the write end. Were this copy left open, the reader would never see the
  // end and the join would hang.
  close(fds[1]);
  reader_ = std::thread([this] { Pump(); });
}

StdoutRelay::~StdoutRelay() {
  redirect_.reset();  // closes the last write end: the reader sees the end
  if (reader_.joinable()) reader_.join();
  if (read_ >= 0) close(read_);
}

void StdoutRelay::Pump() {
  std::string pending;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(read_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, size_t(n));
    size_t end;
    // "a\nb\nc" hands over "a" and "b"; "c" waits for more input.
    while ((end = pending.find('\n')) != std::string::npos) {
      sink_(pending.substr(0, end));
      pending.erase(0, end + 1);
    }
  }
  if (!pending.empty()) sink_(pending);
}

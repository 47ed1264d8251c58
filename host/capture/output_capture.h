// Standard output taken away from the terminal while the module prints its
// log lines (registration, stage timings, analysis messages).
//
//   StdoutRedirect  standard output to another descriptor while alive
//   QuietStdout     standard output to /dev/null while alive
//   StdoutRelay     standard output read back line by line by a reader
//                   thread and handed to a sink while alive
//
// Every change of standard output flushes the C and C++ streams first, so
// that no line crosses from one side to the other.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

class StdoutRedirect {
 public:
  explicit StdoutRedirect(int fd);
  ~StdoutRedirect() { Restore(); }
  StdoutRedirect(const StdoutRedirect&) = delete;
  StdoutRedirect& operator=(const StdoutRedirect&) = delete;
  /// Standard output back where it was (also done on destruction).
  void Restore();

 private:
  int saved_ = -1;
};

class QuietStdout {
 public:
  QuietStdout();
  ~QuietStdout();
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  int null_;
  StdoutRedirect redirect_;
};

class StdoutRelay {
 public:
  /// sink gets every whole line without its end of line, on the reader
  /// thread; a last unfinished line is handed over on destruction.
  explicit StdoutRelay(std::function<void(const std::string&)> sink);
  ~StdoutRelay();
  StdoutRelay(const StdoutRelay&) = delete;
  StdoutRelay& operator=(const StdoutRelay&) = delete;

 private:
  void Pump();

  std::function<void(const std::string&)> sink_;
  int read_ = -1;
  std::unique_ptr<StdoutRedirect> redirect_;
  std::thread reader_;
};

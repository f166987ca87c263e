// An Xvfb of its own for a test, on a display number the server picks itself, so tests
// running side by side never collide. Start sets DISPLAY for the test and its children.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace testsupport {

// Start forks a child that becomes the X server and reads back, through a pipe, the display number
// the server has chosen. That number is kept for display() and exported to the environment, so
// Start must succeed before anything opens a display. The destructor ends the child and waits for
// it, so no server outlives its object.
class VirtualServer {
 public:
  VirtualServer() = default;
  VirtualServer(const VirtualServer&) = delete;
  VirtualServer& operator=(const VirtualServer&) = delete;

  bool Start(std::string& error) {
    int fds[2];
    if (::pipe(fds) != 0) return error = "pipe failed", false;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      std::freopen("/dev/null", "w", stdout);
      std::freopen("/dev/null", "w", stderr);
      const std::string fd = std::to_string(fds[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1200x24",
               "-nolisten", "tcp", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline && number.find('\n') == std::string::npos) {
      pollfd wait{fds[0], POLLIN, 0};
      // Waiting in slices of 200 ms lets the loop check the deadline even when the server stays
      // silent.
      if (::poll(&wait, 1, 200) <= 0) continue;
      char c;
      // With the parent's write end closed, a child that exits early gives end of file here, which
      // ends the wait at once.
      if (::read(fds[0], &c, 1) != 1) break;
      number += c;
    }
    ::close(fds[0]);
    if (number.find('\n') == std::string::npos) return error = "Xvfb did not start", false;
    // Drops the newline that ends the number: "99\n" becomes display ":99".
    number.pop_back();
    display_ = ":" + number;
    ::setenv("DISPLAY", display_.c_str(), 1);
    return true;
  }

  ~VirtualServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

inline bool Installed(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace testsupport

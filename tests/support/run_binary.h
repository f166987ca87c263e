// Runs a program as a child process in a directory, with its output captured, a time limit
// (a program that does not end in time is killed and reported as hung), and optionally a
// limit on the size of the files it writes (a full disk as the program sees it).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "files.h"

namespace testsupport {

struct ChildRun {
  std::vector<std::string> arguments;  // after the program name
  std::filesystem::path directory;
  std::filesystem::path output;          // standard output and error go here
  long fileSizeLimit = -1;               // bytes; writes beyond fail with EFBIG
  std::vector<std::string> environment;  // NAME=VALUE added for the child
};

struct ChildOutcome {
  int status = -1;  // exit status, or 128 + signal
  bool hung = false;
  std::string output;
};

inline pid_t StartChild(const std::string& program, const ChildRun& run) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (chdir(run.directory.c_str()) != 0) _exit(120);
  const int fd = open(run.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) _exit(121);
  dup2(fd, 1);
  dup2(fd, 2);
  const int null = open("/dev/null", O_RDONLY);
  if (null >= 0) dup2(null, 0);
  if (run.fileSizeLimit >= 0) {
    signal(SIGXFSZ, SIG_IGN);  // the write fails instead of the process being killed
    const rlimit limit{static_cast<rlim_t>(run.fileSizeLimit),
                       static_cast<rlim_t>(run.fileSizeLimit)};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  for (const std::string& variable : run.environment) putenv(strdup(variable.c_str()));
  std::vector<std::string> all = {program};
  all.insert(all.end(), run.arguments.begin(), run.arguments.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  _exit(122);
}

// Waits for the child for at most `seconds`; a child still running then is killed.
inline ChildOutcome FinishChild(pid_t pid, const ChildRun& run, double seconds) {
  ChildOutcome outcome;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      outcome.hung = true;
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  outcome.output = ReadAll(run.output);
  return outcome;
}

inline ChildOutcome RunChild(const std::string& program, const ChildRun& run, double seconds = 60) {
  return FinishChild(StartChild(program, run), run, seconds);
}

}  // namespace testsupport

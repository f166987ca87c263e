// Runs the built program in a directory with the given arguments, each passed as one word,
// and keeps its exit status and what it wrote to standard output and standard error.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "files.h"

namespace testsupport {

struct ProgramRun {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  std::string out, err;
};

inline ProgramRun RunDorov(const std::vector<std::string>& arguments,
                           const std::filesystem::path& directory) {
  std::string outName = (std::filesystem::temp_directory_path() / "dorov-out-XXXXXX").string();
  std::string errName = (std::filesystem::temp_directory_path() / "dorov-err-XXXXXX").string();
  const int outFd = mkstemp(outName.data());
  const int errFd = mkstemp(errName.data());
  ProgramRun run;
  if (outFd < 0 || errFd < 0) return run;
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(directory.c_str()) != 0) _exit(120);
    dup2(outFd, 1);
    dup2(errFd, 2);
    std::vector<std::string> all = {DOROV_BINARY};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : all) argv.push_back(argument.data());
    argv.push_back(nullptr);
    execv(DOROV_BINARY, argv.data());
    _exit(122);
  }
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
  run.status = pid < 0 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  close(outFd);
  close(errFd);
  run.out = ReadAll(outName);
  run.err = ReadAll(errName);
  std::filesystem::remove(outName);
  std::filesystem::remove(errName);
  return run;
}

}  // namespace testsupport

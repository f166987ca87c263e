// A preloaded library that kills its process with SIGKILL at the N-th call (DOROV_KILL_AT=N,
// from 1) of the system calls a file replacement is made of: open, write, fsync, fchmod,
// rename, unlink, close and flock. Run with N = 1, 2, ... it stops a program at each of
// them in turn; without DOROV_KILL_AT it changes nothing.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

long Target() {
  static const long target = [] {
    const char* value = getenv("DOROV_KILL_AT");
    return value == nullptr ? 0L : atol(value);
  }();
  return target;
}

void Count() {
  static long calls = 0;
  if (Target() > 0 && ++calls == Target()) raise(SIGKILL);
}

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

int OpenWith(const char* function, const char* path, int flags, va_list rest) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) mode = va_arg(rest, mode_t);
  Count();
  static const auto open = Next<int (*)(const char*, int, ...)>(function);
  return open(path, flags, mode);
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const int fd = OpenWith("open", path, flags, rest);
  va_end(rest);
  return fd;
}

int open64(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const int fd = OpenWith("open64", path, flags, rest);
  va_end(rest);
  return fd;
}

ssize_t write(int fd, const void* bytes, size_t count) {
  Count();
  static const auto next = Next<ssize_t (*)(int, const void*, size_t)>("write");
  return next(fd, bytes, count);
}

int fsync(int fd) {
  Count();
  static const auto next = Next<int (*)(int)>("fsync");
  return next(fd);
}

int fchmod(int fd, mode_t mode) {
  Count();
  static const auto next = Next<int (*)(int, mode_t)>("fchmod");
  return next(fd, mode);
}

int rename(const char* from, const char* to) {
  Count();
  static const auto next = Next<int (*)(const char*, const char*)>("rename");
  return next(from, to);
}

int unlink(const char* path) {
  Count();
  static const auto next = Next<int (*)(const char*)>("unlink");
  return next(path);
}

int close(int fd) {
  Count();
  static const auto next = Next<int (*)(int)>("close");
  return next(fd);
}

int flock(int fd, int operation) {
  Count();
  static const auto next = Next<int (*)(int, int)>("flock");
  return next(fd, operation);
}

}  // extern "C"

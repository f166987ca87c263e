// The POSIX side of export trees: every entry examined without following links.
#include "dorov/study/export_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace dorov {
namespace {

// Closes the descriptor on every path out.
struct Descriptor {
  // A negative value means that the open failed and there is nothing to close, so a caller may
  // wrap the result of ::open first and test fd afterwards.
  int fd = -1;
  explicit Descriptor(int value) : fd(value) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// The wording fits after "PATH is " in a problem message. Callers ask only after their check for
// the wanted kind has failed, so the last line serves whatever kind the tests above it do not
// name.
const char* KindOf(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a plain file";
}

std::string Joined(const std::string& directory, const std::string& name) {
  return directory + "/" + name;
}

// The experiment directory `directory` opened as itself: a link in its place is refused.
base::Result<int> OpenExperiment(const std::string& directory) {
  // The lstat is there for the message: it tells a missing directory from a link or a file of that
  // name. The open below repeats the demand with O_DIRECTORY and O_NOFOLLOW, so an entry exchanged
  // between the two calls is still not followed. The caller owns the descriptor returned.
  struct stat info {};
  if (::lstat(directory.c_str(), &info) != 0) {
    if (errno == ENOENT) return base::Problem{directory + " is missing"};
    return base::FileProblem("Read", directory, errno);
  }
  if (!S_ISDIR(info.st_mode))
    return base::Problem{directory + " is " + KindOf(info.st_mode) +
                         ", not an experiment directory"};
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return base::FileProblem("Read", directory, errno);
  return fd;
}

// `name` in the directory `dir` opened for reading as the plain file it must be.
base::Result<int> OpenPlainFile(int dir, const std::string& shown) {
  // Only the last part of `shown` is looked up, relative to `dir`, so the file comes from the
  // directory already opened even if the path leads elsewhere by now. The full path serves the
  // messages.
  const std::string name = std::filesystem::path(shown).filename().string();
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer, so that the kind check below
  // gets to refuse it. For a regular file it changes nothing.
  const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // With O_NOFOLLOW a link as the last part of the name fails with ELOOP, which deserves a
    // clearer message than the system's own.
    if (errno == ELOOP) return base::Problem{shown + " is a symbolic link"};
    return base::FileProblem("Open", shown, errno);
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    // Kept before the close, which may set errno itself.
    const int error = errno;
    ::close(fd);
    return base::FileProblem("Open", shown, error);
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return base::Problem{shown + " is " + KindOf(info.st_mode)};
  }
  return fd;
}

// Reads up to `size` bytes, fewer only at the end of the file.
ssize_t ReadSome(int fd, char* buffer, std::size_t size) {
  // A single read may return less than asked before the end of the file. Filling the buffer here
  // lets SameExperiment take unequal counts as unequal files, and lets CopyFile take 0 as the end.
  std::size_t got = 0;
  while (got < size) {
    const ssize_t read = ::read(fd, buffer + got, size - got);
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) return -1;
    if (read == 0) break;
    got += static_cast<std::size_t>(read);
  }
  return static_cast<ssize_t>(got);
}

// Writes the rest after a short write and starts again after a signal. On false errno holds the
// reason, which CopyFile puts in its message.
bool WriteAll(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t wrote = ::write(fd, bytes, size);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      // A write of 0 bytes sets no errno, so one is supplied; otherwise the message would carry a
      // stale reason.
      if (wrote == 0) errno = ENOSPC;
      return false;
    }
    bytes += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
  return true;
}

// 65536 bytes, the buffer size for copying and comparing, which bounds the memory used whatever
// the size of the files.
constexpr std::size_t Piece = 1 << 16;

// Both directories are given as descriptors and the two paths are used for their last part and for
// messages. O_EXCL makes an existing target name a failure, so no file is overwritten. A failure
// leaves the partial target behind for CopyExperiment to remove with its whole directory.
base::Status CopyFile(int fromDir, int toDir, const std::string& from, const std::string& to) {
  const base::Result<int> opened = OpenPlainFile(fromDir, from);
  if (!opened) return opened.problem();
  const Descriptor source(*opened);
  const std::string name = std::filesystem::path(to).filename().string();
  const Descriptor target(
      ::openat(toDir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (target.fd < 0) return base::FileProblem("Create", to, errno);
  std::vector<char> buffer(Piece);
  for (;;) {
    const ssize_t got = ReadSome(source.fd, buffer.data(), buffer.size());
    if (got < 0) return base::FileProblem("Read", from, errno);
    if (got == 0) break;
    if (!WriteAll(target.fd, buffer.data(), static_cast<std::size_t>(got)))
      return base::FileProblem("Write", to, errno);
  }
  // The data must be on disk before the directory gets its final name; otherwise a crash could
  // leave a complete-looking experiment with empty files.
  if (::fsync(target.fd) != 0) return base::FileProblem("Write", to, errno);
  return {};
}

// Gives `passing` the name `to` unless something has that name.
bool RenameIfFree(const std::string& passing, const std::string& to) {
  // RENAME_NOREPLACE makes the check and the rename one step in the kernel. A plain rename would
  // replace an empty directory of that name without a word.
  if (::renameat2(AT_FDCWD, passing.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  // EINVAL and ENOSYS say that the flag or the call is not supported, so the fallback is tried.
  // Other errors, EEXIST among them, are final and stay in errno for the caller.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: the name was seen free when the copy was planned.
  struct stat info {};
  if (::lstat(to.c_str(), &info) == 0) {
    errno = EEXIST;
    return false;
  }
  return ::rename(passing.c_str(), to.c_str()) == 0;
}

// Fills the new directory `passing` with the listed files of `from`. The mkdir insists on creating
// it, so CopyExperiment has to clear a leftover first, and it also removes what a failure here
// leaves.
base::Status CopyInto(const std::string& from, const std::string& passing,
                      const std::vector<std::string>& files) {
  const base::Result<int> opened = OpenExperiment(from);
  if (!opened) return opened.problem();
  const Descriptor source(*opened);
  if (::mkdir(passing.c_str(), 0777) != 0)
    return base::FileProblem("Create directory", passing, errno);
  const Descriptor target(::open(passing.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (target.fd < 0) return base::FileProblem("Create directory", passing, errno);
  for (const std::string& file : files)
    if (base::Status copied =
            CopyFile(source.fd, target.fd, Joined(from, file), Joined(passing, file));
        !copied)
      return copied;
  // Syncing the files does not cover their names; those belong to the directory and need this sync
  // of their own before the rename.
  if (::fsync(target.fd) != 0) return base::FileProblem("Write", passing, errno);
  return {};
}

}  // namespace

base::Result<std::vector<std::string>> ExperimentFiles(const std::string& directory) {
  const base::Result<int> opened = OpenExperiment(directory);
  if (!opened) return opened.problem();
  // From here the stream owns the descriptor and closedir closes it. Only when fdopendir fails is
  // it still ours to close.
  DIR* const listing = ::fdopendir(*opened);
  if (listing == nullptr) {
    const int error = errno;
    ::close(*opened);
    return base::FileProblem("Read", directory, error);
  }
  std::vector<std::string> files;
  std::optional<base::Problem> problem;
  // readdir returns null both at the end and on an error, and only errno tells them apart. It is
  // therefore cleared before the first call and again after each accepted entry, since the calls
  // in between may have set it.
  errno = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    if (::fstatat(::dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      problem = base::FileProblem("Read", Joined(directory, name), errno);
      break;
    }
    if (!S_ISREG(info.st_mode)) {
      problem = base::Problem{Joined(directory, name) + " is " + KindOf(info.st_mode) +
                              "; an export tree holds plain files only"};
      break;
    }
    files.push_back(name);
    errno = 0;
  }
  if (!problem && errno != 0) problem = base::FileProblem("Read", directory, errno);
  ::closedir(listing);
  if (problem) return *problem;
  // readdir promises no order. Sorting gives copies a fixed order and lets SameExperiment compare
  // two lists of names directly.
  std::sort(files.begin(), files.end());
  return files;
}

ExportFormat ExportFormatOf(const std::vector<std::string>& files) {
  return std::find(files.begin(), files.end(), FieldsNpyName) != files.end() ? ExportFormat::Npy
                                                                             : ExportFormat::Csv;
}

std::string ExportFormatText(ExportFormat format) {
  return format == ExportFormat::Npy ? "NPY (fields.npy)" : "CSV (field-EE.csv)";
}

std::optional<std::string> ExperimentOfOtherFormat(const std::string& tree, ExportFormat format) {
  DIR* const listing = ::opendir(tree.c_str());
  // A tree that cannot be opened for some other reason is answered like one that is not there.
  if (listing == nullptr) return std::nullopt;
  // One file tells them apart: ethnos 1's field is in every CSV export.
  const char* const other = format == ExportFormat::Npy ? "field-01.csv" : FieldsNpyName;
  std::optional<std::string> found;
  while (const dirent* entry = ::readdir(listing)) {
    // 11 is the length of "experiment-", so any entry beginning with it is looked into, whatever
    // follows.
    if (std::strncmp(entry->d_name, "experiment-", 11) != 0) continue;
    struct stat info {};
    if (::fstatat(::dirfd(listing), (std::string(entry->d_name) + "/" + other).c_str(), &info,
                  AT_SYMLINK_NOFOLLOW) == 0) {
      found = Joined(tree, entry->d_name);
      break;
    }
  }
  ::closedir(listing);
  return found;
}

base::Result<std::optional<bool>> IsPlainDirectory(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) return std::optional<bool>(S_ISDIR(info.st_mode));
  // Only ENOENT counts as nothing there. A denied permission, or a file where a parent directory
  // should be, is reported as a problem.
  if (errno == ENOENT) return std::optional<bool>();
  return base::FileProblem("Read", path, errno);
}

base::Result<bool> SameExperiment(const std::string& a, const std::string& b) {
  const base::Result<std::vector<std::string>> filesA = ExperimentFiles(a);
  if (!filesA) return filesA.problem();
  const base::Result<std::vector<std::string>> filesB = ExperimentFiles(b);
  if (!filesB) return filesB.problem();
  // Different names settle the answer before any file is read. Past this point one list serves
  // both directories.
  if (*filesA != *filesB) return false;
  const base::Result<int> openedA = OpenExperiment(a);
  if (!openedA) return openedA.problem();
  const Descriptor dirA(*openedA);
  const base::Result<int> openedB = OpenExperiment(b);
  if (!openedB) return openedB.problem();
  const Descriptor dirB(*openedB);
  std::vector<char> pieceA(Piece), pieceB(Piece);
  for (const std::string& file : *filesA) {
    const base::Result<int> fileA = OpenPlainFile(dirA.fd, Joined(a, file));
    if (!fileA) return fileA.problem();
    const Descriptor readA(*fileA);
    const base::Result<int> fileB = OpenPlainFile(dirB.fd, Joined(b, file));
    if (!fileB) return fileB.problem();
    const Descriptor readB(*fileB);
    for (;;) {
      const ssize_t gotA = ReadSome(readA.fd, pieceA.data(), Piece);
      if (gotA < 0) return base::FileProblem("Read", Joined(a, file), errno);
      const ssize_t gotB = ReadSome(readB.fd, pieceB.data(), Piece);
      if (gotB < 0) return base::FileProblem("Read", Joined(b, file), errno);
      // Counts are compared first, so memcmp reads only bytes that both buffers hold. Files of
      // 65536 and 70000 bytes with the same beginning agree on the first piece, then give 0 and
      // 4464 and differ.
      if (gotA != gotB ||
          std::memcmp(pieceA.data(), pieceB.data(), static_cast<std::size_t>(gotA)) != 0)
        return false;
      // The counts are equal here, so 0 means that both files ended together.
      if (gotA == 0) break;
    }
  }
  return true;
}

// The order carries the promise: list and check the source, clear the leftover, copy and sync
// under the passing name, rename, then sync the parent. A source that holds anything but plain
// files is refused before the target side is touched.
base::Status CopyExperiment(const std::string& from, const std::string& to) {
  const base::Result<std::vector<std::string>> files = ExperimentFiles(from);
  if (!files) return files.problem();
  const std::string passing = to + ".partial";
  std::error_code error;
  // Left by a copy that was killed; a link of that name goes, not what it points to.
  std::filesystem::remove_all(passing, error);
  if (error) return base::FileProblem("Delete", passing, error.value());
  base::Status copied = CopyInto(from, passing, *files);
  if (copied && !RenameIfFree(passing, to)) copied = base::FileProblem("Rename", passing, errno);
  if (!copied) {
    // The outcome of this removal is ignored, so the caller hears of the failure that stopped the
    // copy.
    std::filesystem::remove_all(passing, error);
    return copied;
  }
  // The new name is an entry of the parent directory, so that is what has to be synced after the
  // rename. A bare name has an empty parent path, for which "." stands.
  const std::string parent = std::filesystem::path(to).parent_path().string();
  const Descriptor directory(
      ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.fd >= 0) ::fsync(directory.fd);
  return {};
}

}  // namespace dorov

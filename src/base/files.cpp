// The POSIX side of the files module.
#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>

namespace base {
namespace {

// Closes the descriptor on every path out.
struct Descriptor {
  // -1 stands for no descriptor; the destructor then closes nothing.
  int fd = -1;
  Descriptor() = default;
  explicit Descriptor(int value) : fd(value) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  // Closes now, reporting whether the close succeeded.
  bool Close() {
    // The field is cleared before the close, so the destructor does not close the same number
    // again, even when this close fails. By then the number may belong to another file.
    const int value = fd;
    fd = -1;
    return ::close(value) == 0;
  }
};

// A temporary file beside the target; removed again unless it took the target's place.
struct Temporary {
  std::string path;
  Descriptor file;
  bool renamed = false;
  // An empty path means that no file was created, so there is nothing to unlink. The body runs
  // before `file` is destroyed; POSIX allows unlinking a file that is still open.
  ~Temporary() {
    if (!renamed && !path.empty()) ::unlink(path.c_str());
  }
};

mode_t NewFileMode() {
  // The mask can be read only by setting it, so it is set to 0 and put back at once. A mask of 022
  // gives new files 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// The permissions the new version gets: the old file's, or a new file's. Fails only when
// the old file is there but cannot be examined.
Result<mode_t> ModeFor(const std::string& name) {
  // The mask 07777 keeps the set-user-ID, set-group-ID and sticky bits besides the nine permission
  // bits, and drops the file type.
  struct stat info {};
  if (::stat(name.c_str(), &info) == 0) return static_cast<mode_t>(info.st_mode & 07777);
  // Not there, or a path through a non-directory: creating the temporary names the failure.
  if (errno == ENOENT || errno == ENOTDIR) return NewFileMode();
  return FileProblem("Open", name, errno);
}

// "a.txt" gives ".", "/a.txt" gives "/" and "d/a.txt" gives "d". The first two cases are needed
// because cutting at the slash would leave an empty name, which cannot be opened.
std::string DirectoryOf(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return name.substr(0, slash);
}

// Eight hexadecimal digits for a temporary's name. The system's entropy seeds a generator once
// per thread: opening the random device for every name costs more than the write it names.
std::string TemporaryDigits() {
  // Each thread has its own generator, so no lock is needed. It yields 32 bits at a time, which
  // "%08x" prints as exactly eight digits, the form IsTemporaryOf expects.
  thread_local std::mt19937 digits = [] {
    std::random_device entropy;
    std::seed_seq seed{entropy(), entropy(), entropy(), entropy()};
    return std::mt19937(seed);
  }();
  char text[16];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(digits()));
  return text;
}

// On failure errno still tells the reason, and FileReplacement::Begin turns it into the problem.
// `temporary` is expected to be empty on entry.
bool CreateTemporary(const std::string& name, mode_t mode, Temporary& temporary) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string suffix = "." + TemporaryDigits() + ".tmp";
    const std::string path = name + suffix;
    // O_EXCL makes an existing file an error rather than opening it, so two writers cannot share a
    // temporary. Mode 0600 keeps other users out until the final mode is set.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      // The path is recorded only once the file exists, and before fchmod, so that a failure there
      // still has the file removed by the destructor.
      temporary.path = path;
      temporary.file.fd = fd;
      // The mode is set apart from open so that the umask does not narrow an old mode.
      return ::fchmod(fd, mode) == 0;
    }
    // Only a name already taken is worth another try; any other error would meet the next name as
    // well.
    if (errno != EEXIST) return false;
  }
  return false;
}

// At the file's position, or from byte `at` on where it is not negative.
bool WriteAll(int fd, std::string_view bytes, off_t at = -1) {
  // A write may take fewer bytes than asked, so the loop goes on with the rest. Empty input writes
  // nothing and succeeds.
  while (!bytes.empty()) {
    const ssize_t wrote = at < 0 ? ::write(fd, bytes.data(), bytes.size())
                                 : ::pwrite(fd, bytes.data(), bytes.size(), at);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return false;
    if (wrote == 0) {
      // A write of zero bytes sets no errno, and the callers report errno, so one is supplied
      // here.
      errno = ENOSPC;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
    // pwrite leaves the file position alone, so the offset is advanced by hand. For the same
    // reason, writes that follow an overwrite still go to the end.
    if (at >= 0) at += wrote;
  }
  return true;
}

bool SyncFile(int fd) {
  int synced = ::fsync(fd);
  while (synced != 0 && errno == EINTR) synced = ::fsync(fd);
  return synced == 0;
}

}  // namespace

namespace {

// Directories get no name of their own here, because OpenRegular reports them as EISDIR before
// asking.
const char* KindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a plain file";
}

Result<std::optional<std::string>> ReadFile(const std::string& name, bool absentIsNothing,
                                            std::uint64_t limit) {
  RegularFile file = ReadRegularFile(name, limit);
  // Only a Missing file can become an empty optional; every other state except Read is returned as
  // its problem.
  if (file.state == FileState::Missing && absentIsNothing) return std::optional<std::string>{};
  if (file.state != FileState::Read) return file.problem;
  return std::optional<std::string>(std::move(file.bytes));
}

}  // namespace

namespace {

// Opens `name` for reading without blocking, so that a FIFO or a device in its place is
// refused instead of waited on. On failure `file` says what was found; on success
// `descriptor` holds the regular file and `info` its status.
bool OpenRegular(const std::string& name, Descriptor& descriptor, struct stat& info,
                 RegularFile& file) {
  // The system call takes a C string and would stop at the NUL, so the name is refused before the
  // open. The message shows each NUL as a backslash and a zero.
  if (name.find('\0') != std::string::npos) {
    std::string shown;
    for (const char c : name) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
    file.state = FileState::BadName;
    file.problem = Problem{"Open : " + shown + ": the file name holds a NUL byte"};
    return false;
  }
  // O_NOCTTY keeps a terminal opened by this name from becoming the controlling one, and O_CLOEXEC
  // keeps the descriptor out of programs started by exec.
  descriptor.fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (descriptor.fd < 0) {
    // Only ENOENT counts as missing. A path that runs through a non-directory gives ENOTDIR and is
    // a failure, even for ReadFileIfPresent.
    file.state = errno == ENOENT ? FileState::Missing : FileState::Failed;
    file.problem = FileProblem("Open", name, errno);
    return false;
  }
  // The status is taken from the descriptor, not the name, so it describes the very file that will
  // be read even if the name is given to another meanwhile.
  if (::fstat(descriptor.fd, &info) != 0) {
    file.state = FileState::Failed;
    file.problem = FileProblem("Open", name, errno);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    file.state = FileState::NotRegular;
    file.problem =
        S_ISDIR(info.st_mode)
            ? FileProblem("Read", name, EISDIR)
            : Problem{"Read : " + name + ": " + KindOf(info.st_mode) + ", not a regular file"};
    return false;
  }
  return true;
}

// `file` found `name` longer than `limit`: `size` bytes, or more.
void TooLong(RegularFile& file, const std::string& name, std::uint64_t size, std::uint64_t limit) {
  // Bytes gathered so far are dropped, so a caller never takes a part for the whole.
  file.bytes.clear();
  file.state = FileState::TooLong;
  file.problem = Problem{"Read : " + name + ": " + std::to_string(size) + " bytes, more than the " +
                         std::to_string(limit) + " such a file may hold"};
}

// OpenRegular, and a file longer than `limit` refused before anything is read.
bool OpenWithin(const std::string& name, std::uint64_t limit, Descriptor& descriptor,
                struct stat& info, RegularFile& file) {
  if (!OpenRegular(name, descriptor, info, file)) return false;
  // A file of exactly `limit` bytes is accepted.
  if (static_cast<std::uint64_t>(info.st_size) <= limit) return true;
  TooLong(file, name, static_cast<std::uint64_t>(info.st_size), limit);
  return false;
}

}  // namespace

// The size is checked twice: by OpenWithin from the file's status, and again in the loop for each
// piece, since the file may have grown after the first check.
RegularFile ReadRegularFile(const std::string& name, std::uint64_t limit) {
  RegularFile file;
  Descriptor descriptor;
  struct stat info {};
  if (!OpenWithin(name, limit, descriptor, info, file)) return file;
  const auto tooLong = [&](std::uint64_t size) {
    TooLong(file, name, size, limit);
    return file;
  };
  // The size seen only saves reallocations; the loop alone decides how much is read.
  file.bytes.reserve(static_cast<std::size_t>(info.st_size));
  // Read to the end, not to the size seen: a file may grow while it is read.
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(descriptor.fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      file.bytes.clear();
      file.state = FileState::Failed;
      file.problem = FileProblem("Read", name, errno);
      return file;
    }
    if (got == 0) break;
    const std::size_t count = static_cast<std::size_t>(got);
    // The check comes before the append, so `bytes` never exceeds the limit. The size reported is
    // what has been read so far, and the file may be longer.
    if (file.bytes.size() + count > limit) return tooLong(file.bytes.size() + count);
    file.bytes.append(buffer, count);
  }
  file.state = FileState::Read;
  return file;
}

Result<std::string> ReadWholeFile(const std::string& name, std::uint64_t limit) {
  Result<std::optional<std::string>> bytes = ReadFile(name, false, limit);
  if (!bytes) return bytes.problem();
  // The first star opens the Result, the second the optional. The optional is never empty here,
  // because ReadFile was told that an absent file is a failure.
  return std::move(**bytes);
}

Result<std::optional<std::string>> ReadFileIfPresent(const std::string& name, std::uint64_t limit) {
  return ReadFile(name, true, limit);
}

bool IsTemporaryOf(std::string_view name, std::string_view entry) {
  // name + "." + eight hexadecimal digits + ".tmp", as CreateTemporary makes them.
  const std::size_t slash = name.rfind('/');
  // Entries are bare names, so only the part of `name` after its last slash is compared.
  const std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  // The exact length is checked first, which makes the fixed positions below valid: the dot at 0,
  // the digits at 1 to 8 and ".tmp" from 9. For "a.txt" only entries of 5 + 13 = 18 characters
  // pass.
  if (entry.size() != base.size() + TemporarySuffixLength || entry.substr(0, base.size()) != base)
    return false;
  const std::string_view suffix = entry.substr(base.size());
  if (suffix[0] != '.' || suffix.substr(9) != ".tmp") return false;
  for (std::size_t k = 1; k < 9; ++k) {
    // Capital digits are refused, since "%08x" writes small ones.
    const char c = suffix[k];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

namespace {

FileIdentity IdentityOf(const struct stat& info) {
  FileIdentity identity;
  identity.known = true;
  identity.device = static_cast<std::uint64_t>(info.st_dev);
  identity.inode = static_cast<std::uint64_t>(info.st_ino);
  identity.size = static_cast<std::uint64_t>(info.st_size);
  identity.modifiedSeconds = static_cast<std::int64_t>(info.st_mtim.tv_sec);
  identity.modifiedNanoseconds = static_cast<std::int64_t>(info.st_mtim.tv_nsec);
  return identity;
}

}  // namespace

std::optional<FileIdentity> IdentityOfFile(const std::string& name) {
  struct stat info {};
  if (::stat(name.c_str(), &info) != 0) return std::nullopt;
  return IdentityOf(info);
}

// Each call opens the file anew and reads with pread from `offset`, so nothing but `offset` and
// `identity` links one call to the next. Bytes read beyond the newline are dropped and read again
// by the next call.
Result<std::optional<std::string>> ReadLineAt(const std::string& name, std::uint64_t& offset,
                                              std::uint64_t limit, FileIdentity* identity,
                                              bool* changed) {
  Descriptor file;
  struct stat info {};
  if (RegularFile refused; !OpenRegular(name, file, info, refused)) {
    // A file that was identified before and can no longer be opened as a regular file counts as
    // changed, too.
    if (changed && identity && identity->known) *changed = true;
    return refused.problem;
  }
  if (identity) {
    const FileIdentity now = IdentityOf(info);
    // The first call records the identity before reading, so that a change made from then on shows
    // at the next call.
    if (!identity->known) {
      *identity = now;
    } else if (now != *identity) {
      if (changed) *changed = true;
      return Problem{"Read : " + name + ": the file changed while it was read"};
    }
  }
  std::string line;
  bool present = false;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::pread(file.fd, buffer, sizeof buffer, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return FileProblem("Read", name, errno);
    if (got == 0) break;
    // This tells a last line without '\n', which is returned, from the end of the file, which
    // gives nullopt.
    present = true;
    const std::string_view piece(buffer, static_cast<std::size_t>(got));
    const std::size_t end = piece.find('\n');
    // `offset` has already moved past the pieces kept in `line`, so taking its length away gives
    // the start of the line. For a line from byte 100 whose first 4096 bytes held no newline, 4196
    // - 4096 is 100.
    const std::uint64_t start = offset - line.size();
    // Without a newline `end` is npos, and substr then takes the whole piece.
    line.append(piece.substr(0, end));
    if (line.size() > limit)
      return Problem{"Read : " + name + ": the line at byte " + std::to_string(start) +
                     " is longer than " + std::to_string(limit) + " bytes"};
    if (end != std::string_view::npos) {
      offset += end + 1;
      return std::optional<std::string>(std::move(line));
    }
    offset += static_cast<std::uint64_t>(got);
  }
  if (!present) return std::optional<std::string>{};
  return std::optional<std::string>(std::move(line));
}

struct LineFile::Reading {
  std::string name;
  // `read` counts all bytes taken from the file since Open, for comparison with `limit`.
  std::uint64_t limit = 0, read = 0;
  Descriptor descriptor;
  char buffer[65536];
  std::size_t begin = 0, end = 0;  // of the bytes read but not yet given out
  bool over = false;               // at the end of the file, or after a failure
};

LineFile::LineFile() = default;
LineFile::~LineFile() = default;

// A second Open starts over: the new Reading replaces the old one, whose descriptor is closed, and
// the outcome is reset.
FileState LineFile::Open(const std::string& name, std::uint64_t limit) {
  reading_ = std::make_unique<Reading>();
  reading_->name = name;
  reading_->limit = limit;
  outcome_ = RegularFile{};
  struct stat info {};
  if (!OpenWithin(name, limit, reading_->descriptor, info, outcome_))
    reading_->over = true;
  else
    outcome_.state = FileState::Read;
  return outcome_.state;
}

// Open must have been called first, since it creates the state used here. After a refused Open,
// `over` is set and this returns false at once. From "ab\ncd" the calls give "ab", then "cd" when
// the read finds the end, then false.
bool LineFile::Next(std::string& line) {
  line.clear();
  Reading& r = *reading_;
  bool present = false;
  while (!r.over) {
    // The file is read again only when the buffer is used up, so one read can serve many lines,
    // and a line longer than the buffer is joined from several reads.
    if (r.begin == r.end) {
      const ssize_t got = ::read(r.descriptor.fd, r.buffer, sizeof r.buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        r.over = true;
        if (got < 0) {
          outcome_.state = FileState::Failed;
          outcome_.problem = FileProblem("Read", r.name, errno);
          return false;
        }
        // This leads to the final return, which hands out a last line that had no newline.
        break;
      }
      r.read += static_cast<std::uint64_t>(got);
      // A file that grows while it is read is held to the limit all the same.
      if (r.read > r.limit) {
        r.over = true;
        TooLong(outcome_, r.name, r.read, r.limit);
        return false;
      }
      r.begin = 0;
      r.end = static_cast<std::size_t>(got);
    }
    present = true;
    const char* const from = r.buffer + r.begin;
    const std::size_t size = r.end - r.begin;
    const void* const newline = std::memchr(from, '\n', size);
    const std::size_t taken =
        newline ? static_cast<std::size_t>(static_cast<const char*>(newline) - from) : size;
    line.append(from, taken);
    r.begin += taken;
    if (newline) {
      // Steps over the newline, so the next call begins at the line after it.
      ++r.begin;
      return true;
    }
  }
  return present;
}

// stat follows links, so a link whose target is gone counts as absent.
bool FileExists(const std::string& name) {
  struct stat info {};
  return ::stat(name.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

struct FileReplacement::Pending {
  Temporary temporary;
};

FileReplacement::FileReplacement(std::string name) : name_(std::move(name)) {}

FileReplacement::~FileReplacement() = default;

// The mode is found first, so that a failure there creates nothing. Calling this again destroys
// the earlier Pending and with it an uncommitted temporary.
Status FileReplacement::Begin() {
  const Result<mode_t> mode = ModeFor(name_);
  if (!mode) return mode.problem();
  pending_ = std::make_unique<Pending>();
  if (!CreateTemporary(name_, *mode, pending_->temporary))
    return FileProblem("Create", name_, errno);
  return {};
}

// Begin must have succeeded and the temporary must still be open. Problems name the target, not
// the temporary, as they do in the other methods.
Status FileReplacement::Write(std::string_view bytes) {
  if (!WriteAll(pending_->temporary.file.fd, bytes)) return FileProblem("Write", name_, errno);
  return {};
}

Status FileReplacement::Overwrite(std::uint64_t offset, std::string_view bytes) {
  if (!WriteAll(pending_->temporary.file.fd, bytes, static_cast<off_t>(offset)))
    return FileProblem("Write", name_, errno);
  return {};
}

// A length of 0 means up to the end of the file.
void FileReplacement::StartWriteBack() {
  (void)::sync_file_range(pending_->temporary.file.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

// The temporary stays open, so more can be written afterwards; Commit syncs again and covers that.
Status FileReplacement::Sync() {
  if (!SyncFile(pending_->temporary.file.fd)) return FileProblem("Write", name_, errno);
  return {};
}

// Closing sets the descriptor to -1, which is how Commit knows that the file is sealed.
Status FileReplacement::Seal() {
  if (!pending_->temporary.file.Close()) return FileProblem("Close", name_, errno);
  return {};
}

Status FileReplacement::Commit(bool syncDirectory) {
  Temporary& temporary = pending_->temporary;
  // An unsealed file is synced and closed before the rename, so the name never points to contents
  // that have not reached the disk. For a sealed one this duty lies with the caller.
  if (temporary.file.fd >= 0) {
    if (!SyncFile(temporary.file.fd)) return FileProblem("Write", name_, errno);
    if (!temporary.file.Close()) return FileProblem("Close", name_, errno);
  }
  if (::rename(temporary.path.c_str(), name_.c_str()) != 0)
    return FileProblem("Rename", name_, errno);
  // From here on the temporary's name no longer exists, and the destructor must not unlink it.
  // When the rename fails the flag stays false and the temporary is removed.
  temporary.renamed = true;
  if (syncDirectory) SyncDirectory(DirectoryOf(name_));
  return {};
}

namespace {

// The first pass writes every temporary, the second renames them in order. An early return
// destroys the vector, which removes the temporaries not yet renamed.
Status ReplaceFiles(const std::vector<FileContents>& files, bool sync) {
  std::vector<std::unique_ptr<FileReplacement>> replacements;
  for (const FileContents& file : files) {
    FileReplacement& replacement =
        *replacements.emplace_back(std::make_unique<FileReplacement>(file.name));
    if (Status begun = replacement.Begin(); !begun) return begun;
    if (Status written = replacement.Write(file.bytes); !written) return written;
    // Sealing makes Commit skip its sync and also frees the descriptor. With `sync` set, every
    // temporary stays open until its own Commit.
    if (!sync)
      if (Status sealed = replacement.Seal(); !sealed) return sealed;
  }
  // Synced only once all are written, so that the file system can flush them together.
  for (const auto& replacement : replacements)
    if (Status committed = replacement->Commit(false); !committed) return committed;
  // The directory of the last file stands for all, so the files must share one directory.
  if (sync && !files.empty()) SyncDirectory(DirectoryOf(files.back().name));
  return {};
}

}  // namespace

Status ReplaceFilesAtomically(const std::vector<FileContents>& files) {
  return ReplaceFiles(files, true);
}

Status ReplaceFilesUnsynced(const std::vector<FileContents>& files) {
  return ReplaceFiles(files, false);
}

// The files must be begun and not yet sealed, because Seal closes the descriptor and a second
// close fails. A single file takes the plain Commit, which syncs that file rather than the whole
// file system.
Status CommitTogether(const std::vector<std::unique_ptr<FileReplacement>>& files) {
  if (files.size() == 1) return files.front()->Commit();
  for (const auto& file : files)
    if (Status sealed = file->Seal(); !sealed) return sealed;
  std::vector<std::string> directories;
  for (const auto& file : files) {
    const std::string directory = DirectoryOf(file->Name());
    // Each directory is synced once, compared by its spelling. An empty list passes through all
    // the loops and succeeds.
    if (std::find(directories.begin(), directories.end(), directory) != directories.end()) continue;
    directories.push_back(directory);
    // Every sync comes before the first rename, so all contents are on the disk before any name
    // points to them.
    if (Status synced = SyncFileSystem(directory); !synced)
      return FileProblem("Write", file->Name(), synced.problem().fileError);
  }
  for (const auto& file : files)
    if (Status committed = file->Commit(false); !committed) return committed;
  for (const std::string& directory : directories) SyncDirectory(directory);
  return {};
}

Status ReplaceFileAtomically(const std::string& name, std::string_view bytes) {
  FileReplacement replacement(name);
  if (Status begun = replacement.Begin(); !begun) return begun;
  if (Status written = replacement.Write(bytes); !written) return written;
  return replacement.Commit();
}

namespace {

std::string BaseNameOf(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

}  // namespace

struct DirectoryStaging::Open {
  Descriptor descriptor;
  std::string path;
};

DirectoryStaging::DirectoryStaging(std::string name) : name_(std::move(name)) {}

DirectoryStaging::~DirectoryStaging() {
  Discard();
}

// The temporary directory shares its parent with the target, which lets one rename move it.
// "out/run" is staged as "out/.run." plus eight digits and ".tmp".
Status DirectoryStaging::Begin() {
  const std::string directory = DirectoryOf(name_);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path =
        directory + "/." + BaseNameOf(name_) + "." + TemporaryDigits() + ".tmp";
    if (::mkdir(path.c_str(), 0777) == 0) {
      // The path is set only after mkdir succeeded, so Discard touches no directory this object
      // did not make.
      temporary_ = path;
      return {};
    }
    if (errno != EEXIST) break;
  }
  return FileProblem("Create directory", name_, errno);
}

// Begin must have succeeded. O_EXCL makes adding the same file name twice a failure instead of
// overwriting the first.
Status DirectoryStaging::Add(const std::string& file, std::string_view bytes) {
  auto open = std::make_unique<Open>();
  open->path = temporary_ + "/" + file;
  open->descriptor.fd = ::open(open->path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (open->descriptor.fd < 0) return FileProblem("Create", open->path, errno);
  // The name is noted before the write, so that Discard also removes a file that was only partly
  // written.
  files_.push_back(file);
  if (!WriteAll(open->descriptor.fd, bytes)) return FileProblem("Write", open->path, errno);
  open_.push_back(std::move(open));
  return {};
}

Status DirectoryStaging::Sync() {
  for (const std::unique_ptr<Open>& open : open_) {
    if (!SyncFile(open->descriptor.fd)) return FileProblem("Write", open->path, errno);
    if (!open->descriptor.Close()) return FileProblem("Close", open->path, errno);
  }
  open_.clear();
  // The files' contents are synced by now; this sync makes their entries in the temporary
  // directory durable.
  SyncDirectory(temporary_);
  return {};
}

Status DirectoryStaging::Close() {
  for (const std::unique_ptr<Open>& open : open_) {
    // Write-back begins now, while the program goes on, rather than all in the sync that
    // makes it durable; a failure of it shows in that sync.
    (void)::sync_file_range(open->descriptor.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    if (!open->descriptor.Close()) return FileProblem("Close", open->path, errno);
  }
  open_.clear();
  return {};
}

// Sync or Close is meant to come first, as nothing is flushed here. Clearing the path leaves the
// destructor's Discard nothing to remove; after a failed rename it is kept, and the staging can
// still be discarded.
Status DirectoryStaging::Commit() {
  if (::rename(temporary_.c_str(), name_.c_str()) != 0) return FileProblem("Rename", name_, errno);
  temporary_.clear();
  files_.clear();
  return {};
}

// The noted files are unlinked first because rmdir removes only an empty directory. A second call,
// or one after Commit, finds no path and returns.
void DirectoryStaging::Discard() {
  open_.clear();
  if (temporary_.empty()) return;
  for (const std::string& file : files_) ::unlink((temporary_ + "/" + file).c_str());
  ::rmdir(temporary_.c_str());
  temporary_.clear();
  files_.clear();
}

void SyncDirectory(const std::string& directory) {
  Descriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Failures of the open and of the sync are passed over, so callers learn nothing of them.
  if (dir.fd >= 0) ::fsync(dir.fd);
}

// syncfs needs only some open descriptor on the file system, so `path` may be a directory, as
// CommitTogether passes it.
Status SyncFileSystem(const std::string& path) {
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.fd < 0) return FileProblem("Open", path, errno);
  if (::syncfs(file.fd) != 0) return FileProblem("Write", path, errno);
  return {};
}

std::optional<DiskRoom> RoomOn(const std::string& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
  DiskRoom room;
  // Free blocks are counted in units of f_frsize, and the cast makes the product 64 bits wide:
  // 1000 blocks of 4096 bytes give 4096000.
  room.bytes = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
  // A total of 0 files is taken to mean that the file system keeps no fixed count, not that it is
  // full.
  room.files = info.f_files == 0 ? UINT64_MAX : static_cast<std::uint64_t>(info.f_favail);
  return room;
}

}  // namespace base

// files: the one way the program reads and replaces whole files. A file is read in one
// piece, and a file is replaced by writing a unique temporary beside it that takes its
// place only when complete, so a failure never leaves a truncated file under the real name.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace base {

// What a whole read of a file that is meant to be a regular file found.
enum class FileState {
  Read,        // `bytes` hold the whole file
  Missing,     // there is no file of that name
  BadName,     // the name holds a NUL byte, which would open another file
  NotRegular,  // a directory, a FIFO, a device or a socket
  TooLong,     // longer than the caller's limit
  Failed,      // there, but opening or reading it failed (problem as FileProblem gives it)
};

struct RegularFile {
  FileState state = FileState::Missing;
  std::string bytes;
  Problem problem;  // why it was not read, naming the file (when the state is not Read)
};

inline constexpr std::uint64_t NoSizeLimit = UINT64_MAX;

// Reads `name` whole when it is a regular file of at most `limit` bytes; otherwise says why
// not. The open never blocks, so a FIFO or a device given in place of a file is refused
// instead of waited on, and nothing beyond `limit` is read.
RegularFile ReadRegularFile(const std::string& name, std::uint64_t limit);

// The bytes of the regular file `name`. Failures name the operation ("Open", "Read") and
// `name` in the form of FileProblem; a directory or device is refused as a failed read.
Result<std::string> ReadWholeFile(const std::string& name, std::uint64_t limit = NoSizeLimit);

// As ReadWholeFile, but a file that is not there is no failure: nullopt.
Result<std::optional<std::string>> ReadFileIfPresent(const std::string& name,
                                                     std::uint64_t limit = NoSizeLimit);

// Which file a name gave and how it stood then: another file in its place, or the same one
// written to, shows as another identity.
struct FileIdentity {
  bool known = false;
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t modifiedSeconds = 0, modifiedNanoseconds = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file `name` names now (links followed, as an open follows them);
// nullopt when it cannot be examined.
std::optional<FileIdentity> IdentityOfFile(const std::string& name);

// The line of `name` that begins at byte `offset`, without its '\n', and `offset` moved past
// it; nullopt at the end of the file. The file is open only during the call, so a reader of
// many files a line at a time holds none of them open. Failures as for ReadWholeFile; a
// line longer than `limit` bytes is a failure too. With `identity`, the first call records
// the file's, and a later call that finds the file changed fails with `changed` set, so
// that the lines a reader gathers all come from one version of the file.
Result<std::optional<std::string>> ReadLineAt(const std::string& name, std::uint64_t& offset,
                                              std::uint64_t limit = NoSizeLimit,
                                              FileIdentity* identity = nullptr,
                                              bool* changed = nullptr);

// A regular file read a line at a time through the one descriptor it was opened with, so that
// every line comes from that file even when another file takes its name meanwhile. It holds
// a buffer of 64 KiB besides the line, however long the file.
class LineFile {
 public:
  LineFile();
  LineFile(const LineFile&) = delete;
  LineFile& operator=(const LineFile&) = delete;
  ~LineFile();

  // Opens `name` as ReadRegularFile would read it, reading nothing yet: Read when it is a
  // regular file of at most `limit` bytes, otherwise the state that Outcome() explains.
  FileState Open(const std::string& name, std::uint64_t limit);
  // The next line, without its '\n', into `line`; false at the end of the file, and on a
  // failure, after which Outcome() is Failed, or TooLong for a file grown beyond the limit.
  bool Next(std::string& line);
  // Read while the file is open and read without failure; otherwise why not, as
  // ReadRegularFile says it (bytes stay empty).
  const RegularFile& Outcome() const { return outcome_; }

 private:
  struct Reading;
  std::unique_ptr<Reading> reading_;
  RegularFile outcome_;
};

// True when `name` exists and is not a directory.
bool FileExists(const std::string& name);

// Writes `bytes` to a unique temporary file beside `name`, syncs it, renames it over `name`
// and syncs the directory. A replaced file keeps its permissions; a new one gets those the
// umask allows of 0666. On failure `name` is as it was and the temporary is gone; the
// problem names the operation ("Open", "Create", "Write", "Close", "Rename") and `name`.
Status ReplaceFileAtomically(const std::string& name, std::string_view bytes);

// Files of one directory, each replaced whole as ReplaceFileAtomically replaces it: all are
// written before the first is synced, and the directory is synced once, after the last
// rename. On failure the files from the failing one on are as they were.
struct FileContents {
  std::string name;
  std::string_view bytes;
};
Status ReplaceFilesAtomically(const std::vector<FileContents>& files);
// The same without any sync: each file still takes its name whole or not at all, and they
// are durable once their file system is synced (SyncFileSystem).
Status ReplaceFilesUnsynced(const std::vector<FileContents>& files);

// How much longer than `name` the name of its temporary is: "." + 8 hex digits + ".tmp".
inline constexpr std::size_t TemporarySuffixLength = 13;

// True when `entry` (a name in the directory of `name`) is one of the temporaries the
// replacement of `name` makes.
bool IsTemporaryOf(std::string_view name, std::string_view entry);

// The same replacement written in pieces, for a file too large to be held whole: Begin
// creates the temporary, Write appends to it, Commit makes it take the place of `name`.
// Until Commit succeeds `name` is as it was; a replacement not committed is removed.
class FileReplacement {
 public:
  explicit FileReplacement(std::string name);
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  ~FileReplacement();

  Status Begin();
  Status Write(std::string_view bytes);
  // Writes `bytes` again over those written from `offset` on, before the temporary is closed.
  Status Overwrite(std::uint64_t offset, std::string_view bytes);
  // Starts writing what was written to the disk and goes on without waiting, so that a later
  // SyncFileSystem finds little left to write; a failure of it shows in that sync.
  void StartWriteBack();
  // Flushes what was written to the disk ahead of Commit, so that many replacements can
  // wait for the disk at once; Commit then finds little left to flush.
  Status Sync();
  // Closes the temporary without syncing it, for a caller that makes many replacements
  // durable with one SyncFileSystem before it commits them; Commit then syncs nothing more
  // of the file.
  Status Seal();
  // syncDirectory false: the caller syncs the directory after this and other renames.
  Status Commit(bool syncDirectory = true);
  const std::string& Name() const { return name_; }

 private:
  struct Pending;
  std::string name_;
  std::unique_ptr<Pending> pending_;
};

// Commits `files` in their order, as many Commit calls would, but with one sync of their file
// system (of each, where their directories lie on several) and one of each directory in
// place of a sync of every file. On failure the files from the failing one on are left
// uncommitted.
Status CommitTogether(const std::vector<std::unique_ptr<FileReplacement>>& files);

// A new directory made whole before it shows: its files are created and written in a
// temporary directory beside it ("." + its name + "." + 8 hex digits + ".tmp", hidden from
// readers that list the names it stands for), synced together, and one rename then puts it
// in its place. What is not committed is removed with the staging.
class DirectoryStaging {
 public:
  explicit DirectoryStaging(std::string name);
  DirectoryStaging(const DirectoryStaging&) = delete;
  DirectoryStaging& operator=(const DirectoryStaging&) = delete;
  ~DirectoryStaging();

  Status Begin();
  // A file of the directory, written whole; a new file gets the mode the umask allows of
  // 0666, as a replacement gives one.
  Status Add(const std::string& file, std::string_view bytes);
  // Syncs the files, after the last is written so that the disk takes them together, and
  // then the temporary directory.
  Status Sync();
  // Closes the files unsynced, for a caller that makes them durable with a later
  // SyncFileSystem, which one request serves for many directories; their write-back is
  // started first, so that the sync finds it mostly done.
  Status Close();
  // Renames the temporary directory to the name, which must not be there (an empty
  // directory of that name is taken as none). The rename is made durable by the next sync
  // of the directory holding it (SyncDirectory), which many commits can share.
  Status Commit();
  // Removes the temporary directory and what it holds.
  void Discard();

 private:
  struct Open;
  std::string name_, temporary_;
  std::vector<std::string> files_;
  std::vector<std::unique_ptr<Open>> open_;  // written and not yet synced
};

// Syncs `directory`, making the renames in it durable; a file system that cannot sync a
// directory still has them.
void SyncDirectory(const std::string& directory);

// Syncs the whole file system holding `path`: every file written and every rename made on
// it is durable afterwards. One request for many files, where a sync of each would wait for
// the disk each time. A failure (a write the disk refused) names `path` as a failed write.
Status SyncFileSystem(const std::string& path);

// The room left on the file system holding `path`: bytes and files an unprivileged writer
// may still use; nullopt when the system does not say. Files is UINT64_MAX where the file
// system sets no limit on them.
struct DiskRoom {
  std::uint64_t bytes = 0, files = 0;
};
std::optional<DiskRoom> RoomOn(const std::string& path);

}  // namespace base

// files: the one way the program reads and replaces whole files. A file is read in one
// piece, and a file is replaced by writing a unique temporary beside it that takes its
// place only when complete, so a failure never leaves a truncated file under the real name.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace base {

// The bytes of the regular file `name`. Failures name the operation ("Open", "Read") and
// `name` in the form of FileProblem; a directory or device is refused as a failed read.
Result<std::string> ReadWholeFile(const std::string& name);

// As ReadWholeFile, but a file that is not there is no failure: nullopt.
Result<std::optional<std::string>> ReadFileIfPresent(const std::string& name);

// The line of `name` that begins at byte `offset`, without its '\n', and `offset` moved past
// it; nullopt at the end of the file. The file is open only during the call, so a reader of
// many files a line at a time holds none of them open. Failures as for ReadWholeFile.
Result<std::optional<std::string>> ReadLineAt(const std::string& name, std::uint64_t& offset);

// True when `name` exists and is not a directory.
bool FileExists(const std::string& name);

// Writes `bytes` to a unique temporary file beside `name`, syncs it, renames it over `name`
// and syncs the directory. A replaced file keeps its permissions; a new one gets those the
// umask allows of 0666. On failure `name` is as it was and the temporary is gone; the
// problem names the operation ("Open", "Create", "Write", "Close", "Rename") and `name`.
Status ReplaceFileAtomically(const std::string& name, std::string_view bytes);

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
  Status Commit();

 private:
  struct Pending;
  std::string name_;
  std::unique_ptr<Pending> pending_;
};

}  // namespace base

// files: the one way the program reads and replaces whole files. A file is read in one
// piece, and a file is replaced by writing a unique temporary beside it that takes its
// place only when complete, so a failure never leaves a truncated file under the real name.
#pragma once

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

// True when `name` exists and is not a directory.
bool FileExists(const std::string& name);

// Writes `bytes` to a unique temporary file beside `name`, syncs it, renames it over `name`
// and syncs the directory. A replaced file keeps its permissions; a new one gets those the
// umask allows of 0666. On failure `name` is as it was and the temporary is gone; the
// problem names the operation ("Open", "Create", "Write", "Close", "Rename") and `name`.
Status ReplaceFileAtomically(const std::string& name, std::string_view bytes);

}  // namespace base

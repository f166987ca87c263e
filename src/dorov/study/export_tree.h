// export_tree: experiment directories of export trees read, compared and gathered without
// following links. An export tree holds plain directories of plain files only, so a link,
// a FIFO or a directory inside one is refused instead of followed or copied.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "dorov/study/export_format.h"

namespace dorov {

// The names of the files of the experiment directory `directory`, in order; the problem says
// which entry is not as an export writes it and why ("D is missing", "D/run.json is a
// symbolic link, ..."), without the "dorov: " of a message.
base::Result<std::vector<std::string>> ExperimentFiles(const std::string& directory);

// The format of an experiment directory holding `files` (as ExperimentFiles gives them):
// NPY when fields.npy is among them.
ExportFormat ExportFormatOf(const std::vector<std::string>& files);
// "NPY (fields.npy)" or "CSV (field-EE.csv)", for messages.
std::string ExportFormatText(ExportFormat format);

// An experiment directory of the export tree `tree` that holds fields of a format
// other than `format`: a batch refuses to export into it, so that a tree never mixes them.
// Nullopt when there is none, or no tree.
std::optional<std::string> ExperimentOfOtherFormat(const std::string& tree, ExportFormat format);

// What is at `path`, a link not followed: nullopt when nothing is, otherwise whether it is a
// plain directory; a path that cannot be examined is a problem.
base::Result<std::optional<bool>> IsPlainDirectory(const std::string& path);

// Whether the experiment directories `a` and `b` hold the same files with the same bytes;
// both are read a piece at a time, however large their files.
base::Result<bool> SameExperiment(const std::string& a, const std::string& b);

// Copies the experiment directory `from` to `to`, which must not be there, by way of
// `to`.partial (a leftover of that name is removed first), so that `to` shows whole or not at
// all: on a failure nothing of the copy is left. Files are created anew, never opened
// through a link.
base::Status CopyExperiment(const std::string& from, const std::string& to);

}  // namespace dorov

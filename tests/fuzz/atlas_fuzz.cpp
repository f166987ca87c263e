// Atlas counts files on any text, parsed as given and read from a file. Accepted counts add
// up to their experiments in every cell, are written back as the same, fit in the size the
// file reader allows them, and add to themselves unless that would pass 2^64 - 1.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "dorov/study/atlas.h"
#include "fuzz.h"

namespace {

// The bytes of the first four lines of `text`, as the file reader takes its header.
std::uint64_t HeaderBytes(std::string_view text) {
  std::size_t end = 0;
  for (int line = 0; line < 4 && end < text.size(); ++line) {
    const std::size_t found = text.find('\n', end);
    end = found == std::string_view::npos ? text.size() : found + 1;
  }
  return end;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dorov;
  const std::string_view text = FuzzBytes(data, size);
  AtlasCounts atlas;
  const base::Status parsed = ParseAtlasCounts(text, "fuzz.txt", atlas);

  static const std::string file = (std::filesystem::temp_directory_path() /
                                   ("dorov-atlas-fuzz-" + std::to_string(::getpid()) + ".txt"))
                                      .string();
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(text.data(), static_cast<std::streamsize>(text.size()));
  const base::Result<std::string> read = ReadAtlasCountsText(file);
  std::remove(file.c_str());

  if (!parsed) {
    FUZZ_CHECK(parsed.problem().message.rfind("fuzz.txt:", 0) == 0, "a problem names the file");
    FUZZ_CHECK(atlas.counts.empty() && atlas.experiments == 0, "a refused file changes nothing");
    if (read) {
      AtlasCounts again;
      FUZZ_CHECK(!ParseAtlasCounts(*read, "fuzz.txt", again), "read from a file it is refused too");
    }
    return 0;
  }
  FUZZ_CHECK(text.size() <= AtlasCountsLimit(HeaderBytes(text), atlas.Cells(), atlas.ethnoses),
             "accepted counts fit in the size the reader allows");
  FUZZ_CHECK(read.ok() && *read == text, "the file reader reads accepted counts whole");
  FUZZ_CHECK(atlas.counts.size() == atlas.Cells() * (atlas.ethnoses + 1u), "a count per outcome");
  for (std::size_t cell = 0; cell < atlas.Cells(); ++cell) {
    std::uint64_t sum = 0;
    for (std::uint16_t outcome = 0; outcome <= atlas.ethnoses; ++outcome)
      sum += atlas.Count(cell, outcome);
    FUZZ_CHECK(sum == atlas.experiments, "every cell counts every experiment");
    const CellLeader leader = MostLikelyEthnos(atlas, cell);
    FUZZ_CHECK(leader.ethnos <= atlas.ethnoses && leader.share >= 0 && leader.share <= 1,
               "the leader is an ethnos with a share");
  }
  AtlasCounts again;
  FUZZ_CHECK(ParseAtlasCounts(AtlasCountsText(atlas), "again.txt", again).ok() &&
                 again.counts == atlas.counts && again.experiments == atlas.experiments &&
                 again.gridWidth == atlas.gridWidth && again.gridHeight == atlas.gridHeight,
             "written counts read back as the same");
  const bool fits = atlas.experiments <= UINT64_MAX - atlas.experiments;
  const base::Status doubled = AddAtlasCounts(again, atlas);
  FUZZ_CHECK(doubled.ok() == fits, "counts add up unless they would pass the largest");
  FUZZ_CHECK(again.experiments == (fits ? 2 * atlas.experiments : atlas.experiments),
             "added counts count both, refused ones are left as they were");
  return 0;
}

// atlas: where each ethnos tends to win. Per cell of the grid and per outcome (0: no ethnos,
// 1..EthnosCount: that ethnos) the number of experiments in which that outcome dominated the
// cell when the run ended, by the rule of the results table. Counts add up over experiments,
// over the shards of a batch and over export trees; the counts file keeps them between
// runs, and atlas.csv gives the shares.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "dorov/model/world.h"

namespace dorov {

struct AtlasCounts {
  std::uint16_t gridWidth = 0, gridHeight = 0;
  std::uint16_t ethnoses = 0;
  std::uint64_t experiments = 0;
  std::vector<std::uint64_t> counts;  // cell * (ethnoses + 1) + outcome, cells row-major

  std::size_t Cells() const { return static_cast<std::size_t>(gridWidth) * gridHeight; }
  std::uint64_t Count(std::size_t cell, std::uint16_t outcome) const {
    return counts[cell * (ethnoses + 1u) + outcome];
  }
  // Count over experiments; 0 when there were none.
  double Share(std::size_t cell, std::uint16_t outcome) const;
};

AtlasCounts EmptyAtlas(const Scenario& scenario);

// The outcome of every cell of the fields as the run left them, cells row-major.
std::vector<std::uint8_t> CellOutcomes(const World& world);
// Counts one experiment whose cells had these outcomes.
void AddOutcomesToAtlas(AtlasCounts& atlas, const std::vector<std::uint8_t>& cells);
void AddExperimentToAtlas(AtlasCounts& atlas, const World& world);

// Adds `part` to `total`; counts of another grid or number of ethnoses are refused (the
// problem is returned and nothing is added).
base::Status AddAtlasCounts(AtlasCounts& total, const AtlasCounts& part);

// The ethnos that dominated the cell most often (the lowest number on ties) and its share;
// ethnos 0 when no ethnos ever dominated it.
struct CellLeader {
  std::uint16_t ethnos = 0;
  double share = 0;
};
CellLeader MostLikelyEthnos(const AtlasCounts& atlas, std::size_t cell);

// The counts file, plain text with LF line ends:
//   dorov atlas counts 1
//   grid W H
//   ethnoses N
//   experiments K
// then W x H lines, one per cell in row-major order (cell (i, j) on line j * W + i after the
// header), each holding N + 1 decimal counts separated by one blank: the experiments in
// which no ethnos, ethnos 1, ..., ethnos N dominated the cell. Every line adds up to K.
// Files of the same scenario are summed line by line and field by field (K too).
inline constexpr std::string_view AtlasCountsHeader = "dorov atlas counts 1";
// The counts file's name in an atlas directory.
inline constexpr const char* AtlasCountsName = "atlas-counts.txt";
std::string AtlasCountsText(const AtlasCounts& atlas);
// Reads a counts file; on a problem (naming `name` and the line) `atlas` is left as it was.
base::Status ParseAtlasCounts(std::string_view text, const std::string& name, AtlasCounts& atlas);

// The most bytes a counts file whose header takes `headerBytes` can hold: every count of at
// most 20 digits, lines ended by CR LF.
std::uint64_t AtlasCountsLimit(std::uint64_t headerBytes, std::uint64_t cells,
                               std::uint64_t ethnoses);
// The text of the counts file `name` for ParseAtlasCounts: a file longer than its header
// allows is refused before it is read, and of a file whose header is no counts header only
// the header is read. File failures name the file.
base::Result<std::string> ReadAtlasCountsText(const std::string& name);

// "column,row,ethnos,share" and one line per cell and outcome (ethnos 0 is "none"); the
// shares of a cell add up to 1.
std::string AtlasCsv(const AtlasCounts& atlas);

// One exported final field (GridHeight lines of GridWidth comma-separated values, "null"
// for a value that was not finite) into `field`; on a problem `field` is left as it was.
// The most bytes an exported field of the scenario's grid takes: nine significant digits,
// sign and exponent for each value, CR LF line ends.
std::uint64_t FieldCsvLimit(const Scenario& scenario);
base::Status ParseFieldCsv(std::string_view text, const std::string& name, const Scenario& scenario,
                           std::vector<Real>& field);
// The bytes of the fields.npy of an experiment of the scenario: its header and every
// ethnos's field. Anything else, another shape or type among them, is refused as a problem
// naming `name`; on a problem `fields` are left as they were.
std::uint64_t FieldsNpySize(const Scenario& scenario);
base::Status ParseFieldsNpy(std::string_view bytes, const std::string& name,
                            const Scenario& scenario,
                            std::array<std::vector<Real>, MaxEthnoses + 1>& fields);

}  // namespace dorov

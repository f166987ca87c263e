/*
 * Tallies which ethnos dominates a grid cell over many runs, and moves those tallies and exported
 * fields between memory and files. EmptyAtlas sizes the counters from a scenario,
 * AddOutcomesToAtlas and AddAtlasCounts add runs or whole tallies, and AtlasCountsText or AtlasCsv
 * writes the result. The counters of a cell lie side by side and add up to the number of
 * experiments, which ParseAtlasCounts checks when a file comes back. The parsers finish checking
 * their input before they change the caller's object.
 */
#include "dorov/study/atlas.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/files.h"
#include "dorov/model/quantities.h"
#include "dorov/study/export.h"

namespace dorov {
namespace {

// The lines of a text, without their LF or CR LF ends; a last line without an end counts.
std::vector<std::string_view> Lines(std::string_view text) {
  // The views point into the caller's text, so that text must outlive the result.
  std::vector<std::string_view> lines;
  // After a final LF the text is empty and the loop ends, so "a\nb\n" gives two lines, not a third
  // empty one; an empty line in the middle is kept.
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Fields separated by `separator`; an empty text has one empty field.
std::vector<std::string_view> Fields(std::string_view line, char separator) {
  std::vector<std::string_view> fields;
  for (;;) {
    const std::size_t end = line.find(separator);
    // Neighbouring separators give an empty field: "1  2" splits into "1", "" and "2", and
    // ParseWhole then refuses the middle one.
    fields.push_back(line.substr(0, end));
    if (end == std::string_view::npos) return fields;
    line.remove_prefix(end + 1);
  }
}

// The most digits a count has: 2^64 - 1 has 20.
constexpr std::size_t MaxCountDigits = 20;

// Takes plain decimal digits that fill the whole text: from_chars skips no blanks, and for an
// unsigned type it accepts no sign. The length test also refuses long runs of leading zeros, which
// keeps a count within the width that AtlasCountsLimit reckons with.
template <typename Number>
bool ParseWhole(std::string_view text, Number& value) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  return !text.empty() && text.size() <= MaxCountDigits && error == std::errc{} && stop == end;
}

base::Problem LineProblem(const std::string& name, std::size_t line, const std::string& what) {
  return {name + ":" + std::to_string(line) + ": " + what};
}

// "KEYWORD VALUE..." with `values` whole numbers of at most `high`.
bool ParseHeaderLine(std::string_view line, std::string_view keyword, std::size_t values,
                     std::uint64_t high, std::vector<std::uint64_t>& out) {
  const std::vector<std::string_view> fields = Fields(line, ' ');
  // The field count is compared exactly, so a trailing blank, which adds an empty field, fails the
  // line. On a later failure `out` may hold the values read so far.
  if (fields.size() != values + 1 || fields[0] != keyword) return false;
  out.clear();
  for (std::size_t k = 1; k < fields.size(); ++k) {
    std::uint64_t value = 0;
    if (!ParseWhole(fields[k], value) || value > high) return false;
    out.push_back(value);
  }
  return true;
}

// Most cells a scenario's grid can have: a 640 x 480 map in cells of one pixel.
constexpr std::uint64_t MaxCells = 640ull * 480ull;

}  // namespace

// The test for no experiments avoids 0 / 0, which would give NaN in the tables. With 2 of 8
// experiments the share is 0.25.
double AtlasCounts::Share(std::size_t cell, std::uint16_t outcome) const {
  if (experiments == 0) return 0.0;
  return static_cast<double>(Count(cell, outcome)) / static_cast<double>(experiments);
}

AtlasCounts EmptyAtlas(const Scenario& scenario) {
  AtlasCounts atlas;
  atlas.gridWidth = scenario.GridWidth;
  atlas.gridHeight = scenario.GridHeight;
  atlas.ethnoses = scenario.EthnosCount();
  // Cells() reads the grid size, so this comes after the fields above. A grid of 4 x 3 with 2
  // ethnoses needs 12 * 3 = 36 counters, the extra one per cell being for "no ethnos".
  atlas.counts.assign(atlas.Cells() * (atlas.ethnoses + 1u), 0);
  return atlas;
}

std::vector<std::uint8_t> CellOutcomes(const World& world) {
  std::vector<std::uint8_t> cells(static_cast<std::size_t>(world.scenario.GridWidth) *
                                  world.scenario.GridHeight);
  // An outcome is an ethnos number or 0, small enough for a byte; AddOutcomesToAtlas uses it
  // directly as an offset among the cell's counters.
  for (std::size_t cell = 0; cell < cells.size(); ++cell)
    cells[cell] = static_cast<std::uint8_t>(DominantEthnos(world, cell));
  return cells;
}

// Each outcome must be at most atlas.ethnoses, or the index reaches the counters of the next cell.
// `cells` should cover the whole grid: the experiment is counted once for all cells, and each
// cell's counters must still add up to that number.
void AddOutcomesToAtlas(AtlasCounts& atlas, const std::vector<std::uint8_t>& cells) {
  for (std::size_t cell = 0; cell < atlas.Cells() && cell < cells.size(); ++cell)
    ++atlas.counts[cell * (atlas.ethnoses + 1u) + cells[cell]];
  ++atlas.experiments;
}

void AddExperimentToAtlas(AtlasCounts& atlas, const World& world) {
  AddOutcomesToAtlas(atlas, CellOutcomes(world));
}

base::Status AddAtlasCounts(AtlasCounts& total, const AtlasCounts& part) {
  // Both checks come before the first addition, so a refused part leaves `total` unchanged. The
  // same shape also means equally long count vectors, which the loop below relies on.
  if (part.gridWidth != total.gridWidth || part.gridHeight != total.gridHeight ||
      part.ethnoses != total.ethnoses) {
    return base::Problem{
        "the counts are for a grid of " + std::to_string(part.gridWidth) + " x " +
        std::to_string(part.gridHeight) + " cells and " + std::to_string(part.ethnoses) +
        " ethnoses, not " + std::to_string(total.gridWidth) + " x " +
        std::to_string(total.gridHeight) + " and " + std::to_string(total.ethnoses)};
  }
  // Every count of a cell is at most its experiments, so the counts cannot pass them.
  if (part.experiments > UINT64_MAX - total.experiments)
    return base::Problem{"the counts add up to more than " + std::to_string(UINT64_MAX) +
                         " experiments"};
  for (std::size_t k = 0; k < total.counts.size(); ++k) total.counts[k] += part.counts[k];
  total.experiments += part.experiments;
  return {};
}

CellLeader MostLikelyEthnos(const AtlasCounts& atlas, std::size_t cell) {
  CellLeader leader;
  std::uint64_t best = 0;
  // Outcome 0 takes no part in the contest, even when it is the most frequent: counts 7, 2, 1 give
  // ethnos 1 with share 0.2. The strict comparison keeps the earlier ethnos on a tie.
  for (std::uint16_t e = 1; e <= atlas.ethnoses; ++e) {
    if (atlas.Count(cell, e) > best) {
      best = atlas.Count(cell, e);
      leader.ethnos = e;
    }
  }
  leader.share = atlas.Share(cell, leader.ethnos);
  // With no leader, the line above has taken the share of outcome 0, which is not the share of an
  // ethnos.
  if (leader.ethnos == 0) leader.share = 0.0;
  return leader;
}

std::string AtlasCountsText(const AtlasCounts& atlas) {
  std::string out(AtlasCountsHeader);
  out += "\ngrid " + std::to_string(atlas.gridWidth) + " " + std::to_string(atlas.gridHeight) +
         "\nethnoses " + std::to_string(atlas.ethnoses) + "\nexperiments " +
         std::to_string(atlas.experiments) + "\n";
  // The loops follow the order of the counters in memory, which is also the order in which
  // ParseAtlasCounts pushes them back.
  for (std::size_t cell = 0; cell < atlas.Cells(); ++cell) {
    for (std::uint16_t outcome = 0; outcome <= atlas.ethnoses; ++outcome) {
      if (outcome > 0) out += ' ';
      out += std::to_string(atlas.Count(cell, outcome));
    }
    out += '\n';
  }
  return out;
}

namespace {

// Lines 1 to 4 of a counts file into `read`: its grid, ethnoses and experiments.
base::Status ParseCountsHeader(const std::vector<std::string_view>& lines, const std::string& name,
                               AtlasCounts& read) {
  if (lines.empty() || lines[0] != AtlasCountsHeader)
    return LineProblem(
        name, 1, "not an atlas counts file (expected '" + std::string(AtlasCountsHeader) + "')");
  std::vector<std::uint64_t> grid, ethnoses, experiments;
  // The limit of 65535 makes the casts below lossless and keeps the product from overflowing 64
  // bits. The tests run left to right, so grid[0] and grid[1] are read only after the line has
  // parsed.
  if (lines.size() < 2 || !ParseHeaderLine(lines[1], "grid", 2, 65535, grid) || grid[0] == 0 ||
      grid[1] == 0 || grid[0] * grid[1] > MaxCells)
    return LineProblem(name, 2, "expected 'grid WIDTH HEIGHT' of at most 640 x 480 cells");
  if (lines.size() < 3 || !ParseHeaderLine(lines[2], "ethnoses", 1, MaxEthnoses, ethnoses))
    return LineProblem(name, 3, "expected 'ethnoses N' with N at most 10");
  if (lines.size() < 4 || !ParseHeaderLine(lines[3], "experiments", 1, UINT64_MAX, experiments))
    return LineProblem(name, 4, "expected 'experiments K'");
  read.gridWidth = static_cast<std::uint16_t>(grid[0]);
  read.gridHeight = static_cast<std::uint16_t>(grid[1]);
  read.ethnoses = static_cast<std::uint16_t>(ethnoses[0]);
  read.experiments = experiments[0];
  return {};
}

}  // namespace

base::Status ParseAtlasCounts(std::string_view text, const std::string& name, AtlasCounts& atlas) {
  const std::vector<std::string_view> lines = Lines(text);
  AtlasCounts read;
  if (base::Status header = ParseCountsHeader(lines, name, read); !header) return header;
  const std::size_t cells = read.Cells();
  if (lines.size() != 4 + cells)
    return LineProblem(name, lines.size() < 4 + cells ? lines.size() + 1 : 5 + cells,
                       "expected " + std::to_string(cells) +
                           " cell lines after the header, found " +
                           std::to_string(lines.size() - 4));
  read.counts.reserve(cells * (read.ethnoses + 1u));
  for (std::size_t cell = 0; cell < cells; ++cell) {
    const std::vector<std::string_view> fields = Fields(lines[4 + cell], ' ');
    std::uint64_t sum = 0;
    bool sound = fields.size() == read.ethnoses + 1u;
    for (std::size_t k = 0; sound && k < fields.size(); ++k) {
      std::uint64_t value = 0;
      // `sum` stays at most `experiments` while the line is sound, so the subtraction cannot wrap,
      // and neither can the addition after a value that passes. With 10 experiments and 7 already
      // summed, a 4 is refused.
      sound = ParseWhole(fields[k], value) && value <= read.experiments - sum;
      sum += value;
      read.counts.push_back(value);
    }
    if (!sound || sum != read.experiments)
      return LineProblem(name, 5 + cell,
                         "expected " + std::to_string(read.ethnoses + 1) + " counts adding up to " +
                             std::to_string(read.experiments));
  }
  // Everything was parsed into `read`, so the caller's atlas changes only here, after the last
  // line has passed.
  atlas = std::move(read);
  return {};
}

// For one cell and 2 ethnoses this adds 3 * 21 + 1 = 64 bytes to the header. The largest grid with
// 10 ethnoses needs 307200 * 232 = 71270400, so a header that ParseCountsHeader accepts cannot
// overflow the sum.
std::uint64_t AtlasCountsLimit(std::uint64_t headerBytes, std::uint64_t cells,
                               std::uint64_t ethnoses) {
  // Each count with its blank or line end, and a CR.
  return headerBytes + cells * ((ethnoses + 1) * (MaxCountDigits + 1) + 1);
}

base::Result<std::string> ReadAtlasCountsText(const std::string& name) {
  // The header says how long the file can be; nothing beyond that is read.
  std::uint64_t offset = 0;
  std::vector<std::string> header;
  std::string text;
  // At most four lines are fetched, and a shorter file ends the loop early. `offset` carries the
  // position from one call to the next and serves below as the header's size.
  while (header.size() < 4) {
    base::Result<std::optional<std::string>> line = base::ReadLineAt(name, offset, 4096);
    if (!line) return line.problem();
    if (!*line) break;
    text += **line + "\n";
    // ParseCountsHeader compares lines without their CR, which Lines would otherwise have removed.
    // `text` got its copy before this, and the line is moved away only afterwards.
    std::erase(**line, '\r');
    header.push_back(std::move(**line));
  }
  AtlasCounts counted;
  if (!ParseCountsHeader(std::vector<std::string_view>(header.begin(), header.end()), name,
                         counted))
    return text;  // which the parser refuses for what its header lacks
  // The file is read again from its start, now with a limit worked out from its own grid and
  // ethnoses, so the result holds the header as well as the cells.
  base::RegularFile file =
      base::ReadRegularFile(name, AtlasCountsLimit(offset, counted.Cells(), counted.ethnoses));
  if (file.state != base::FileState::Read) return file.problem;
  return std::move(file.bytes);
}

std::string AtlasCsv(const AtlasCounts& atlas) {
  std::string out = "column,row,ethnos,share\n";
  char share[32];
  for (std::uint16_t row = 0; row < atlas.gridHeight; ++row) {
    for (std::uint16_t column = 0; column < atlas.gridWidth; ++column) {
      const std::size_t cell = static_cast<std::size_t>(row) * atlas.gridWidth + column;
      for (std::uint16_t outcome = 0; outcome <= atlas.ethnoses; ++outcome) {
        // Six decimals: one experiment of three is written as 0.333333. Outcomes with share 0 get
        // a line too, so each cell has ethnoses + 1 lines.
        std::snprintf(share, sizeof share, "%.6f", atlas.Share(cell, outcome));
        out += std::to_string(column) + ',' + std::to_string(row) + ',' + std::to_string(outcome) +
               ',' + share + '\n';
      }
    }
  }
  return out;
}

std::uint64_t FieldCsvLimit(const Scenario& scenario) {
  // "-1.17549435e-38" and its comma; "null" is shorter.
  constexpr std::uint64_t LongestValue = 16;
  // 16 bytes per value and 2 per line end: a 640 x 480 grid gives 307200 * 16 + 960 = 4916160
  // bytes.
  return static_cast<std::uint64_t>(scenario.GridWidth) * scenario.GridHeight * LongestValue +
         2u * scenario.GridHeight;
}

base::Status ParseFieldCsv(std::string_view text, const std::string& name, const Scenario& scenario,
                           std::vector<Real>& field) {
  std::vector<std::string_view> lines = Lines(text);
  std::vector<Real> values;
  values.reserve(static_cast<std::size_t>(scenario.GridWidth) * scenario.GridHeight);
  if (lines.size() != scenario.GridHeight)
    return LineProblem(name, 1,
                       "expected " + std::to_string(scenario.GridHeight) +
                           " lines of the field, found " + std::to_string(lines.size()));
  for (std::size_t row = 0; row < lines.size(); ++row) {
    const std::vector<std::string_view> fields = Fields(lines[row], ',');
    bool sound = fields.size() == scenario.GridWidth;
    for (std::size_t k = 0; sound && k < fields.size(); ++k) {
      Real value = 0;
      if (fields[k] == "null") {
        // "null" does not say which non-finite value was exported, so an infinity comes back as
        // NaN too.
        value = std::nanf("");
      } else {
        const char* end = fields[k].data() + fields[k].size();
        const auto [stop, error] = std::from_chars(fields[k].data(), end, value);
        // The number must fill the field; a blank beside it, or a value outside the range of Real,
        // fails the line.
        sound = !fields[k].empty() && error == std::errc{} && stop == end;
      }
      values.push_back(value);
    }
    if (!sound)
      return LineProblem(name, row + 1,
                         "expected " + std::to_string(scenario.GridWidth) + " numbers");
  }
  field = std::move(values);
  return {};
}

// Must agree with the header that ParseFieldsNpy expects. Starting the product with a 64-bit 4
// keeps it in 64 bits; 2 ethnoses on 640 x 480 cells take 2457600 bytes after the header.
std::uint64_t FieldsNpySize(const Scenario& scenario) {
  const std::size_t count = scenario.EthnosCount();
  return NpyFloatHeader(count, scenario.GridHeight, scenario.GridWidth).size() +
         std::uint64_t{4} * count * scenario.GridHeight * scenario.GridWidth;
}

base::Status ParseFieldsNpy(std::string_view bytes, const std::string& name,
                            const Scenario& scenario,
                            std::array<std::vector<Real>, MaxEthnoses + 1>& fields) {
  const std::size_t count = scenario.EthnosCount();
  const std::string header = NpyFloatHeader(count, scenario.GridHeight, scenario.GridWidth);
  const std::string shape = "(" + std::to_string(count) + ", " +
                            std::to_string(scenario.GridHeight) + ", " +
                            std::to_string(scenario.GridWidth) + ")";
  // The header is compared byte for byte, not interpreted, so an equivalent array with a
  // differently written header is refused. The exact size keeps the copies below within `bytes`,
  // and nothing after this test reports a problem.
  if (bytes.size() != FieldsNpySize(scenario) || bytes.substr(0, header.size()) != header)
    return base::Problem{name + ": not the NPY array of " + shape +
                         " 32-bit floats that --export-format npy writes for this scenario"};
  const std::size_t cells = static_cast<std::size_t>(scenario.GridWidth) * scenario.GridHeight;
  std::size_t at = header.size();
  // Ethnos e goes to fields[e], as ethnoses count from 1; fields[0] is not touched. The arrays
  // follow each other in the file, and `at` runs on through them.
  for (std::size_t e = 1; e <= count; ++e) {
    std::vector<Real>& field = fields[e];
    field.resize(cells);
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(field.data(), bytes.data() + at, 4 * cells);
      at += 4 * cells;
    } else {
      for (std::size_t k = 0; k < cells; ++k, at += 4) {
        std::uint32_t bits = 0;
        // Puts the value together from its lowest byte up: 00 00 80 3F becomes 0x3F800000, which
        // is 1.0. The cast to unsigned char keeps bytes from 0x80 on from turning negative.
        for (int b = 0; b < 4; ++b)
          bits |= std::uint32_t{static_cast<unsigned char>(bytes[at + b])} << (8 * b);
        field[k] = std::bit_cast<Real>(bits);
      }
    }
  }
  return {};
}

}  // namespace dorov

// Exported fields on any text: the first two bytes give the grid (1 to 8 cells a side) and,
// in the first one's high bits, the ethnoses (1 to 3); the rest is a field's CSV and, read
// again, the fields.npy of them all. An accepted CSV field holds a value per cell, and
// written again as the export writes it reads back as the same bits, within the size the
// reader allows such a file; an accepted fields.npy is exactly the header and values an NPY
// export writes.
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "dorov/study/atlas.h"
#include "dorov/study/export.h"
#include "fuzz.h"

namespace {

// What the export writes reads back: a value that is not finite is written as null, which
// reads as NaN.
bool SameBits(dorov::Real a, dorov::Real b) {
  if (!std::isfinite(a)) return std::isnan(b);
  return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dorov;
  if (size < 2) return 0;
  Scenario scenario;
  scenario.GridWidth = static_cast<std::uint16_t>(1 + data[0] % 8);
  scenario.GridHeight = static_cast<std::uint16_t>(1 + data[1] % 8);
  std::vector<Real> field = {1.0f};
  const base::Status parsed =
      ParseFieldCsv(FuzzBytes(data + 2, size - 2), "f.csv", scenario, field);
  if (!parsed) {
    FUZZ_CHECK(parsed.problem().message.rfind("f.csv:", 0) == 0, "a problem names the file");
    FUZZ_CHECK(field.size() == 1 && field[0] == 1.0f, "a refused field changes nothing");
  }
  const std::size_t cells = static_cast<std::size_t>(scenario.GridWidth) * scenario.GridHeight;
  scenario.Ethnoses.resize(1 + data[0] / 8 % 3);
  std::array<std::vector<Real>, MaxEthnoses + 1> fields{};
  fields[1] = {1.0f};
  const std::string_view npy = FuzzBytes(data + 2, size - 2);
  if (const base::Status read = ParseFieldsNpy(npy, "f.npy", scenario, fields); !read) {
    FUZZ_CHECK(read.problem().message.rfind("f.npy:", 0) == 0, "a problem names the file");
    FUZZ_CHECK(fields[1].size() == 1 && fields[2].empty(), "refused fields change nothing");
  } else {
    std::string again =
        NpyFloatHeader(scenario.EthnosCount(), scenario.GridHeight, scenario.GridWidth);
    for (std::size_t e = 1; e <= scenario.EthnosCount(); ++e) {
      FUZZ_CHECK(fields[e].size() == cells, "a value per cell of every field");
      for (const Real value : fields[e]) {
        const auto bits = std::bit_cast<std::uint32_t>(value);
        for (int b = 0; b < 4; ++b) again += static_cast<char>(bits >> (8 * b) & 0xFF);
      }
    }
    FUZZ_CHECK(again == npy, "accepted fields are the bytes an NPY export writes");
  }
  if (!parsed) return 0;
  FUZZ_CHECK(field.size() == cells, "a value per cell");
  std::string written;
  for (std::size_t j = 0; j < scenario.GridHeight; ++j) {
    for (std::size_t i = 0; i < scenario.GridWidth; ++i) {
      if (i > 0) written += ',';
      written += RealText(field[j * scenario.GridWidth + i]);
    }
    written += "\r\n";
  }
  FUZZ_CHECK(written.size() <= FieldCsvLimit(scenario), "a written field fits the reader's limit");
  std::vector<Real> again;
  FUZZ_CHECK(ParseFieldCsv(written, "again.csv", scenario, again).ok(), "a written field reads");
  for (std::size_t k = 0; k < cells; ++k)
    FUZZ_CHECK(SameBits(again[k], field[k]), "each value reads back as the same bits");
  return 0;
}

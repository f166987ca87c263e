// The colour scale of the ethnoses, the field map painted over the map picture and the
// colour boxes of the city panel.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "dorov/display/display.h"
#include "dorov/display/surface_view.h"

namespace dorov {
namespace {

constexpr Real PresenceLevel = 0.001f;
constexpr Real RaiseFactor = 1.1f;
constexpr Real DampFactor = 0.91f;
constexpr Real ShadesPerUnit = 18.0f;
constexpr Real DrawingLevel = 0.1f;
constexpr Real LandscapeLevel = 0.05f;
constexpr std::uint16_t CityMarkerColour = 200;
constexpr std::uint16_t WhiteShade = 18;
constexpr Real WhiteLevel = 18.0f;

constexpr std::uint16_t CubeIndex(int r, int g, int b) {
  return static_cast<std::uint16_t>(36 * r + 6 * g + b);
}

// The palette index of shade s of family f (1..6), s below WhiteShade.
constexpr std::uint16_t FamilyShade(int family, int s) {
  if (s <= 5) {
    const int p = 2 + (2 * s) / 3;
    switch (family) {
      case 1:
        return CubeIndex(0, 0, p);
      case 2:
        return CubeIndex(p, 0, 0);
      case 3:
        return CubeIndex(0, p, 0);
      case 4:
        return CubeIndex(0, p, p);
      case 5:
        return CubeIndex(p, 0, p);
      default:
        return CubeIndex(p, p, 0);
    }
  }
  if (s <= 11) {
    const int m = s - 6;
    switch (family) {
      case 1:
        return CubeIndex(0, m, 5);
      case 2:
        return CubeIndex(5, 0, m);
      case 3:
        return CubeIndex(m, 5, 0);
      case 4:
        return CubeIndex(0, 5 - m, 5);
      case 5:
        return CubeIndex(5, 0, 5 - m);
      default:
        return CubeIndex(5 - m, 5, 0);
    }
  }
  const int w = s - 12;
  switch (family) {
    case 1:
      return CubeIndex(w, 5, 5);
    case 2:
      return CubeIndex(5, w, 5);
    case 3:
      return CubeIndex(5, 5, w);
    case 4:
      return CubeIndex(w, w, 5);
    case 5:
      return CubeIndex(5, w, w);
    default:
      return CubeIndex(w, 5, w);
  }
}

constexpr std::uint16_t WhiteColour = CubeIndex(5, 5, 5);

// Shades 0..17 of every family, then white, so a pixel's colour is one lookup.
using FamilyShades = std::array<std::uint8_t, WhiteShade + 1>;
constexpr std::array<FamilyShades, 6> ShadeTable = [] {
  std::array<FamilyShades, 6> table{};
  for (int f = 1; f <= 6; ++f) {
    for (int s = 0; s < WhiteShade; ++s)
      table[f - 1][s] = static_cast<std::uint8_t>(FamilyShade(f, s));
    table[f - 1][WhiteShade] = static_cast<std::uint8_t>(WhiteColour);
  }
  return table;
}();

constexpr int FamilyOf(std::uint16_t ethnos) {
  return (static_cast<std::uint16_t>(ethnos - 1) % 6) + 1;
}

// A neighbour's value relative to the cell's own, then in shades.
Real SharpenAndScale(Real value, Real own) {
  if (value > own) {
    value = value * RaiseFactor;
  } else if (value < own) {
    value = value * DampFactor;
  }
  return value * ShadesPerUnit;
}

std::uint8_t LandscapeColourOfCell(const Scenario& scenario, std::uint8_t landscape) {
  // Cells always hold a landscape number once the map is built; a grid that was never
  // classified shows black instead of reading past the table.
  if (landscape < 1 || landscape > scenario.Landscapes.size()) return 0;
  return static_cast<std::uint8_t>(scenario.Landscapes[landscape - 1].Colour & 0xFF);
}

struct GridShape {
  std::uint16_t width = 0, height = 0;
  std::uint16_t ethnosCount = 0;
};

bool FieldsCoverGrid(const World& world, const GridShape& shape) {
  const std::size_t cells = static_cast<std::size_t>(shape.width) * shape.height;
  if (world.grids.LandscapeMap.size() < cells) return false;
  for (std::uint16_t e = 1; e <= shape.ethnosCount; ++e)
    if (world.grids.EthnosField[e].size() < cells) return false;
  return true;
}

// Cells are handled in batches along a row (or a column): first the leading ethnos of
// every cell of the batch, then the blocks of the cells that show a field.
constexpr int BatchCells = 64;

// The cells first, first + stride, ..., count of them (at most BatchCells), which are
// (column, row), (column + dc, row + dr), ... of the grid.
struct CellRun {
  std::size_t first = 0, stride = 1;
  int count = 0;
  int column = 0, row = 0, dc = 1, dr = 0;
};

// Per cell of a run: the ethnos with the largest field (the lowest number on ties; NaN
// never leads), that field, and whether two ethnoses are present (non-zero when so).
struct RunLeaders {
  std::array<std::int32_t, BatchCells> leader;
  std::array<Real, BatchCells> best;
  std::array<std::int32_t, BatchCells> contested;
};

void FindLeadersPlain(const Grids& grids, int ethnosCount, const CellRun& run, int from,
                      RunLeaders& out) {
  for (int k = from; k < run.count; ++k) {
    const std::size_t cell = run.first + static_cast<std::size_t>(k) * run.stride;
    Real best = -1.0f;
    std::int32_t leader = 0;
    bool contested = false;
    for (int e = 1; e <= ethnosCount; ++e) {
      const Real v = grids.EthnosField[e][cell];
      if (!contested && v > PresenceLevel && best > PresenceLevel) contested = true;
      if (v > best) {
        best = v;
        leader = e;
      }
    }
    out.leader[k] = leader;
    out.best[k] = best;
    out.contested[k] = contested;
  }
}

using CellToPaint = FieldBlock;

struct PaintBatch {
  std::array<CellToPaint, BatchCells> cells;
  std::array<std::uint32_t, BatchCells> index;  // of each cell in the grid
  int count = 0;
};

// The cells of the run whose leading field is present, with the leader's field around them;
// a neighbour beyond the grid takes the cell's own value.
void GatherCellsToPaint(const World& world, const GridShape& shape, const CellRun& run,
                        const RunLeaders& leaders, PaintBatch& batch) {
  const Scenario& scenario = world.scenario;
  batch.count = 0;
  for (int k = 0; k < run.count; ++k) {
    const Real best = leaders.best[k];
    if (!(best > PresenceLevel)) continue;  // also no leader at all: best is still -1
    const int c = run.column + k * run.dc, r = run.row + k * run.dr;
    const std::size_t i = run.first + static_cast<std::size_t>(k) * run.stride;
    const std::int32_t leader = leaders.leader[k];
    const Real* field = world.grids.EthnosField[leader].data();
    batch.index[batch.count] = static_cast<std::uint32_t>(i);
    CellToPaint& cell = batch.cells[batch.count++];
    cell.best = best;
    cell.neighbours = {c == 0 ? best : field[i - 1], r == 0 ? best : field[i - shape.width],
                       r + 1 == shape.height ? best : field[i + shape.width],
                       c + 1 == shape.width ? best : field[i + 1]};
    const int ethnos = leaders.contested[k] != 0 ? leader + 3 : leader;
    cell.family = static_cast<std::uint8_t>(FamilyOf(static_cast<std::uint16_t>(ethnos)) - 1);
    cell.landscape = LandscapeColourOfCell(scenario, world.grids.LandscapeMap[i]);
    cell.x0 = 40 + c * scenario.CellWidth;
    cell.y0 = 25 + r * scenario.CellHeight;
  }
}

// Whether the cell's block is painted at all: some sharpened value above the drawing level.
bool PaintsBlock(const CellToPaint& cell) {
  const Real best = cell.best;
  bool any = SharpenAndScale(best, best) > DrawingLevel;
  for (const Real neighbour : cell.neighbours)
    any = any || SharpenAndScale(neighbour, best) > DrawingLevel;
  return any;
}

void PaintCellPlain(SurfaceView& view, const CellToPaint& cell) {
  if (!PaintsBlock(cell)) return;
  const Real best = cell.best;
  const Real q1 = SharpenAndScale(cell.neighbours[0], best);
  const Real q2 = SharpenAndScale(cell.neighbours[1], best);
  const Real q3 = SharpenAndScale(best, best);
  const Real q4 = SharpenAndScale(cell.neighbours[2], best);
  const Real q5 = SharpenAndScale(cell.neighbours[3], best);

  // Parabolas through the neighbours' values, whose centres lie 5 pixels away.
  const Real a = (q1 - 2.0f * q3 + q5) / 50.0f;
  const Real b = (q5 - q1) / 10.0f;
  const Real d = (q2 - 2.0f * q3 + q4) / 50.0f;
  const Real e = (q4 - q2) / 10.0f;
  std::array<Real, 5> horizontal{}, halfVertical{};
  for (int k = 0; k < 5; ++k) {
    const Real t = static_cast<Real>(k - 2);
    horizontal[k] = a * (t * t) + b * t + q3;
    halfVertical[k] = (d * (t * t) + e * t + q3) / 2.0f;
  }

  // The family's shades, then the landscape's colour, so that every pixel is one lookup
  // without a branch.
  std::array<std::uint8_t, WhiteShade + 2> colours;
  std::copy(ShadeTable[cell.family].begin(), ShadeTable[cell.family].end(), colours.begin());
  colours[WhiteShade + 1] = cell.landscape;
  // Shades from 18 up are all white, so clamping there keeps the truncation in range and
  // gives the colour of the full 16-bit shade; NaN clamps to 0 and fails the landscape test.
  std::array<Real, 25> smoothed, clamped;  // row by row
  for (int u = 0; u < 5; ++u)
    for (int t = 0; t < 5; ++t) smoothed[u * 5 + t] = horizontal[t] + halfVertical[u];
  std::array<std::int32_t, 25> index;
  for (int k = 0; k < 25; ++k) {
    const Real low = smoothed[k] > 0.0f ? smoothed[k] : 0.0f;
    clamped[k] = low < WhiteLevel ? low : WhiteLevel;
    index[k] =
        smoothed[k] >= LandscapeLevel ? static_cast<std::int32_t>(clamped[k]) : WhiteShade + 1;
  }
  // Straight to the screen where the block fits: bytes stored one by one and read back as
  // words would wait for every store.
  if (std::uint8_t* row = view.BlockAddress(cell.x0, cell.y0, 5, 5)) {
    for (int u = 0; u < 5; ++u, row += view.Stride())
      for (int t = 0; t < 5; ++t) row[t] = colours[index[u * 5 + t]];
    return;
  }
  std::array<std::uint8_t, 32> block;
  for (int k = 0; k < 25; ++k) block[k] = colours[index[k]];
  view.PutBlock5(cell.x0, cell.y0, block.data());
}

void PaintCellsPlain(SurfaceView& view, const PaintBatch& batch) {
  for (int k = 0; k < batch.count; ++k) PaintCellPlain(view, batch.cells[k]);
}

#if defined(__x86_64__) || defined(__i386__)
#define DOROV_AVX2 __attribute__((target("avx2")))

using EthnosList = std::array<std::uint8_t, MaxEthnoses>;
constexpr EthnosList AllEthnoses = [] {
  EthnosList all{};
  for (int e = 1; e <= MaxEthnoses; ++e) all[e - 1] = static_cast<std::uint8_t>(e);
  return all;
}();

// Eight cells of a row (the first `count` of them), with the same comparisons as the plain
// search.
struct EightLeaders {
  __m256 best, contested;
  __m256i leader;
};
// The ethnoses searched are `ethnoses[0..ethnosCount)`, in increasing order.
DOROV_AVX2 inline __attribute__((always_inline)) void FindEightLeaders(const Grids& grids,
                                                                       const std::uint8_t* ethnoses,
                                                                       int ethnosCount,
                                                                       std::size_t first, int count,
                                                                       EightLeaders& out) {
  const __m256 presence = _mm256_set1_ps(PresenceLevel);
  const __m256i valid =
      _mm256_cmpgt_epi32(_mm256_set1_epi32(count), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  __m256 best = _mm256_set1_ps(-1.0f);
  __m256i leader = _mm256_setzero_si256();
  __m256 contested = _mm256_setzero_ps();
  for (int n = 0; n < ethnosCount; ++n) {
    const int e = ethnoses[n];
    const Real* field = grids.EthnosField[e].data() + first;
    const __m256 v = count == 8 ? _mm256_loadu_ps(field) : _mm256_maskload_ps(field, valid);
    const __m256 bothPresent = _mm256_and_ps(_mm256_cmp_ps(v, presence, _CMP_GT_OQ),
                                             _mm256_cmp_ps(best, presence, _CMP_GT_OQ));
    contested = _mm256_or_ps(contested, bothPresent);
    const __m256 above = _mm256_cmp_ps(v, best, _CMP_GT_OQ);
    best = _mm256_blendv_ps(best, v, above);
    leader = _mm256_blendv_epi8(leader, _mm256_set1_epi32(e), _mm256_castps_si256(above));
  }
  out = {best, contested, leader};
}

DOROV_AVX2 void FindLeadersAvx2(const Grids& grids, int ethnosCount, const CellRun& run,
                                RunLeaders& out) {
  if (run.stride != 1) return FindLeadersPlain(grids, ethnosCount, run, 0, out);
  int k = 0;
  for (; k + 8 <= run.count; k += 8) {
    EightLeaders found;
    FindEightLeaders(grids, AllEthnoses.data(), ethnosCount, run.first + k, 8, found);
    _mm256_storeu_ps(out.best.data() + k, found.best);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.leader.data() + k), found.leader);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.contested.data() + k),
                        _mm256_castps_si256(found.contested));
  }
  FindLeadersPlain(grids, ethnosCount, run, k, out);
}

// Every family's shades in 32 bytes: shades 0..17, white, then the slot the cell's
// landscape colour takes, so that one byte shuffle gives every pixel's colour.
using WideShades = std::array<std::uint8_t, 32>;
constexpr std::uint8_t LandscapeSlot = WhiteShade + 1;
constexpr std::array<WideShades, 6> WideShadeTable = [] {
  std::array<WideShades, 6> table{};
  for (int f = 0; f < 6; ++f)
    for (int s = 0; s <= WhiteShade; ++s) table[f][s] = ShadeTable[f][s];
  return table;
}();

// The plain painting's arithmetic, operation for operation, with a row of pixels as lanes.
DOROV_AVX2 inline __attribute__((always_inline)) void PaintCellAvx2(SurfaceView& view,
                                                                    const CellToPaint& cell) {
  const __m128 own = _mm_set1_ps(cell.best);
  const __m128 raw = _mm_loadu_ps(cell.neighbours.data());
  const __m128 damped = _mm_blendv_ps(raw, _mm_mul_ps(raw, _mm_set1_ps(DampFactor)),
                                      _mm_cmp_ps(raw, own, _CMP_LT_OQ));
  const __m128 sharpened = _mm_blendv_ps(damped, _mm_mul_ps(raw, _mm_set1_ps(RaiseFactor)),
                                         _mm_cmp_ps(raw, own, _CMP_GT_OQ));
  const __m128 q = _mm_mul_ps(sharpened, _mm_set1_ps(ShadesPerUnit));  // q1, q2, q4, q5
  const Real q3 = cell.best * ShadesPerUnit;
  if (_mm_movemask_ps(_mm_cmp_ps(q, _mm_set1_ps(DrawingLevel), _CMP_GT_OQ)) == 0 &&
      !(q3 > DrawingLevel))
    return;

  // (q1 - 2 q3) + q5, q5 - q1, (q2 - 2 q3) + q4, q4 - q2; adding -0 changes no value.
  const __m128 x = _mm_shuffle_ps(q, q, _MM_SHUFFLE(2, 1, 3, 0));  // q1, q5, q2, q4
  const __m128 y = _mm_shuffle_ps(q, q, _MM_SHUFFLE(1, 2, 0, 3));  // q5, q1, q4, q2
  const __m128 difference = _mm_sub_ps(x, _mm_blend_ps(_mm_set1_ps(2.0f * q3), y, 0xA));
  const __m128 numerators = _mm_add_ps(difference, _mm_blend_ps(y, _mm_set1_ps(-0.0f), 0xA));
  const __m256 coefficients = _mm256_castps128_ps256(
      _mm_div_ps(numerators, _mm_setr_ps(50.0f, 10.0f, 50.0f, 10.0f)));  // a, b, d, e
  auto lane = [&](int k) DOROV_AVX2 {
    return _mm256_permutevar8x32_ps(coefficients, _mm256_set1_epi32(k));
  };
  const __m256 tt = _mm256_setr_ps(4.0f, 1.0f, 0.0f, 1.0f, 4.0f, 0.0f, 0.0f, 0.0f);
  const __m256 t = _mm256_setr_ps(-2.0f, -1.0f, 0.0f, 1.0f, 2.0f, 0.0f, 0.0f, 0.0f);
  const __m256 centre = _mm256_set1_ps(q3);
  const __m256 horizontal =
      _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(lane(0), tt), _mm256_mul_ps(lane(1), t)), centre);
  // Halving is exact, so a product by 0.5 is the division by 2.
  const __m256 halfVertical = _mm256_mul_ps(
      _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(lane(2), tt), _mm256_mul_ps(lane(3), t)), centre),
      _mm256_set1_ps(0.5f));

  // Row u of the block in lanes 0..4 of shade[u].
  __m256i shade[5];
  for (int u = 0; u < 5; ++u) {
    const __m256 smoothed =
        _mm256_add_ps(horizontal, _mm256_permutevar8x32_ps(halfVertical, _mm256_set1_epi32(u)));
    // max gives 0 for NaN, as the plain clamp does; NaN then fails the landscape test.
    const __m256 clamped =
        _mm256_min_ps(_mm256_max_ps(smoothed, _mm256_setzero_ps()), _mm256_set1_ps(WhiteLevel));
    const __m256 shown = _mm256_cmp_ps(smoothed, _mm256_set1_ps(LandscapeLevel), _CMP_GE_OQ);
    shade[u] = _mm256_blendv_epi8(_mm256_set1_epi32(LandscapeSlot), _mm256_cvttps_epi32(clamped),
                                  _mm256_castps_si256(shown));
  }
  // Rows 0..3 as bytes 8 u .. 8 u + 4, row 4 as bytes 0..4 of its own.
  const __m256i rows =
      _mm256_permutevar8x32_epi32(_mm256_packus_epi16(_mm256_packs_epi32(shade[0], shade[1]),
                                                      _mm256_packs_epi32(shade[2], shade[3])),
                                  _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
  const __m128i lastWords =
      _mm_packs_epi32(_mm256_castsi256_si128(shade[4]), _mm256_extracti128_si256(shade[4], 1));
  const __m128i lastRow = _mm_packus_epi16(lastWords, lastWords);

  const WideShades& family = WideShadeTable[cell.family];
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(family.data()));
  const __m128i high =
      _mm_insert_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(family.data() + 16)),
                      cell.landscape, LandscapeSlot - 16);
  const __m256i low2 = _mm256_broadcastsi128_si256(low), high2 = _mm256_broadcastsi128_si256(high);
  const __m256i colours =
      _mm256_blendv_epi8(_mm256_shuffle_epi8(low2, rows), _mm256_shuffle_epi8(high2, rows),
                         _mm256_cmpgt_epi8(rows, _mm256_set1_epi8(15)));
  const __m128i lastColours =
      _mm_blendv_epi8(_mm_shuffle_epi8(low, lastRow), _mm_shuffle_epi8(high, lastRow),
                      _mm_cmpgt_epi8(lastRow, _mm_set1_epi8(15)));
  const __m128i pairs[2] = {_mm256_castsi256_si128(colours), _mm256_extracti128_si256(colours, 1)};
  const __m128i rowColours[5] = {pairs[0], _mm_srli_si128(pairs[0], 8), pairs[1],
                                 _mm_srli_si128(pairs[1], 8), lastColours};
  if (std::uint8_t* row = view.BlockAddress(cell.x0, cell.y0, 5, 5)) {
    for (int u = 0; u < 5; ++u, row += view.Stride()) {
      _mm_storeu_si32(row, rowColours[u]);
      row[4] = static_cast<std::uint8_t>(_mm_extract_epi8(rowColours[u], 4));
    }
    return;
  }
  std::array<std::uint8_t, 28> block;  // a clipped block, row by row
  for (int u = 0; u < 5; ++u) _mm_storeu_si64(block.data() + 5 * u, rowColours[u]);
  view.PutBlock5(cell.x0, cell.y0, block.data());
}

DOROV_AVX2 void PaintCellsAvx2(SurfaceView& view, const PaintBatch& batch) {
  for (int k = 0; k < batch.count; ++k) PaintCellAvx2(view, batch.cells[k]);
}

// Rows of cells 5 pixels wide, eight cells at a time, one cell per lane: every pixel's
// arithmetic is the plain painting's, and the eight blocks go to the screen as one strip
// of 40 x 5 pixels in which the cells that paint nothing keep their pixels.
using BytePattern = std::array<std::int8_t, 32>;

// Per byte of a lane of 16: the byte's cell (lane 0: cells 0..3, lane 1: 4..7), when a
// lane holds pixel j of four cells at byte 4 j + cell.
constexpr BytePattern CellOfPackedByte = [] {
  BytePattern p{};
  for (int b = 0; b < 32; ++b) p[b] = static_cast<std::int8_t>(4 * (b / 16) + b % 4);
  return p;
}();
// From byte 4 j + cell to byte 4 cell + j in each lane.
constexpr BytePattern TransposeLane = [] {
  BytePattern p{};
  for (int b = 0; b < 32; ++b) p[b] = static_cast<std::int8_t>(4 * (b % 4) + (b % 16) / 4);
  return p;
}();

// Strip bytes 0..31 (first) or 32..39 (tail, then nothing): the cell of each pixel, the
// byte of its colour among the first four of a block row and among the fifth column.
// The sources hold a dword per cell: cells 0..3 | 3..6 for the first 32 bytes, 4..7 for
// the tail.
struct StripPatterns {
  BytePattern cell, firstFour;
  std::array<BytePattern, 4> fifth;  // by row 0..3 (row 4 reads its column like row 0)
};
constexpr StripPatterns MakeStripPatterns(bool tail) {
  StripPatterns s{};
  for (int b = 0; b < 32; ++b) {
    const int p = tail ? 32 + b : b;
    const bool used = !tail || b < 8;
    const int k = p / 5, t = p % 5;
    const int first = tail ? 4 : (b < 16 ? 0 : 3);  // the source's first cell
    s.cell[b] = static_cast<std::int8_t>(used ? k : -128);
    s.firstFour[b] = static_cast<std::int8_t>(used && t < 4 ? 4 * (k - first) + t : -128);
    for (int u = 0; u < 4; ++u)
      s.fifth[u][b] = static_cast<std::int8_t>(used && t == 4 ? 4 * (k - first) + u : -128);
  }
  return s;
}
constexpr StripPatterns StripFirst = MakeStripPatterns(false), StripTail = MakeStripPatterns(true);

DOROV_AVX2 inline __m256i LoadPattern(const BytePattern& p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p.data()));
}
DOROV_AVX2 inline __m128i LoadPattern128(const BytePattern& p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p.data()));
}

// Bytes 0..7: the low byte of each 32-bit lane.
DOROV_AVX2 inline __m128i LowBytesOfLanes(__m256i v) {
  const __m256i picked = _mm256_shuffle_epi8(
      v, _mm256_setr_epi8(0, 4, 8, 12, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128,
                          -128, -128, 0, 4, 8, 12, -128, -128, -128, -128, -128, -128, -128, -128,
                          -128, -128, -128, -128));
  return _mm256_castsi256_si128(
      _mm256_permutevar8x32_epi32(picked, _mm256_setr_epi32(0, 4, 1, 1, 1, 1, 1, 1)));
}

// Four vectors of shades as bytes, lane by lane, saturating: -1 stays -1, shades from 128
// and the lowest integer become 127 and -128.
DOROV_AVX2 inline __m256i PackShades(__m256i p0, __m256i p1, __m256i p2, __m256i p3) {
  return _mm256_packs_epi16(_mm256_packs_epi32(p0, p1), _mm256_packs_epi32(p2, p3));
}

// Family f's shades 0..15 (`low`) and 16..18 (`high`) in both lanes.
struct FamilyTables {
  __m256i low, high;
};
DOROV_AVX2 inline __attribute__((always_inline)) FamilyTables TablesOf(int f) {
  return {_mm256_broadcastsi128_si256(
              _mm_loadu_si128(reinterpret_cast<const __m128i*>(WideShadeTable[f].data()))),
          _mm256_broadcastsi128_si256(
              _mm_loadu_si128(reinterpret_cast<const __m128i*>(WideShadeTable[f].data() + 16)))};
}
// A family's colours of shades 0..18 as bytes.
DOROV_AVX2 inline __attribute__((always_inline)) __m256i FamilyColours(const FamilyTables& tables,
                                                                       __m256i shades) {
  // Bit 4 of a shade, moved to bit 7, picks the table of shades 16..18.
  return _mm256_blendv_epi8(_mm256_shuffle_epi8(tables.low, shades),
                            _mm256_shuffle_epi8(tables.high, shades), _mm256_slli_epi16(shades, 3));
}

// Packed shades of four pixels of eight cells (bytes at 4 pixel + cell in each lane) to
// their colours, a dword per cell: each family's (the set `families`, the lowest of which
// has `lowest`'s tables) where its cells lie, shades from 18 up white, then the landscapes.
DOROV_AVX2 inline __attribute__((always_inline)) __m256i ColoursOfShades(__m256i packed,
                                                                         unsigned families,
                                                                         const FamilyTables& lowest,
                                                                         __m256i familyBytes,
                                                                         __m256i landscapeBytes) {
  const __m256i flat = _mm256_cmpeq_epi8(packed, _mm256_set1_epi8(-1));
  const __m256i shades = _mm256_min_epu8(packed, _mm256_set1_epi8(WhiteShade));  // -128 too
  __m256i colours = FamilyColours(lowest, shades);
  for (unsigned rest = families & (families - 1); rest != 0; rest &= rest - 1) {
    const int f = __builtin_ctz(rest);
    colours =
        _mm256_blendv_epi8(colours, FamilyColours(TablesOf(f), shades),
                           _mm256_cmpeq_epi8(familyBytes, _mm256_set1_epi8(static_cast<char>(f))));
  }
  return _mm256_shuffle_epi8(_mm256_blendv_epi8(colours, landscapeBytes, flat),
                             LoadPattern(TransposeLane));
}

// The bits of all lanes ored together.
DOROV_AVX2 inline unsigned OrOfLanes(__m256i v) {
  v = _mm256_or_si256(v, _mm256_permute2x128_si256(v, v, 1));
  v = _mm256_or_si256(v, _mm256_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
  v = _mm256_or_si256(v, _mm256_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
  return static_cast<unsigned>(_mm256_cvtsi256_si32(v));
}

struct StripContext {
  const World& world;
  const GridShape& shape;
  std::array<std::uint8_t, 16> landscapeColours;  // by landscape number; 16 and up read 0
  // The ethnoses present somewhere in the row: no other can lead a cell that shows.
  EthnosList presentInRow;
  int presentCount;
};

// The leaders of the eight cells (count of them) from cell i, column c0 of row r, and the
// leader's field around each present cell; false when no cell is present.
struct StripCells {
  EightLeaders found;
  __m256i present;
  __m256 left, above, below, right;
};
DOROV_AVX2 inline __attribute__((always_inline)) bool GatherStrip(const StripContext& context,
                                                                  int r, int c0, int count,
                                                                  std::size_t i, StripCells& out) {
  const GridShape& shape = context.shape;
  const Grids& grids = context.world.grids;
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i valid = _mm256_cmpgt_epi32(_mm256_set1_epi32(count), lanes);
  const auto load = [&](const Real* p, __m256i mask)
                        DOROV_AVX2 { return _mm256_maskload_ps(p, mask); };
  FindEightLeaders(grids, context.presentInRow.data(), context.presentCount, i, count, out.found);
  const __m256 best = out.found.best;
  const __m256i leader = out.found.leader;
  const __m256i present = _mm256_and_si256(
      valid, _mm256_castps_si256(_mm256_cmp_ps(best, _mm256_set1_ps(PresenceLevel), _CMP_GT_OQ)));
  out.present = present;
  if (_mm256_testz_si256(present, present)) return false;

  // One pass per ethnos that leads a cell here.
  const __m256i column = _mm256_add_epi32(_mm256_set1_epi32(c0), lanes);
  const __m256i hasLeft = _mm256_cmpgt_epi32(column, _mm256_setzero_si256());
  const __m256i hasRight = _mm256_cmpgt_epi32(_mm256_set1_epi32(shape.width - 1), column);
  const bool hasAbove = r > 0, hasBelow = r + 1 < shape.height;
  __m256 left = _mm256_setzero_ps(), above = left, below = left, right = left;
  for (unsigned leaders =
           OrOfLanes(_mm256_and_si256(present, _mm256_sllv_epi32(_mm256_set1_epi32(1), leader)));
       leaders != 0; leaders &= leaders - 1) {
    const int e = __builtin_ctz(leaders);
    const __m256i mine =
        _mm256_and_si256(present, _mm256_cmpeq_epi32(leader, _mm256_set1_epi32(e)));
    const Real* field = grids.EthnosField[e].data() + i;
    left = _mm256_or_ps(left, load(field - 1, _mm256_and_si256(mine, hasLeft)));
    right = _mm256_or_ps(right, load(field + 1, _mm256_and_si256(mine, hasRight)));
    if (hasAbove) above = _mm256_or_ps(above, load(field - shape.width, mine));
    if (hasBelow) below = _mm256_or_ps(below, load(field + shape.width, mine));
  }
  out.left = _mm256_blendv_ps(best, left, _mm256_castsi256_ps(hasLeft));
  out.right = _mm256_blendv_ps(best, right, _mm256_castsi256_ps(hasRight));
  out.above = hasAbove ? above : best;
  out.below = hasBelow ? below : best;
  return true;
}

// The eight cells (count of them) from column c0 of row r; false when the strip cannot be
// written whole (off the screen in part), for the cell-by-cell painting to do.
DOROV_AVX2 bool PaintStripAvx2(SurfaceView& view, const StripContext& context, int r, int c0,
                               int count) {
  const GridShape& shape = context.shape;
  const Grids& grids = context.world.grids;
  const int x0 = 40 + 5 * c0, y0 = 25 + r * context.world.scenario.CellHeight;
  std::uint8_t* const strip = view.BlockAddress(x0, y0, 40, 5);
  if (strip == nullptr) return false;
  const std::size_t i = static_cast<std::size_t>(r) * shape.width + c0;
  StripCells cells;
  if (!GatherStrip(context, r, c0, count, i, cells)) return true;
  const __m256 best = cells.found.best, contested = cells.found.contested;
  const __m256i leader = cells.found.leader, present = cells.present;
  const __m256 left = cells.left, above = cells.above, below = cells.below, right = cells.right;

  const auto sharpen = [&](__m256 v) DOROV_AVX2 {
    const __m256 damped = _mm256_blendv_ps(v, _mm256_mul_ps(v, _mm256_set1_ps(DampFactor)),
                                           _mm256_cmp_ps(v, best, _CMP_LT_OQ));
    const __m256 raised = _mm256_blendv_ps(damped, _mm256_mul_ps(v, _mm256_set1_ps(RaiseFactor)),
                                           _mm256_cmp_ps(v, best, _CMP_GT_OQ));
    return _mm256_mul_ps(raised, _mm256_set1_ps(ShadesPerUnit));
  };
  const __m256 q1 = sharpen(left), q2 = sharpen(above), q4 = sharpen(below), q5 = sharpen(right);
  const __m256 q3 = _mm256_mul_ps(best, _mm256_set1_ps(ShadesPerUnit));
  const __m256 level = _mm256_set1_ps(DrawingLevel);
  const __m256 anyAbove = _mm256_or_ps(
      _mm256_or_ps(_mm256_cmp_ps(q1, level, _CMP_GT_OQ), _mm256_cmp_ps(q2, level, _CMP_GT_OQ)),
      _mm256_or_ps(_mm256_cmp_ps(q3, level, _CMP_GT_OQ),
                   _mm256_or_ps(_mm256_cmp_ps(q4, level, _CMP_GT_OQ),
                                _mm256_cmp_ps(q5, level, _CMP_GT_OQ))));
  const __m256i paints = _mm256_and_si256(present, _mm256_castps_si256(anyAbove));
  if (_mm256_testz_si256(paints, paints)) return true;

  const __m256 twice = _mm256_mul_ps(_mm256_set1_ps(2.0f), q3);
  const __m256 a =
      _mm256_div_ps(_mm256_add_ps(_mm256_sub_ps(q1, twice), q5), _mm256_set1_ps(50.0f));
  const __m256 b = _mm256_div_ps(_mm256_sub_ps(q5, q1), _mm256_set1_ps(10.0f));
  const __m256 d =
      _mm256_div_ps(_mm256_add_ps(_mm256_sub_ps(q2, twice), q4), _mm256_set1_ps(50.0f));
  const __m256 e = _mm256_div_ps(_mm256_sub_ps(q4, q2), _mm256_set1_ps(10.0f));
  __m256 horizontal[5], halfVertical[5];
  for (int k = 0; k < 5; ++k) {
    const __m256 t = _mm256_set1_ps(static_cast<Real>(k - 2));
    const __m256 tt = _mm256_set1_ps(static_cast<Real>((k - 2) * (k - 2)));
    horizontal[k] = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(a, tt), _mm256_mul_ps(b, t)), q3);
    // Halving is exact, so a product by 0.5 is the division by 2.
    halfVertical[k] =
        _mm256_mul_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(d, tt), _mm256_mul_ps(e, t)), q3),
                      _mm256_set1_ps(0.5f));
  }
  // A pixel's truncated shade, or -1 where the landscape shows (NaN included); shades too
  // large for 32 bits come out as the lowest integer.
  const auto shade = [&](int u, int t) DOROV_AVX2 {
    const __m256 smoothed = _mm256_add_ps(horizontal[t], halfVertical[u]);
    const __m256 flat = _mm256_cmp_ps(smoothed, _mm256_set1_ps(LandscapeLevel), _CMP_NGE_UQ);
    return _mm256_or_si256(_mm256_cvttps_epi32(smoothed), _mm256_castps_si256(flat));
  };
  // The colours: each family's shades where its cells lie, then the landscapes.
  const __m256i spread = LoadPattern(CellOfPackedByte);
  __m256i ethnos = _mm256_add_epi32(
      leader, _mm256_and_si256(_mm256_castps_si256(contested), _mm256_set1_epi32(3)));
  __m256i family = _mm256_sub_epi32(ethnos, _mm256_set1_epi32(1));  // 0..12 where painted
  for (int k = 0; k < 2; ++k)
    family = _mm256_sub_epi32(
        family,
        _mm256_and_si256(_mm256_cmpgt_epi32(family, _mm256_set1_epi32(5)), _mm256_set1_epi32(6)));
  const __m256i familyBytes =
      _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(LowBytesOfLanes(family)), spread);
  std::uint64_t numbers = 0;  // of the landscapes; a copy of fixed size is no call
  if (count == 8)
    std::memcpy(&numbers, grids.LandscapeMap.data() + i, 8);
  else
    std::memcpy(&numbers, grids.LandscapeMap.data() + i, static_cast<std::size_t>(count));
  const __m128i landscapes = _mm_shuffle_epi8(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(context.landscapeColours.data())),
      _mm_min_epu8(_mm_cvtsi64_si128(static_cast<long long>(numbers)), _mm_set1_epi8(16)));
  const __m256i landscapeBytes =
      _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(landscapes), spread);
  const unsigned families =
      OrOfLanes(_mm256_and_si256(paints, _mm256_sllv_epi32(_mm256_set1_epi32(1), family)));
  const FamilyTables lowest = TablesOf(__builtin_ctz(families));
  const auto colours = [&](__m256i p0, __m256i p1, __m256i p2, __m256i p3) DOROV_AVX2 {
    return ColoursOfShades(PackShades(p0, p1, p2, p3), families, lowest, familyBytes,
                           landscapeBytes);
  };

  // Four pixels of each cell at a time, as a dword per cell: rows 0..4 without their fifth
  // pixel, the fifth of rows 0..3, the fifth of row 4.
  const __m256i none = _mm256_set1_epi32(-1);
  const __m256i cells0to6 = _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6);
  const __m256i fifthColours[2] = {colours(shade(0, 4), shade(1, 4), shade(2, 4), shade(3, 4)),
                                   colours(shade(4, 4), none, none, none)};
  const __m256i fifth[2] = {_mm256_permutevar8x32_epi32(fifthColours[0], cells0to6),
                            _mm256_permutevar8x32_epi32(fifthColours[1], cells0to6)};
  const __m128i fifthTail[2] = {_mm256_extracti128_si256(fifthColours[0], 1),
                                _mm256_extracti128_si256(fifthColours[1], 1)};

  // The strip, row by row, over what is there.
  const __m128i paintBytes = LowBytesOfLanes(paints);
  const __m256i keep =
      _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(paintBytes), LoadPattern(StripFirst.cell));
  const __m128i keepTail = _mm_shuffle_epi8(paintBytes, LoadPattern128(StripTail.cell));
  std::uint8_t* row = strip;
  for (int u = 0; u < 5; ++u, row += view.Stride()) {
    const __m256i first = colours(shade(u, 0), shade(u, 1), shade(u, 2), shade(u, 3));
    const int f = u < 4 ? 0 : 1, v = u < 4 ? u : 0;
    const __m256i drawn =
        _mm256_or_si256(_mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(first, cells0to6),
                                            LoadPattern(StripFirst.firstFour)),
                        _mm256_shuffle_epi8(fifth[f], LoadPattern(StripFirst.fifth[v])));
    const __m128i drawnTail = _mm_or_si128(
        _mm_shuffle_epi8(_mm256_extracti128_si256(first, 1), LoadPattern128(StripTail.firstFour)),
        _mm_shuffle_epi8(fifthTail[f], LoadPattern128(StripTail.fifth[v])));
    __m256i* const at = reinterpret_cast<__m256i*>(row);
    _mm256_storeu_si256(at, _mm256_blendv_epi8(_mm256_loadu_si256(at), drawn, keep));
    __m128i* const tail = reinterpret_cast<__m128i*>(row + 32);
    _mm_storel_epi64(tail, _mm_blendv_epi8(_mm_loadl_epi64(tail), drawnTail, keepTail));
  }
  return true;
}

// Whether a value of the `count` from `values` is above the presence level.
DOROV_AVX2 bool AnyPresent(const Real* values, int count) {
  const __m256 presence = _mm256_set1_ps(PresenceLevel);
  __m256 any = _mm256_setzero_ps();
  int k = 0;
  for (; k + 8 <= count; k += 8)
    any = _mm256_or_ps(any, _mm256_cmp_ps(_mm256_loadu_ps(values + k), presence, _CMP_GT_OQ));
  const __m256i rest =
      _mm256_cmpgt_epi32(_mm256_set1_epi32(count - k), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  any = _mm256_or_ps(any, _mm256_and_ps(_mm256_castsi256_ps(rest),
                                        _mm256_cmp_ps(_mm256_maskload_ps(values + k, rest),
                                                      presence, _CMP_GT_OQ)));
  return _mm256_movemask_ps(any) != 0;
}

// The ethnoses present somewhere in row r, into the context.
DOROV_AVX2 void FindPresentInRow(StripContext& context, int r) {
  const GridShape& shape = context.shape;
  context.presentCount = 0;
  const std::size_t first = static_cast<std::size_t>(r) * shape.width;
  for (int e = 1; e <= shape.ethnosCount; ++e)
    if (AnyPresent(context.world.grids.EthnosField[e].data() + first, shape.width))
      context.presentInRow[context.presentCount++] = static_cast<std::uint8_t>(e);
}

void DrawStripsAvx2(SurfaceView& view, const World& world, const GridShape& shape) {
  StripContext context{world, shape, {}, {}, 0};
  for (std::size_t n = 0; n < context.landscapeColours.size(); ++n)
    context.landscapeColours[n] =
        LandscapeColourOfCell(world.scenario, static_cast<std::uint8_t>(n));
  RunLeaders leaders;
  PaintBatch batch;
  for (int r = 0; r < shape.height; ++r) {
    FindPresentInRow(context, r);
    if (context.presentCount == 0) continue;  // nothing in the row shows
    for (int c0 = 0; c0 < shape.width; c0 += 8) {
      const int count = std::min(8, shape.width - c0);
      // The grid's first cell has nothing before it to read as its left neighbour.
      if ((r > 0 || c0 > 0) && PaintStripAvx2(view, context, r, c0, count)) continue;
      CellRun run;
      run.count = count;
      run.column = c0;
      run.row = r;
      run.first = static_cast<std::size_t>(r) * shape.width + c0;
      FindLeadersAvx2(world.grids, shape.ethnosCount, run, leaders);
      GatherCellsToPaint(world, shape, run, leaders, batch);
      PaintCellsAvx2(view, batch);
    }
  }
}

// The eight cells (count of them) from column c0 of row r held instead of painted: the
// same leaders, neighbours and drawing test as the strips, stored where a cell paints.
DOROV_AVX2 void HoldStripAvx2(const StripContext& context, int r, int c0, int count,
                              HeldFieldMap& held) {
  const GridShape& shape = context.shape;
  const std::size_t i = static_cast<std::size_t>(r) * shape.width + c0;
  StripCells cells;
  if (!GatherStrip(context, r, c0, count, i, cells)) return;
  const EightLeaders& found = cells.found;
  const __m256 best = found.best;
  const __m256i present = cells.present;
  const __m256 left = cells.left, above = cells.above, below = cells.below, right = cells.right;

  const __m256 level = _mm256_set1_ps(DrawingLevel);
  const auto shows = [&](__m256 v) DOROV_AVX2 {
    const __m256 damped = _mm256_blendv_ps(v, _mm256_mul_ps(v, _mm256_set1_ps(DampFactor)),
                                           _mm256_cmp_ps(v, best, _CMP_LT_OQ));
    const __m256 raised = _mm256_blendv_ps(damped, _mm256_mul_ps(v, _mm256_set1_ps(RaiseFactor)),
                                           _mm256_cmp_ps(v, best, _CMP_GT_OQ));
    return _mm256_cmp_ps(_mm256_mul_ps(raised, _mm256_set1_ps(ShadesPerUnit)), level, _CMP_GT_OQ);
  };
  const __m256 anyAbove = _mm256_or_ps(
      _mm256_or_ps(shows(left), shows(above)),
      _mm256_or_ps(
          _mm256_cmp_ps(_mm256_mul_ps(best, _mm256_set1_ps(ShadesPerUnit)), level, _CMP_GT_OQ),
          _mm256_or_ps(shows(below), shows(right))));
  const __m256i paints = _mm256_and_si256(present, _mm256_castps_si256(anyAbove));
  if (_mm256_testz_si256(paints, paints)) return;
  const __m256i ethnos = _mm256_add_epi32(
      found.leader, _mm256_and_si256(_mm256_castps_si256(found.contested), _mm256_set1_epi32(3)));
  // A whole strip by blending into what is there: masked stores cost many times more on
  // some processors.
  // Where all eight paint, as in the midst of a people, nothing held before stays.
  const bool all = count == 8 && _mm256_movemask_ps(_mm256_castsi256_ps(paints)) == 0xFF;
  const auto keep = [&](Real* at, __m256 value) DOROV_AVX2 {
    if (all)
      _mm256_storeu_ps(at, value);
    else if (count == 8)
      _mm256_storeu_ps(at,
                       _mm256_blendv_ps(_mm256_loadu_ps(at), value, _mm256_castsi256_ps(paints)));
    else
      _mm256_maskstore_ps(at, paints, value);
  };
  keep(held.best.data() + i, best);
  keep(held.left.data() + i, left);
  keep(held.above.data() + i, above);
  keep(held.below.data() + i, below);
  keep(held.right.data() + i, right);
  keep(reinterpret_cast<Real*>(held.ethnos.data() + i), _mm256_castsi256_ps(ethnos));
  keep(reinterpret_cast<Real*>(held.redraw.data() + i),
       _mm256_castsi256_ps(_mm256_set1_epi32(static_cast<int>(held.redraws))));
}

// Every cell of the redraw held, strip by strip along the rows; the grid's first cell, which
// has nothing before it to read as its left neighbour, as the plain holding takes it.
template <typename HoldFirstCells>
DOROV_AVX2 void HoldStripsAvx2(const World& world, const GridShape& shape, HeldFieldMap& held,
                               HoldFirstCells holdFirstCells) {
  StripContext context{world, shape, {}, {}, 0};
  for (int r = 0; r < shape.height; ++r) {
    FindPresentInRow(context, r);
    if (context.presentCount == 0) continue;
    for (int c0 = 0; c0 < shape.width; c0 += 8) {
      const int count = std::min(8, shape.width - c0);
      if (r == 0 && c0 == 0)
        holdFirstCells(count);
      else
        HoldStripAvx2(context, r, c0, count, held);
    }
  }
}

// Strips need blocks side by side in rows apart (cells 5 pixels wide, at least 5 high) and
// landscape numbers that one byte shuffle can look up.
bool StripsApply(const Scenario& scenario) {
  return scenario.CellWidth == 5 && scenario.CellHeight >= 5 && scenario.Landscapes.size() < 16;
}
#endif

struct DrawingFunctions {
  void (*findLeaders)(const Grids&, int, const CellRun&, RunLeaders&);
  void (*paintCells)(SurfaceView&, const PaintBatch&);
};

DrawingFunctions FunctionsOf(DrawingPath path) {
#if defined(__x86_64__) || defined(__i386__)
  if (path == DrawingPath::Avx2) return {FindLeadersAvx2, PaintCellsAvx2};
#endif
  (void)path;
  return {[](const Grids& grids, int count, const CellRun& run, RunLeaders& out) {
            FindLeadersPlain(grids, count, run, 0, out);
          },
          PaintCellsPlain};
}

bool BlocksAreDisjoint(const Scenario& scenario) {
  return scenario.CellWidth >= 5 && scenario.CellHeight >= 5;
}

// Blocks of 5-pixel cells or larger never overlap and go row by row, where a batch's fields
// lie side by side. Smaller cells overlap, and a later cell covers an earlier one: those
// keep the defined order, column by column. Each batch of cells to paint goes to `paint`.
template <typename Paint>
void ForCellsToPaint(const World& world, const GridShape& shape, DrawingFunctions functions,
                     Paint paint) {
  const bool disjoint = BlocksAreDisjoint(world.scenario);
  const int lines = disjoint ? shape.height : shape.width;
  const int length = disjoint ? shape.width : shape.height;
  RunLeaders leaders;
  PaintBatch batch;
  for (int line = 0; line < lines; ++line)
    for (int start = 0; start < length; start += BatchCells) {
      CellRun run;
      run.count = std::min(BatchCells, length - start);
      if (disjoint) {
        run.column = start;
        run.row = line;
        run.first = static_cast<std::size_t>(line) * shape.width + start;
      } else {
        run.column = line;
        run.row = start;
        run.dc = 0;
        run.dr = 1;
        run.stride = shape.width;
        run.first = static_cast<std::size_t>(start) * shape.width + line;
      }
      functions.findLeaders(world.grids, shape.ethnosCount, run, leaders);
      GatherCellsToPaint(world, shape, run, leaders, batch);
      paint(batch);
    }
}

GridShape ShapeOf(const Scenario& scenario) {
  return {scenario.GridWidth, scenario.GridHeight,
          std::min<std::uint16_t>(scenario.EthnosCount(), MaxEthnoses)};
}

DrawingPath FastestPath() {
  return DrawingPathAvailable(DrawingPath::Avx2) ? DrawingPath::Avx2 : DrawingPath::Plain;
}

void DrawCityMarkers(sgraph::Screen& screen, const Scenario& scenario) {
  for (const City& city : scenario.Cities) {
    const int x = 42 + scenario.CellWidth * city.Column;
    const int y = 27 + scenario.CellHeight * city.Row;
    sgraph::FillBox(screen, x - 2, y - 2, x + 2, y + 2, CityMarkerColour);
  }
}

}  // namespace

std::uint16_t ShadeColour(std::uint16_t shade, std::uint16_t ethnos) {
  if (shade >= WhiteShade) return WhiteColour;
  return FamilyShade(FamilyOf(ethnos), shade);
}

bool DrawingPathAvailable(DrawingPath path) {
#if defined(__x86_64__) || defined(__i386__)
  if (path == DrawingPath::Avx2) return __builtin_cpu_supports("avx2");
#endif
  return path == DrawingPath::Plain;
}

void DrawFieldMap(sgraph::Screen& screen, const World& world) {
  DrawFieldMap(screen, world, FastestPath());
}

void DrawFieldMap(sgraph::Screen& screen, const World& world, DrawingPath path) {
  const Scenario& scenario = world.scenario;
  const GridShape shape = ShapeOf(scenario);
  if (shape.ethnosCount > 0 && FieldsCoverGrid(world, shape)) {
    SurfaceView view(screen);
#if defined(__x86_64__) || defined(__i386__)
    if (path == DrawingPath::Avx2 && StripsApply(scenario)) {
      DrawStripsAvx2(view, world, shape);
      DrawCityMarkers(screen, scenario);
      DrawCityBoxes(screen, world);
      return;
    }
#endif
    const DrawingFunctions functions = FunctionsOf(path);
    ForCellsToPaint(world, shape, functions,
                    [&](const PaintBatch& batch) { functions.paintCells(view, batch); });
  }
  DrawCityMarkers(screen, scenario);
  DrawCityBoxes(screen, world);
}

namespace {

// The cells of `run` that paint kept as what the redraw saw.
void HoldCells(const World& world, const GridShape& shape, const CellRun& run,
               DrawingFunctions functions, HeldFieldMap& held) {
  RunLeaders leaders;
  PaintBatch batch;
  functions.findLeaders(world.grids, shape.ethnosCount, run, leaders);
  GatherCellsToPaint(world, shape, run, leaders, batch);
  for (int k = 0; k < batch.count; ++k) {
    const FieldBlock& block = batch.cells[k];
    if (!PaintsBlock(block)) continue;  // the block painted before stays
    const std::uint32_t cell = batch.index[k];
    held.best[cell] = block.best;
    held.left[cell] = block.neighbours[0];
    held.above[cell] = block.neighbours[1];
    held.below[cell] = block.neighbours[2];
    held.right[cell] = block.neighbours[3];
    const auto k0 = static_cast<std::size_t>(cell) - run.first;
    const std::int32_t leader = leaders.leader[k0];
    held.ethnos[cell] = leaders.contested[k0] != 0 ? leader + 3 : leader;
    held.redraw[cell] = held.redraws;
  }
}

}  // namespace

void HoldFieldMapCells(const World& world, HeldFieldMap& held) {
  HoldFieldMapCells(world, held, FastestPath());
}

void HoldFieldMapCells(const World& world, HeldFieldMap& held, DrawingPath path) {
  const Scenario& scenario = world.scenario;
  const GridShape shape = ShapeOf(scenario);
  const std::size_t cells = static_cast<std::size_t>(shape.width) * shape.height;
  if (held.redraw.size() != cells) {
    for (std::vector<Real>* values :
         {&held.best, &held.left, &held.above, &held.below, &held.right})
      values->assign(cells, 0.0f);
    held.ethnos.assign(cells, 0);
    held.redraw.assign(cells, 0);
    held.redraws = 0;
  }
  ++held.redraws;
  if (shape.ethnosCount == 0 || !FieldsCoverGrid(world, shape)) return;
  const DrawingFunctions functions = FunctionsOf(path);
  // A run of the cells of one row from `column` on.
  const auto holdRow = [&](int row, int column, int count) {
    CellRun run;
    run.count = count;
    run.column = column;
    run.row = row;
    run.first = static_cast<std::size_t>(row) * shape.width + column;
    HoldCells(world, shape, run, functions, held);
  };
#if defined(__x86_64__) || defined(__i386__)
  if (path == DrawingPath::Avx2) {
    HoldStripsAvx2(world, shape, held, [&](int count) { holdRow(0, 0, count); });
    return;
  }
#endif
  // Row by row, whatever the cells' size: each cell keeps what its own last paint saw.
  for (int row = 0; row < shape.height; ++row)
    for (int start = 0; start < shape.width; start += BatchCells)
      holdRow(row, start, std::min(BatchCells, shape.width - start));
}

void DrawCityMarks(sgraph::Screen& screen, const World& world) {
  DrawCityMarkers(screen, world.scenario);
  DrawCityBoxes(screen, world);
}

void PaintHeldFieldMap(sgraph::Screen& screen, const World& world, const HeldFieldMap& held) {
  PaintHeldFieldMap(screen, world, held, FastestPath());
}

void PaintHeldFieldMap(sgraph::Screen& screen, const World& world, const HeldFieldMap& held,
                       DrawingPath path) {
  const Scenario& scenario = world.scenario;
  const GridShape shape = ShapeOf(scenario);
  const DrawingFunctions functions = FunctionsOf(path);
  SurfaceView view(screen);
  // Overlapping blocks in the order the redraws painted them: by redraw, and within one
  // column by column; blocks apart in any order.
  std::vector<std::uint64_t> order;
  for (std::size_t cell = 0; cell < held.redraw.size(); ++cell) {
    if (held.redraw[cell] == 0) continue;
    const std::uint64_t column = cell % shape.width, row = cell / shape.width;
    order.push_back(std::uint64_t{held.redraw[cell]} << 40 | (column * shape.height + row));
  }
  if (!BlocksAreDisjoint(scenario)) std::sort(order.begin(), order.end());
  PaintBatch batch;
  for (const std::uint64_t key : order) {
    const std::uint64_t place = key & ((std::uint64_t{1} << 40) - 1);
    const int column = static_cast<int>(place / shape.height),
              row = static_cast<int>(place % shape.height);
    const std::size_t cell = static_cast<std::size_t>(row) * shape.width + column;
    CellToPaint& block = batch.cells[batch.count++];
    block.best = held.best[cell];
    block.neighbours = {held.left[cell], held.above[cell], held.below[cell], held.right[cell]};
    block.family =
        static_cast<std::uint8_t>(FamilyOf(static_cast<std::uint16_t>(held.ethnos[cell])) - 1);
    block.landscape = LandscapeColourOfCell(scenario, world.grids.LandscapeMap[cell]);
    block.x0 = 40 + column * scenario.CellWidth;
    block.y0 = 25 + row * scenario.CellHeight;
    if (batch.count == BatchCells) {
      functions.paintCells(view, batch);
      batch.count = 0;
    }
  }
  functions.paintCells(view, batch);
  DrawCityMarkers(screen, scenario);
}

void DrawCityBoxes(sgraph::Screen& screen, const World& world) {
  const Scenario& scenario = world.scenario;
  const int top = world.CityListTop;
  const int last = std::min(top + 14, static_cast<int>(scenario.CityCount()));
  const int right = scenario.MapRight;
  for (int k = std::max(top, 1); k <= last; ++k) {
    const City& city = scenario.Cities[k - 1];
    const std::size_t cell = static_cast<std::size_t>(city.Row) * scenario.GridWidth + city.Column;
    const std::uint16_t d = DominantEthnos(world, cell);
    const int y = 111 + 11 * (k - top);
    sgraph::FillBox(screen, right + 15, y + 3, right + 30, y + 7, d != 0 ? ShadeColour(5, d) : 0);
  }
}

}  // namespace dorov

// Field steps against a plain per-cell rendering of the scheme, and the cases where the
// scheme's details decide the result: zero shortcuts, border copies, corners, roots.
#include "dorov/model/dynamics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "dorov/model/real.h"

namespace dorov {
namespace {

// ---- A small world built by hand ------------------------------------------------------------

World MakeWorld(int width, int height, int ethnoses, Real classValueFirst = 0.5f,
                Real classValueLast = 4.0f) {
  World world;
  Scenario& s = world.scenario;
  s.GridWidth = static_cast<std::uint16_t>(width);
  s.GridHeight = static_cast<std::uint16_t>(height);
  const Real spanX = static_cast<Real>(width) / 100.0f;
  const Real spanY = static_cast<Real>(height) / 100.0f;
  s.GridStepX = (spanX - 0.0f) / static_cast<Real>(width);
  s.GridStepY = (spanY - 0.0f) / static_cast<Real>(height);
  s.ClassColourFirst = 16;
  s.ClassColourLast = 40;
  s.ClassValueFirst = classValueFirst;
  s.ClassValueLast = classValueLast;
  s.ClassValueStep = (classValueLast - classValueFirst) / 24.0f;
  s.StartYear = 0.0f;
  s.Landscapes.resize(4);
  s.Ethnoses.resize(static_cast<std::size_t>(ethnoses));
  for (auto& ethnos : s.Ethnoses) {
    ethnos.Coefficient = {0.0f, 1.0f, 0.5f, -1.0f, 2.0f};
  }
  const std::size_t cells = static_cast<std::size_t>(width) * height;
  world.grids.CommunicationMap.assign(cells, 1);
  world.grids.LandscapeMap.assign(cells, 1);
  for (int e = 1; e <= ethnoses; ++e) world.grids.EthnosField[e].assign(cells, 0.0f);
  return world;
}

Real& At(World& world, int e, int x, int y) {
  return world.grids.EthnosField[e][static_cast<std::size_t>(y) * world.scenario.GridWidth + x];
}

// Random maps, drift and fields made of a few rectangular patches on a zero background.
void Randomize(World& world, unsigned seed) {
  std::mt19937 generator(seed);
  const int W = world.scenario.GridWidth, H = world.scenario.GridHeight;
  std::uniform_int_distribution<int> classes(1, 24), landscapes(1, 4);
  for (auto& c : world.grids.CommunicationMap) c = static_cast<std::uint8_t>(classes(generator));
  for (auto& l : world.grids.LandscapeMap) l = static_cast<std::uint8_t>(landscapes(generator));
  std::uniform_real_distribution<Real> coefficient(-1.0f, 3.0f), drift(-0.4f, 0.4f);
  for (auto& ethnos : world.scenario.Ethnoses) {
    for (int l = 1; l <= 4; ++l) ethnos.Coefficient[l] = coefficient(generator);
  }
  for (int e = 1; e <= 3; ++e) {
    world.run[e].DriftX = drift(generator);
    world.run[e].DriftY = drift(generator);
  }
  std::uniform_real_distribution<Real> value(0.0f, 1.5f);
  std::uniform_int_distribution<int> columns(0, W - 1), rows(0, H - 1), size(1, 9);
  for (int e = 1; e <= world.scenario.EthnosCount(); ++e) {
    for (int patch = 0; patch < 3; ++patch) {
      const int x0 = columns(generator), y0 = rows(generator);
      const int x1 = std::min(W, x0 + size(generator)), y1 = std::min(H, y0 + size(generator));
      for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) At(world, e, x, y) = value(generator);
      }
    }
  }
}

// A random world starting in year 250 whose last ethnos waits, all zero, for its birth at
// (birthX, birthY).
World RandomWorldWithLateEthnos(int width, int height, int ethnoses, Method method, unsigned seed,
                                int birthX, int birthY) {
  World world = MakeWorld(width, height, ethnoses);
  world.scenario.Method = method;
  world.scenario.StartYear = 250.0f;
  Randomize(world, seed);
  std::vector<Real>& late = world.grids.EthnosField[ethnoses];
  std::fill(late.begin(), late.end(), 0.0f);
  world.run[ethnoses].BirthColumn = static_cast<std::uint16_t>(birthX);
  world.run[ethnoses].BirthRow = static_cast<std::uint16_t>(birthY);
  return world;
}

// ---- The scheme written out cell by cell, into a second grid ---------------------------------

struct Reference {
  const World& world;
  Real hx() const { return world.scenario.GridStepX; }
  Real hy() const { return world.scenario.GridStepY; }
  int W() const { return world.scenario.GridWidth; }
  int H() const { return world.scenario.GridHeight; }
  Real U(int e, int x, int y) const {
    return world.grids.EthnosField[e][static_cast<std::size_t>(y) * W() + x];
  }
  Real D(int x, int y) const {
    const Scenario& s = world.scenario;
    const Real k = world.grids.CommunicationMap[static_cast<std::size_t>(y) * W() + x];
    return (k * s.ClassValueStep + s.ClassValueFirst) * 3e-6f;
  }
  Real S(int e, int x, int y) const {
    if (e > 3) return 0.0f;
    return -0.0005f * (world.run[e].DriftX * static_cast<Real>(x) * hx() +
                       world.run[e].DriftY * static_cast<Real>(y) * hy());
  }
  Real G(int e, int x, int y) const {
    const unsigned l = world.grids.LandscapeMap[static_cast<std::size_t>(y) * W() + x];
    if (l < 1 || l > world.scenario.LandscapeCount()) return 0.0f;
    return 0.1f * world.scenario.Ethnoses[e - 1].Coefficient[l];
  }
  // Weighted sum of every field at a cell; the own field with `own`.
  Real Competition(int e, int x, int y, bool own) const {
    Real d = 0.0f;
    for (int k = 1; k <= world.scenario.EthnosCount(); ++k) {
      if (k == e && !own) continue;
      d = d + (k == e ? 0.1f : 10.0f) * U(k, x, y);
    }
    return d;
  }
  template <typename F>
  Real Dx(F f, int x, int y) const {
    return (f(x + 1, y) - f(x - 1, y)) / hx() * 0.5f;
  }
  template <typename F>
  Real Dy(F f, int x, int y) const {
    return (f(x, y + 1) - f(x, y - 1)) / hy() * 0.5f;
  }
  template <typename F>
  Real Dxx(F f, int x, int y) const {
    return (f(x + 1, y) - 2.0f * f(x, y) + f(x - 1, y)) / (hx() * hx());
  }
  template <typename F>
  Real Dyy(F f, int x, int y) const {
    return (f(x, y + 1) - 2.0f * f(x, y) + f(x, y - 1)) / (hy() * hy());
  }
  bool StencilZero(int e, int x, int y) const {
    return U(e, x - 1, y) == 0.0f && U(e, x, y - 1) == 0.0f && U(e, x, y) == 0.0f &&
           U(e, x, y + 1) == 0.0f && U(e, x + 1, y) == 0.0f;
  }
  Real Explicit(int e, int x, int y, Real c, Real d) const {
    const auto u = [&](int i, int j) { return U(e, i, j); };
    const auto Df = [&](int i, int j) { return D(i, j); };
    const auto Sf = [&](int i, int j) { return S(e, i, j); };
    const Real value = U(e, x, y) + 1.0f * ((Dxx(Sf, x, y) + Dyy(Sf, x, y) + c - d) * U(e, x, y) +
                                            (Dx(Df, x, y) + Dx(Sf, x, y)) * Dx(u, x, y) +
                                            (Dxx(u, x, y) + Dyy(u, x, y)) * D(x, y) +
                                            (Dy(Df, x, y) + Dy(Sf, x, y)) * Dy(u, x, y));
    return value < 1e-10f ? 0.0f : value;
  }
  Real Prediction(int e, int x, int y) const {
    if (StencilZero(e, x, y)) return 0.0f;
    return Explicit(e, x, y, G(e, x, y), Competition(e, x, y, true));
  }
  Real Implicit(int e, int x, int y) const {
    const Real pW = Prediction(e, x - 1, y), pN = Prediction(e, x, y - 1);
    const Real pS = Prediction(e, x, y + 1), pE = Prediction(e, x + 1, y);
    const Real pC = U(e, x, y);
    if (pW == 0.0f && pN == 0.0f && pC == 0.0f && pS == 0.0f && pE == 0.0f) return 0.0f;
    const auto Df = [&](int i, int j) { return D(i, j); };
    const auto Sf = [&](int i, int j) { return S(e, i, j); };
    const Real dC = D(x, y);
    const Real aW = dC / (hx() * hx()) - (Dx(Df, x, y) + Dx(Sf, x, y)) / (hx() * 2.0f);
    const Real aE = dC / (hx() * hx()) + (Dx(Df, x, y) + Dx(Sf, x, y)) / (hx() * 2.0f);
    const Real aN = dC / (hy() * hy()) - (Dy(Df, x, y) + Dy(Sf, x, y)) / (hy() * 2.0f);
    const Real aS = dC / (hy() * hy()) + (Dy(Df, x, y) + Dy(Sf, x, y)) / (hy() * 2.0f);
    const Real b = -2.0f * dC / (hx() * hx()) - 2.0f * dC / (hy() * hy()) + Dxx(Sf, x, y) +
                   Dyy(Sf, x, y) + G(e, x, y) - Competition(e, x, y, false) - 1.0f;
    const Real f = aN * pN + aW * pW + aS * pS + aE * pE + pC / 1.0f;
    const Real a = -0.1f;
    const Real disc = b * b - 4.0f * a * f;
    const Real r1 = (-b + std::sqrt(disc)) / (2.0f * a);
    const Real r2 = (-b - std::sqrt(disc)) / (2.0f * a);
    const Real value = r1 > 0.0f ? r1 : (r2 > 0.0f ? r2 : 0.0f);
    return value < 1e-10f ? 0.0f : value;
  }
};

void ReferenceBorderCopy(std::vector<Real>& f, int W, int H, int depth) {
  const auto at = [&](int x, int y) -> Real& { return f[static_cast<std::size_t>(y) * W + x]; };
  for (int x = depth; x <= W - 1 - depth; ++x) {
    for (int r = 0; r < depth; ++r) {
      at(x, r) = at(x, depth);
      at(x, H - 1 - r) = at(x, H - 1 - depth);
    }
  }
  for (int y = depth; y <= H - 1 - depth; ++y) {
    for (int c = 0; c < depth; ++c) {
      at(c, y) = at(depth, y);
      at(W - 1 - c, y) = at(W - 1 - depth, y);
    }
  }
}

void ReferenceStepQuick(World& world, int e, Real yearMinusOffset) {
  const Reference ref{world};
  const int W = ref.W(), H = ref.H();
  const Real tau = yearMinusOffset - world.scenario.StartYear - 300.0f;
  const Real bell = std::exp(-5e-6f * tau * tau);
  std::vector<Real> next = world.grids.EthnosField[e];
  for (int y = 1; y <= H - 2; ++y) {
    for (int x = 1; x <= W - 2; ++x) {
      Real value = 0.0f;
      if (!ref.StencilZero(e, x, y)) {
        const Real c = (ref.G(e, x, y) + 0.05f) * bell - 0.05f;
        value = ref.Explicit(e, x, y, c, ref.Competition(e, x, y, true));
      }
      next[static_cast<std::size_t>(y) * W + x] = value;
    }
  }
  ReferenceBorderCopy(next, W, H, 1);
  world.grids.EthnosField[e] = next;
}

void ReferenceStepPrecise(World& world, int e) {
  const Reference ref{world};
  const int W = ref.W(), H = ref.H();
  std::vector<Real> next = world.grids.EthnosField[e];
  for (int y = 2; y <= H - 3; ++y) {
    for (int x = 2; x <= W - 3; ++x) {
      next[static_cast<std::size_t>(y) * W + x] = ref.Implicit(e, x, y);
    }
  }
  ReferenceBorderCopy(next, W, H, 2);
  world.grids.EthnosField[e] = next;
}

// ---- Helpers ------------------------------------------------------------------------------

void Step(World& world, FieldStepper& stepper, int e, Real yearMinusOffset) {
  if (world.scenario.Method == Method::Precise) {
    StepPrecise(world, stepper, static_cast<std::uint16_t>(e));
  } else {
    StepQuick(world, stepper, static_cast<std::uint16_t>(e), yearMinusOffset);
  }
}

// Relative agreement, with an absolute allowance near zero.
::testing::AssertionResult FieldsAgree(const World& fast, const World& reference, int e) {
  const auto& a = fast.grids.EthnosField[e];
  const auto& b = reference.grids.EthnosField[e];
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double gap = std::fabs(static_cast<double>(a[i]) - b[i]);
    if (!(gap <= 1e-5 * std::fabs(static_cast<double>(b[i])) + 1e-9)) {
      return ::testing::AssertionFailure()
             << "ethnos " << e << " cell (" << i % fast.scenario.GridWidth << ", "
             << i / fast.scenario.GridWidth << "): " << a[i] << " against " << b[i];
    }
  }
  return ::testing::AssertionSuccess();
}

// The paths the tests below run are those this machine has; the log names them, so that a
// run on a machine without the widest ones says what it left out.
TEST(VectorPaths, TheFastestIsAvailableAndTheLogNamesThoseThatRun) {
  std::string ran, left;
  for (const VectorPath path : EveryVectorPath) {
    (VectorPathAvailable(path) ? ran : left) += std::string(" ") + VectorPathName(path);
  }
  std::cout << "vector paths run:" << ran
            << "; not on this machine:" << (left.empty() ? " none" : left) << "\n";
  ::testing::Test::RecordProperty("vector_paths_run", ran);
  EXPECT_TRUE(VectorPathAvailable(VectorPath::Sse2));
  EXPECT_TRUE(VectorPathAvailable(FastestVectorPath()));
  EXPECT_EQ(FastestVectorPath() == VectorPath::Avx512, VectorPathAvailable(VectorPath::Avx512));
  FieldStepper stepper;
  PrepareStepper(MakeWorld(9, 9, 1), stepper);
  EXPECT_EQ(stepper.path, FastestVectorPath());
}

class EveryMethod : public ::testing::TestWithParam<Method> {};
INSTANTIATE_TEST_SUITE_P(Dynamics, EveryMethod, ::testing::Values(Method::Quick, Method::Precise),
                         [](const auto& info) {
                           return info.param == Method::Quick ? "Quick" : "Precise";
                         });

// ---- Agreement with the plain scheme ---------------------------------------------------------

TEST_P(EveryMethod, FollowsThePlainSchemeOnRandomWorlds) {
  for (const unsigned seed : {1u, 2u, 3u}) {
    for (const VectorPath path : EveryVectorPath) {
      if (!VectorPathAvailable(path)) continue;
      SCOPED_TRACE(::testing::Message() << "seed " << seed << " path " << static_cast<int>(path));
      // Ethnos 3 waits and is born in year 20 at a cell of its own.
      World fast = RandomWorldWithLateEthnos(seed == 3 ? 23 : 41, seed == 2 ? 7 : 33, 3, GetParam(),
                                             seed, 5, 4);
      World reference = fast;
      FieldStepper stepper;
      PrepareStepper(fast, stepper);
      stepper.path = path;
      for (int year = 0; year < 50; ++year) {
        const Real y = fast.scenario.StartYear + static_cast<Real>(year);
        for (int e = 1; e <= 3; ++e) {
          const Real yearMinusOffset = y - static_cast<Real>(e) * 7.0f;
          Step(fast, stepper, e, yearMinusOffset);
          if (GetParam() == Method::Precise) {
            ReferenceStepPrecise(reference, e);
          } else {
            ReferenceStepQuick(reference, e, yearMinusOffset);
          }
          ASSERT_TRUE(FieldsAgree(fast, reference, e)) << "year " << year;
        }
        if (year == 20) {
          At(fast, 3, 5, 4) = BirthIntensity;
          At(reference, 3, 5, 4) = BirthIntensity;
        }
      }
    }
  }
}

// Every instruction set the machine has gives the bits of the four-lane path, row tails
// included (the widths make tails of every length below 16).
TEST_P(EveryMethod, EveryVectorPathGivesTheSameBits) {
  for (const VectorPath path : {VectorPath::Avx2, VectorPath::Avx512}) {
    if (!VectorPathAvailable(path)) continue;
    for (const int width : {41, 30, 23}) {
      SCOPED_TRACE(::testing::Message() << "path " << static_cast<int>(path) << " width " << width);
      World base = MakeWorld(width, 29, 3);
      base.scenario.Method = GetParam();
      base.scenario.StartYear = 250.0f;
      Randomize(base, static_cast<unsigned>(width));
      World wide = base;
      FieldStepper narrowStepper, wideStepper;
      PrepareStepper(base, narrowStepper);
      PrepareStepper(wide, wideStepper);
      narrowStepper.path = VectorPath::Sse2;
      wideStepper.path = path;
      for (int year = 0; year < 50; ++year) {
        for (int e = 1; e <= 3; ++e) {
          const Real yearMinusOffset = base.scenario.StartYear + static_cast<Real>(year);
          Step(base, narrowStepper, e, yearMinusOffset);
          Step(wide, wideStepper, e, yearMinusOffset);
          ASSERT_EQ(0,
                    std::memcmp(base.grids.EthnosField[e].data(), wide.grids.EthnosField[e].data(),
                                base.grids.EthnosField[e].size() * sizeof(Real)))
              << "year " << year << " ethnos " << e;
        }
      }
    }
  }
}

// A world made from an integer hash only, so that its bits do not depend on the standard
// library's random distributions: six ethnoses (three with drift, three without), patches on
// a zero background, the sixth unborn until year 15.
World HashedWorld(Method method) {
  World world = MakeWorld(45, 37, 6);
  world.scenario.Method = method;
  world.scenario.StartYear = 250.0f;
  std::uint32_t state = 2463534242u;
  const auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  const auto uniform = [&](Real lo, Real hi) {
    return lo + (hi - lo) * static_cast<Real>(next() % 4096u) / 4096.0f;
  };
  for (auto& c : world.grids.CommunicationMap) c = static_cast<std::uint8_t>(1 + next() % 24u);
  for (auto& l : world.grids.LandscapeMap) l = static_cast<std::uint8_t>(1 + next() % 4u);
  for (auto& ethnos : world.scenario.Ethnoses) {
    for (int l = 1; l <= 4; ++l) ethnos.Coefficient[l] = uniform(-1.0f, 3.0f);
  }
  for (int e = 1; e <= 3; ++e) {
    world.run[e].DriftX = uniform(-0.4f, 0.4f);
    world.run[e].DriftY = uniform(-0.4f, 0.4f);
  }
  for (int e = 1; e <= 5; ++e) {
    for (int patch = 0; patch < 4; ++patch) {
      const int x0 = static_cast<int>(next() % 45u), y0 = static_cast<int>(next() % 37u);
      const int x1 = std::min(45, x0 + 2 + static_cast<int>(next() % 12u));
      const int y1 = std::min(37, y0 + 2 + static_cast<int>(next() % 12u));
      for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) At(world, e, x, y) = uniform(0.0f, 1.5f);
      }
    }
  }
  world.scenario.Ethnoses[5].Coefficient = {0.0f, 4.0f, 4.0f, 3.5f, 4.0f};
  world.run[6].BirthColumn = 7;
  world.run[6].BirthRow = 9;
  return world;
}

std::uint64_t FieldsHash(const World& world) {
  std::uint64_t hash = 14695981039346656037u;
  for (int e = 1; e <= world.scenario.EthnosCount(); ++e) {
    for (const Real value : world.grids.EthnosField[e]) {
      std::uint32_t bits;
      std::memcpy(&bits, &value, sizeof bits);
      for (int byte = 0; byte < 4; ++byte) {
        hash = (hash ^ ((bits >> (8 * byte)) & 0xffu)) * 1099511628211u;
      }
    }
  }
  return hash;
}

// Sixty seeded years give the same final fields, bit for bit, as when this hash was pinned,
// on every instruction set the machine has, ethnos by ethnos and as whole years (the quick
// ones in bands of five rows): a change of the steps that moves one bit of one cell shows
// here even where every path moved alike.
TEST_P(EveryMethod, SeededFinalFieldsKeepTheirPinnedHash) {
  const std::uint64_t pinned =
      GetParam() == Method::Precise ? 0x4766691e9a1ee0bcu : 0xde51907989cab71bu;
  for (const VectorPath path : EveryVectorPath) {
    for (const bool years : {false, true}) {
      if (!VectorPathAvailable(path)) continue;
      SCOPED_TRACE(::testing::Message()
                   << "path " << static_cast<int>(path) << (years ? ", years" : ""));
      World world = HashedWorld(GetParam());
      for (int e = 1; e <= 6; ++e) world.run[e].BirthOffset = static_cast<Real>(e) * 7.0f;
      FieldStepper stepper;
      PrepareStepper(world, stepper);
      stepper.path = path;
      stepper.bandedYears = years;
      stepper.yearBandRows = 5;
      for (int year = 0; year < 60; ++year) {
        const Real y = world.scenario.StartYear + static_cast<Real>(year);
        if (years) {
          StepYear(world, stepper, y);
        } else {
          for (int e = 1; e <= 6; ++e) Step(world, stepper, e, y - world.run[e].BirthOffset);
        }
        if (year == 15) At(world, 6, 7, 9) = BirthIntensity;
      }
      const std::size_t populated = static_cast<std::size_t>(
          std::count_if(world.grids.EthnosField[6].begin(), world.grids.EthnosField[6].end(),
                        [](Real v) { return v > 0.0f; }));
      EXPECT_GT(populated, 20u) << "the late ethnos spread";
      EXPECT_EQ(FieldsHash(world), pinned) << std::hex << FieldsHash(world);
    }
  }
}

// Field e one step on by the stepper in `fast` and by the plain step in `plain`, each by its
// world's method; whether the two fields then hold the same bits.
struct PlainTwin {
  // A copy of `start` for the plain steps; the stepper prepared on `fast` (= start) for `path`.
  PlainTwin(World& start, VectorPath path) : fast(start), plain(start) {
    PrepareStepper(fast, stepper);
    stepper.path = path;
  }
  World& fast;
  World plain;
  FieldStepper stepper;
  std::vector<Real> next, predictions;
  ::testing::AssertionResult StepBoth(int e, Real yearMinusOffset) {
    const auto ethnos = static_cast<std::uint16_t>(e);
    Step(fast, stepper, e, yearMinusOffset);
    if (plain.scenario.Method == Method::Precise) {
      PlainStepPrecise(plain, next, predictions, ethnos);
    } else {
      PlainStepQuick(plain, next, ethnos, yearMinusOffset);
    }
    if (std::memcmp(fast.grids.EthnosField[e].data(), plain.grids.EthnosField[e].data(),
                    fast.grids.EthnosField[e].size() * sizeof(Real)) == 0) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "ethnos " << e << " differs from the plain step";
  }
  // Ethnoses 1 .. ethnoses stepped both ways for `years` years from the start year.
  ::testing::AssertionResult StepYears(int years, int ethnoses) {
    for (int year = 0; year < years; ++year) {
      for (int e = 1; e <= ethnoses; ++e) {
        ::testing::AssertionResult agree =
            StepBoth(e, fast.scenario.StartYear + static_cast<Real>(year));
        if (!agree) return agree << " in year " << year;
      }
    }
    return ::testing::AssertionSuccess();
  }
};

// The plain steps of the model, cell by cell from the cell operations, and the steppers give
// the same bits on every path: row tails of every length, ethnoses with and without drift,
// a late birth.
TEST_P(EveryMethod, PlainStepsGiveTheBitsOfTheSteppers) {
  for (const auto& [width, height] : {std::pair{41, 33}, {23, 7}, {30, 29}}) {
    for (const VectorPath path : EveryVectorPath) {
      if (!VectorPathAvailable(path)) continue;
      SCOPED_TRACE(::testing::Message()
                   << width << " x " << height << " path " << static_cast<int>(path));
      World fast = RandomWorldWithLateEthnos(width, height, 5, GetParam(),
                                             static_cast<unsigned>(width * height), 3, 2);
      PlainTwin twin(fast, path);
      World& plain = twin.plain;
      for (int year = 0; year < 40; ++year) {
        for (int e = 1; e <= 5; ++e) {
          const Real yearMinusOffset = fast.scenario.StartYear + static_cast<Real>(year - e);
          ASSERT_TRUE(twin.StepBoth(e, yearMinusOffset)) << "year " << year;
        }
        if (year == 10) {
          At(fast, 5, 3, 2) = BirthIntensity;
          At(plain, 5, 3, 2) = BirthIntensity;
        }
      }
    }
  }
}

// Steps in any order, births within a year of an ethnos already stepped and a change of
// method in between all give the plain steps' bits.
TEST_P(EveryMethod, StepsOutOfTurnAndBirthsWithinAYearGiveThePlainBits) {
  struct Case {
    const char* name;
    std::vector<int> order;  // 0: ethnos 1 is born again at its cell
  };
  const std::vector<Case> cases = {
      {"in turn", {1, 2, 3, 4, 5}},
      {"birth after the sum took ethnos 1", {1, 2, 0, 3, 4, 5}},
      {"birth before the year", {0, 1, 2, 3, 4, 5}},
      {"one left out", {1, 2, 4, 5, 3}},
      {"without the first", {2, 3, 4, 5}},
      {"one twice", {1, 2, 2, 3, 4, 5}},
      {"backwards", {5, 4, 3, 2, 1}},
  };
  for (const Case& c : cases) {
    for (const VectorPath path : EveryVectorPath) {
      if (!VectorPathAvailable(path)) continue;
      SCOPED_TRACE(::testing::Message() << c.name << ", path " << static_cast<int>(path));
      World fast = RandomWorldWithLateEthnos(31, 27, 5, GetParam(), 7, 3, 2);
      fast.run[1].BirthColumn = 9;
      fast.run[1].BirthRow = 11;
      for (int y = 8; y <= 14; ++y) {  // so that the later ethnoses' sums read the birth cell
        for (int x = 6; x <= 12; ++x) At(fast, 3, x, y) = At(fast, 4, x, y) = 0.5f;
      }
      PlainTwin twin(fast, path);
      World& plain = twin.plain;
      for (int year = 0; year < 12; ++year) {
        for (const int e : c.order) {
          if (e == 0) {
            const Real born = BirthIntensity + static_cast<Real>(year);
            At(fast, 1, 9, 11) = born;
            At(plain, 1, 9, 11) = born;
          } else {
            ASSERT_TRUE(twin.StepBoth(e, fast.scenario.StartYear + static_cast<Real>(year)))
                << "year " << year;
          }
        }
      }
      // Ethnoses 1 and 2 by the other method, then 3..5 by this one.
      const auto other = GetParam() == Method::Precise ? Method::Quick : Method::Precise;
      fast.scenario.Method = plain.scenario.Method = other;
      for (const int e : {1, 2}) ASSERT_TRUE(twin.StepBoth(e, fast.scenario.StartYear));
      fast.scenario.Method = plain.scenario.Method = GetParam();
      for (const int e : {3, 4, 5}) ASSERT_TRUE(twin.StepBoth(e, fast.scenario.StartYear));
    }
  }
}

// Rows whose every cell may change are stepped many at a time as one run through the
// border cells between them: more rows than a band holds (width 200), fields populated
// everywhere, and runs broken by an empty row and by a row with a zero stretch; every path.
TEST_P(EveryMethod, PopulatedRowsSteppedTogetherGiveThePlainBits) {
  for (const auto& [width, gaps] : {std::pair{200, false}, {200, true}, {41, false}, {41, true}}) {
    for (const VectorPath path : EveryVectorPath) {
      if (!VectorPathAvailable(path)) continue;
      SCOPED_TRACE(::testing::Message() << "width " << width << (gaps ? " with gaps" : "")
                                        << " path " << static_cast<int>(path));
      World fast = MakeWorld(width, 23, 3);
      fast.scenario.Method = GetParam();
      fast.scenario.StartYear = 250.0f;
      Randomize(fast, static_cast<unsigned>(width));
      std::mt19937 generator(9);
      std::uniform_real_distribution<Real> value(0.2f, 1.2f);
      for (int e = 1; e <= 3; ++e) {
        for (int y = 0; y < 23; ++y) {
          for (int x = 0; x < width; ++x) {
            const bool gap = gaps && (y == 12 || (y == 6 && x > 10 && x < 20));
            At(fast, e, x, y) = gap ? 0.0f : value(generator);
          }
        }
      }
      PlainTwin twin(fast, path);
      ASSERT_TRUE(twin.StepYears(3, 3));
    }
  }
}

// Short stretches of cells whose place moves from row to row, so that the rows' regions are
// taken as runs across the cells between them where these are few and apart where they are
// many (width 150); the runs start and end inside rows, and neighbouring stretches touch.
TEST_P(EveryMethod, ShortStretchesInMovingPlacesGiveThePlainBits) {
  for (const int width : {150, 41}) {
    for (const VectorPath path : EveryVectorPath) {
      if (!VectorPathAvailable(path)) continue;
      SCOPED_TRACE(::testing::Message() << "width " << width << " path " << static_cast<int>(path));
      World fast = MakeWorld(width, 31, 3);
      fast.scenario.Method = GetParam();
      fast.scenario.StartYear = 250.0f;
      Randomize(fast, static_cast<unsigned>(width) + 3u);
      std::mt19937 generator(11);
      std::uniform_real_distribution<Real> value(0.2f, 1.2f);
      for (int e = 1; e <= 3; ++e) {
        for (int y = 0; y < 31; ++y) {
          for (int x = 0; x < width; ++x) At(fast, e, x, y) = 0.0f;
          if (y % 7 == 3) continue;  // an empty row breaks the runs
          const int at = (y * 37 + e * 11) % (width - 6);
          for (int x = at; x < at + 1 + (y + e) % 6; ++x) At(fast, e, x, y) = value(generator);
        }
      }
      PlainTwin twin(fast, path);
      ASSERT_TRUE(twin.StepYears(4, 3));
    }
  }
}

// Patches far apart in rows and columns, so that the runs are separated by rows with nothing
// to step (one such row, and many), bands end inside a patch (width 300) and a run's cells
// next to those of the run before were predicted with it; every path.
TEST_P(EveryMethod, PatchesApartInRowsGiveThePlainBits) {
  for (const int width : {300, 47}) {
    for (const VectorPath path : EveryVectorPath) {
      if (!VectorPathAvailable(path)) continue;
      SCOPED_TRACE(::testing::Message() << "width " << width << " path " << static_cast<int>(path));
      World fast = MakeWorld(width, 40, 3);
      fast.scenario.Method = GetParam();
      fast.scenario.StartYear = 250.0f;
      Randomize(fast, static_cast<unsigned>(width) + 7u);
      std::mt19937 generator(13);
      std::uniform_real_distribution<Real> value(0.2f, 1.2f);
      // Rows [3, 12), [17, 19) and [33, 37): gaps of five rows (one row without a region for
      // the precise method) and of fourteen; columns differ so that the runs start and end
      // inside rows.
      const int patches[][4] = {
          {3, 12, 2, width / 2}, {17, 19, width / 3, width - 3}, {33, 37, 5, 16}};
      for (int e = 1; e <= 3; ++e) {
        for (int y = 0; y < 40; ++y) {
          for (int x = 0; x < width; ++x) At(fast, e, x, y) = 0.0f;
        }
        for (const auto& p : patches) {
          for (int y = p[0]; y < p[1]; ++y) {
            for (int x = p[2] + e; x < p[3]; ++x) At(fast, e, x, y) = value(generator);
          }
        }
      }
      PlainTwin twin(fast, path);
      ASSERT_TRUE(twin.StepYears(5, 3));
    }
  }
}

// Fields populated over most of the grid that die away where the landscape is hostile, many
// cells of a row and whole rows at once, and grow elsewhere: the cells and rows to step
// shrink as well as grow, and the steps write over cells that were non-zero; every path.
TEST_P(EveryMethod, FieldsDyingAwayGiveThePlainBits) {
  for (const VectorPath path : EveryVectorPath) {
    if (!VectorPathAvailable(path)) continue;
    SCOPED_TRACE(::testing::Message() << "path " << static_cast<int>(path));
    const int W = 61, H = 37;
    World fast = MakeWorld(W, H, 3);
    fast.scenario.Method = GetParam();
    fast.scenario.StartYear = 250.0f;
    for (auto& ethnos : fast.scenario.Ethnoses)
      ethnos.Coefficient = {0.0f, 1.5f, -30.0f, 1.0f, 0.5f};
    std::mt19937 generator(17);
    std::uniform_real_distribution<Real> value(0.2f, 1.2f);
    std::size_t populated = 0;
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        const bool hostile = x < 40 || y < 12;
        fast.grids.LandscapeMap[static_cast<std::size_t>(y) * W + x] = hostile ? 2 : 1;
        fast.grids.CommunicationMap[static_cast<std::size_t>(y) * W + x] =
            static_cast<std::uint8_t>(1 + (x * 7 + y * 3) % 24);
        for (int e = 1; e <= 3; ++e) {
          // Ethnos 3 lives on hostile land only.
          const bool here = x >= 2 && x < W - 4 && y >= 2 && y < H - 3 && (e < 3 || hostile);
          At(fast, e, x, y) = here ? value(generator) : 0.0f;
          populated += here;
        }
      }
    }
    PlainTwin twin(fast, path);
    ASSERT_TRUE(twin.StepYears(60, 3));
    const std::size_t left = static_cast<std::size_t>(
        std::count_if(fast.grids.EthnosField[1].begin(), fast.grids.EthnosField[1].end(),
                      [](Real v) { return v != 0.0f; }));
    EXPECT_LT(left * 3, populated / 2) << "most of the fields died away";
  }
}

// Second grids passed on from step to step, as on fields too big for the cache: each step
// writes over another ethnos's old values, with their spans, patches far apart; steps in
// turn and out of it, a late birth; every path.
TEST(StepQuick, SecondGridsPassedOnGiveThePlainBits) {
  const std::vector<std::vector<int>> orders = {
      {1, 2, 3, 4, 5}, {5, 4, 3, 2, 1}, {1, 3, 3, 5}, {2}};
  for (const std::vector<int>& order : orders) {
    for (const VectorPath path : EveryVectorPath) {
      if (!VectorPathAvailable(path)) continue;
      SCOPED_TRACE(::testing::Message() << "order starting " << order[0] << ", " << order.size()
                                        << " steps, path " << static_cast<int>(path));
      const int W = 45, H = 31;
      World fast = RandomWorldWithLateEthnos(W, H, 5, Method::Quick, 31, 3, 2);
      for (int e = 1; e <= 4; ++e) {  // a patch of its own each, apart from the others
        for (int y = 0; y < H; ++y) {
          for (int x = 0; x < W; ++x) {
            if (x < 9 * e - 6 || x >= 9 * e + 2 || y < 5 * e - 3 || y >= 5 * e + 8) {
              At(fast, e, x, y) = 0.0f;
            }
          }
        }
      }
      PlainTwin twin(fast, path);
      EXPECT_FALSE(twin.stepper.passSecondGrid) << "small fields keep a second grid each";
      twin.stepper.passSecondGrid = true;
      for (int year = 0; year < 30; ++year) {
        for (const int e : order) {
          ASSERT_TRUE(twin.StepBoth(e, fast.scenario.StartYear + static_cast<Real>(year)))
              << "year " << year;
        }
        if (year == 6) At(fast, 5, 3, 2) = At(twin.plain, 5, 3, 2) = BirthIntensity;
      }
    }
  }
}

// A year of quick steps band by band, every ethnos in turn within a band, as on fields too big
// for the cache: the fields overlap in a block that crosses band borders, so that each step's
// competition must see the ethnoses before it already stepped in its band and those after it
// not yet; one ethnos waits, all zero, for a birth in mid-field; heights that are no multiple
// of the band, one-row bands and one band for all, the band's height changed in mid-run;
// births offset per ethnos; every path.
TEST(StepYear, QuickBandsGiveThePlainBits) {
  struct Case {
    int ethnoses, late, bandRows, laterBandRows;  // late: the ethnos born in year 6 (0: none)
  };
  const Case cases[] = {{1, 0, 4, 4},  {1, 1, 3, 3},   {5, 3, 4, 4}, {10, 10, 7, 7},
                        {10, 4, 1, 6}, {5, 2, 40, 40}, {10, 6, 3, 2}};
  for (const Case& c : cases) {
    for (const VectorPath path : EveryVectorPath) {
      if (!VectorPathAvailable(path)) continue;
      SCOPED_TRACE(::testing::Message()
                   << c.ethnoses << " ethnoses, late " << c.late << ", bands of " << c.bandRows
                   << " then " << c.laterBandRows << " rows, path " << static_cast<int>(path));
      const int W = 45, H = 31, birthX = 22, birthY = 13;
      World fast = MakeWorld(W, H, c.ethnoses);
      fast.scenario.Method = Method::Quick;
      fast.scenario.StartYear = 250.0f;
      Randomize(fast, static_cast<unsigned>(c.ethnoses * 100 + c.bandRows));
      for (int e = 1; e <= c.ethnoses; ++e) {
        fast.run[e].BirthOffset = static_cast<Real>(e) * 7.0f;
        for (int y = 3; y < 12; ++y) {
          for (int x = 10; x < 31; ++x) {
            At(fast, e, x, y) = 0.05f * static_cast<Real>(e) + 0.01f * static_cast<Real>(x - y);
          }
        }
      }
      if (c.late != 0) {
        std::fill(fast.grids.EthnosField[c.late].begin(), fast.grids.EthnosField[c.late].end(),
                  0.0f);
        fast.run[c.late].BirthColumn = birthX;
        fast.run[c.late].BirthRow = birthY;
      }
      World plain = fast;
      FieldStepper stepper;
      PrepareStepper(fast, stepper);
      stepper.path = path;
      EXPECT_FALSE(stepper.bandedYears) << "small fields are stepped ethnos by ethnos";
      stepper.bandedYears = true;
      stepper.yearBandRows = c.bandRows;
      std::vector<Real> next;
      for (int year = 0; year < 30; ++year) {
        const Real y = fast.scenario.StartYear + static_cast<Real>(year);
        StepYear(fast, stepper, y);
        for (int e = 1; e <= c.ethnoses; ++e) {
          PlainStepQuick(plain, next, static_cast<std::uint16_t>(e), y - plain.run[e].BirthOffset);
        }
        for (int e = 1; e <= c.ethnoses; ++e) {
          ASSERT_EQ(0,
                    std::memcmp(fast.grids.EthnosField[e].data(), plain.grids.EthnosField[e].data(),
                                fast.grids.EthnosField[e].size() * sizeof(Real)))
              << "ethnos " << e << " in year " << year;
        }
        if (c.late != 0 && year == 6) {
          At(fast, c.late, birthX, birthY) = At(plain, c.late, birthX, birthY) = BirthIntensity;
        }
        if (year == 15) stepper.yearBandRows = c.laterBandRows;
      }
    }
  }
}

// A stepper prepared again for another world of the grid's size, with its scratch grids full
// of the first world's fields, steps the second one to the plain bits; every path.
TEST_P(EveryMethod, AStepperPreparedAgainGivesThePlainBits) {
  for (const VectorPath path : EveryVectorPath) {
    if (!VectorPathAvailable(path)) continue;
    SCOPED_TRACE(::testing::Message() << "path " << static_cast<int>(path));
    World first = MakeWorld(41, 33, 3);
    first.scenario.Method = GetParam();
    first.scenario.StartYear = 250.0f;
    Randomize(first, 21);
    for (auto& ethnos : first.scenario.Ethnoses)
      ethnos.Coefficient = {0.0f, 2.0f, 2.0f, 2.0f, 2.0f};
    for (int e = 1; e <= 3; ++e) {
      for (Real& v : first.grids.EthnosField[e]) v = 0.002f;  // below the balance: all live
    }
    PlainTwin used(first, path);
    ASSERT_TRUE(used.StepYears(4, 3));
    World second = RandomWorldWithLateEthnos(41, 33, 3, GetParam(), 22, 3, 2);
    PlainTwin twin(second, path);
    twin.stepper = std::move(used.stepper);
    PrepareStepper(second, twin.stepper);
    twin.stepper.path = path;
    ASSERT_TRUE(twin.StepYears(12, 3));
  }
}

TEST(StepPrecise, WorksOnAStepperPreparedForTheQuickMethod) {
  World fast = MakeWorld(17, 13, 2);
  Randomize(fast, 5);
  World reference = fast;
  FieldStepper stepper;
  PrepareStepper(fast, stepper);  // the scenario names the quick method
  for (int year = 0; year < 3; ++year) {
    for (int e = 1; e <= 2; ++e) {
      StepPrecise(fast, stepper, static_cast<std::uint16_t>(e));
      ReferenceStepPrecise(reference, e);
      ASSERT_TRUE(FieldsAgree(fast, reference, e));
    }
  }
}

// ---- Cases the details of the scheme decide --------------------------------------------------

TEST_P(EveryMethod, ZeroFieldStaysExactlyZeroWhateverTheGrowth) {
  World world = MakeWorld(12, 10, 2);
  world.scenario.Method = GetParam();
  world.scenario.Ethnoses[0].Coefficient[1] = 40.0f;  // b > 0 at every cell
  world.run[1].DriftX = 0.3f;
  world.run[2].DriftY = -0.2f;
  At(world, 2, 5, 5) = 1.0f;  // a neighbour, so d is not zero everywhere
  FieldStepper stepper;
  PrepareStepper(world, stepper);
  for (int year = 0; year < 5; ++year) Step(world, stepper, 1, 300.0f);
  for (const Real value : world.grids.EthnosField[1]) ASSERT_EQ(value, 0.0f);

  // Without its shortcut the precise solve would give this empty cell the root b / kappa.
  Stencil D, zero{};
  Real g = 0.0f;
  StencilInputs(world, 3, 3, 1, D, g);
  EXPECT_GT(ImplicitCellSolve(zero, D, DriftPotential(world, 3, 3, 1), g, 0.0f, SelfWeight,
                              world.scenario.GridStepX, world.scenario.GridStepY),
            1.0f);
}

TEST(StepQuick, SingleCellSpreadsToItsFourNeighbours) {
  World world = MakeWorld(9, 8, 1);
  world.scenario.Ethnoses[0].Coefficient[1] = 60.0f;
  At(world, 1, 4, 3) = 50.0f;
  FieldStepper stepper;
  PrepareStepper(world, stepper);
  StepQuick(world, stepper, 1, PeakAge);

  const double D = (1.0 * world.scenario.ClassValueStep + 0.5) * 3e-6;
  const double hx = world.scenario.GridStepX, hy = world.scenario.GridStepY;
  const double c = 6.0;
  const double centre = 50 + (c - 0.1 * 50) * 50 - 50 * D * (2 / (hx * hx) + 2 / (hy * hy));
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 9; ++x) {
      double expected = 0.0;
      if (x == 4 && y == 3) expected = centre;
      if ((x == 3 || x == 5) && y == 3) expected = 50 * D / (hx * hx);
      if (x == 4 && (y == 2 || y == 4)) expected = 50 * D / (hy * hy);
      EXPECT_NEAR(At(world, 1, x, y), expected, 1e-5 * expected) << x << ", " << y;
    }
  }
}

// With a uniform field and uniform coefficients only the growth term acts:
// new = u + (c - 0.1 u) u, so the step reveals the rate c.
TEST(StepQuick, AgeBellScalesTheGrowthRate) {
  struct Case {
    Real age;
    int landscape;
    double rate;
    double tolerance;
  };
  const Case cases[] = {
      {PeakAge, 1, 0.1, 1e-6},   // coefficient 1: g = 0.1 at the peak
      {PeakAge, 4, 0.2, 1e-6},   // coefficient 2
      {PeakAge, 3, -0.1, 1e-6},  // coefficient -1
      {PeakAge + 3000.0f, 4, -0.05, 1e-6},
      {PeakAge - 3000.0f, 1, -0.05, 1e-6},
      {PeakAge + 300.0f, 1, (0.1 + 0.05) * std::exp(-5e-6 * 300 * 300) - 0.05, 1e-6},
  };
  for (const Case& test : cases) {
    World world = MakeWorld(6, 6, 1);
    std::fill(world.grids.LandscapeMap.begin(), world.grids.LandscapeMap.end(),
              static_cast<std::uint8_t>(test.landscape));
    std::fill(world.grids.EthnosField[1].begin(), world.grids.EthnosField[1].end(), 0.5f);
    world.scenario.StartYear = 1000.0f;
    FieldStepper stepper;
    PrepareStepper(world, stepper);
    StepQuick(world, stepper, 1, world.scenario.StartYear + test.age);
    const double u = 0.5;
    const double rate = (At(world, 1, 2, 3) - u) / u + 0.1 * u;
    EXPECT_NEAR(rate, test.rate, test.tolerance) << "age " << test.age;
  }
}

TEST_P(EveryMethod, BorderCopiesTheInwardCellsAndLeavesTheCorners) {
  World world = MakeWorld(14, 11, 1);
  world.scenario.Method = GetParam();
  Randomize(world, 7);
  for (auto& value : world.grids.EthnosField[1]) value += 0.25f;
  const int W = 14, H = 11;
  const int depth = GetParam() == Method::Precise ? 2 : 1;
  const World before = world;
  FieldStepper stepper;
  PrepareStepper(world, stepper);
  Step(world, stepper, 1, 300.0f);
  const auto inward = [&](int v, int size) { return std::clamp(v, depth, size - 1 - depth); };
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      const bool cornerX = x < depth || x >= W - depth;
      const bool cornerY = y < depth || y >= H - depth;
      Real expected;
      if (cornerX && cornerY) {
        expected = before.grids.EthnosField[1][static_cast<std::size_t>(y) * W + x];
      } else if (!cornerX && !cornerY) {
        continue;
      } else {
        expected = At(world, 1, inward(x, W), inward(y, H));
      }
      EXPECT_EQ(At(world, 1, x, y), expected) << x << ", " << y;
    }
  }
}

TEST_P(EveryMethod, BirthInTheCornerStaysAndNeverSpreads) {
  World world = MakeWorld(10, 8, 1);
  world.scenario.Method = GetParam();
  world.scenario.Ethnoses[0].Coefficient[1] = 20.0f;
  At(world, 1, 0, 0) = BirthIntensity;
  FieldStepper stepper;
  PrepareStepper(world, stepper);
  for (int year = 0; year < 10; ++year) Step(world, stepper, 1, 300.0f);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 10; ++x) {
      EXPECT_EQ(At(world, 1, x, y), x == 0 && y == 0 ? BirthIntensity : 0.0f);
    }
  }
}

// The inner cell of a corner block is never written either, but it lies in the stencil of
// the prediction west of cell (2, 2).
TEST(StepPrecise, BirthInTheInnerCornerCellStaysAndFeedsAPrediction) {
  World world = MakeWorld(10, 8, 1);
  world.scenario.Method = Method::Precise;
  At(world, 1, 1, 1) = BirthIntensity;
  FieldStepper stepper;
  PrepareStepper(world, stepper);
  StepPrecise(world, stepper, 1);
  EXPECT_EQ(At(world, 1, 1, 1), BirthIntensity);
  EXPECT_GT(At(world, 1, 2, 2), 0.0f);
  EXPECT_EQ(At(world, 1, 3, 3), 0.0f);
}

// Grids too small to have cells the method updates still take their border copy, and the
// steps stay inside the grid.
TEST_P(EveryMethod, TinyGridsKeepTheirCorners) {
  const int sizes[][2] = {{1, 1}, {2, 5}, {3, 3}, {4, 6}, {6, 4}, {5, 5}, {3, 8}};
  for (const auto& size : sizes) {
    const int W = size[0], H = size[1];
    SCOPED_TRACE(testing::Message() << W << " x " << H);
    World world = MakeWorld(W, H, 2);
    world.scenario.Method = GetParam();
    for (int e = 1; e <= 2; ++e) {
      for (auto& value : world.grids.EthnosField[e])
        value = 0.5f + 0.01f * (&value - &world.grids.EthnosField[e][0]);
    }
    const World before = world;
    FieldStepper stepper;
    PrepareStepper(world, stepper);
    for (int year = 0; year < 3; ++year) {
      for (int e = 1; e <= 2; ++e) Step(world, stepper, e, 300.0f);
    }
    for (int e = 1; e <= 2; ++e) {
      for (const auto& [x, y] : {std::pair{0, 0}, {W - 1, 0}, {0, H - 1}, {W - 1, H - 1}}) {
        EXPECT_EQ(At(world, e, x, y),
                  before.grids.EthnosField[e][static_cast<std::size_t>(y) * W + x]);
      }
      for (const Real value : world.grids.EthnosField[e]) EXPECT_FALSE(std::isnan(value));
    }
  }
}

TEST(StepQuick, BirthOnTheBorderEntersItsNeighbourAndIsOverwritten) {
  World world = MakeWorld(10, 8, 1);
  At(world, 1, 0, 4) = BirthIntensity;
  FieldStepper stepper;
  PrepareStepper(world, stepper);
  StepQuick(world, stepper, 1, 300.0f);
  EXPECT_GT(At(world, 1, 1, 4), 0.0f);
  EXPECT_EQ(At(world, 1, 0, 4), At(world, 1, 1, 4));
}

TEST(ImplicitCellSolve, TakesThePositiveRoot) {
  const Real h = 0.01f, kappa = SelfWeight;
  const Stencil D = {3e-6f, 3e-6f, 3e-6f, 3e-6f, 3e-6f}, S{};
  struct Case {
    Stencil P;
    Real c, d;
  };
  const Case cases[] = {
      {{0.0f, 0.0f, 1.0f, 0.0f, 0.0f}, 0.5f, 0.0f},
      {{0.2f, 0.1f, 0.0f, 0.3f, 0.4f}, 2.0f, 1.0f},
      {{1.0f, 2.0f, 30.0f, 3.0f, 4.0f}, -1.0f, 20.0f},
  };
  for (const Case& test : cases) {
    const double a = 3e-6 / (h * h);
    const double f = a * (test.P[0] + test.P[1] + test.P[3] + test.P[4]) + test.P[2];
    const double b = -4 * a + test.c - test.d - 1;
    const double root = (b + std::sqrt(b * b + 4 * kappa * f)) / (2 * kappa);
    EXPECT_NEAR(ImplicitCellSolve(test.P, D, S, test.c, test.d, kappa, h, h), root, 1e-5 * root);
  }
  // f = 0 and b <= 0: no positive root.
  EXPECT_EQ(ImplicitCellSolve(Stencil{}, D, S, 0.5f, 0.0f, kappa, h, h), 0.0f);
  EXPECT_EQ(ImplicitCellSolve(Stencil{}, D, S, 0.0f, 3.0f, kappa, h, h), 0.0f);
}

// An explicit step far beyond its stability bound overflows; the fields must stay free of
// NaN so that every later use (colours, results, conversions) stays defined.
TEST(StepQuick, UnstableScenarioOverflowsWithoutNaN) {
  World world = MakeWorld(16, 12, 2, 400.0f, 900.0f);
  EXPECT_GT(ExplicitStabilityNumber(world), 1.0f);
  Randomize(world, 11);
  std::fill(world.grids.CommunicationMap.begin(), world.grids.CommunicationMap.end(), 24);
  FieldStepper stepper;
  PrepareStepper(world, stepper);
  bool overflowed = false;
  for (int year = 0; year < 300; ++year) {
    for (int e = 1; e <= 2; ++e) StepQuick(world, stepper, static_cast<std::uint16_t>(e), 300.0f);
    for (int e = 1; e <= 2; ++e) {
      for (const Real value : world.grids.EthnosField[e]) {
        ASSERT_FALSE(std::isnan(value)) << "year " << year;
        overflowed = overflowed || std::isinf(value);
        EXPECT_GE(SaturatingTruncate<std::int32_t>(value), 0);
      }
    }
  }
  EXPECT_TRUE(overflowed);
}

TEST(ExplicitStabilityNumber, IsTheLargestDiffusionTimesTheStencilFactor) {
  World world = MakeWorld(8, 8, 1);
  world.grids.CommunicationMap[20] = 24;  // value 4.0
  const double hx = world.scenario.GridStepX, hy = world.scenario.GridStepY;
  EXPECT_NEAR(ExplicitStabilityNumber(world), 4.0 * 3e-6 * (2 / (hx * hx) + 2 / (hy * hy)), 1e-6);
}

}  // namespace
}  // namespace dorov

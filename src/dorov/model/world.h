// world: the data model every part of the simulator shares: the scenario's settings and
// tables, the interface texts, the grids, the per-ethnos run state and the panel position.
// Plain data; the operations that fill and read it live in the other dorov headers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dorov {

using Real = float;

enum class Language : std::uint8_t { Russian, English };

// How the field equation is stepped.
enum class Method : std::uint8_t { Quick, Precise };

// The fifteen texts of the chosen language, code page 866.
struct UiTexts {
  std::string LandscapesHeader, YearLabel, EthnosesHeader, CitiesHeader, LandscapeMapTitle,
      DynamicsTitle, TensionTitle, SquareKeyword, QuickMethodName, PreciseMethodName, PressAnyKey,
      CommunicationMapTitle, TitleLine1, TitleLine2, CreditLine;
};

// The map picture's top-left pixel lies at (MapOriginX, MapOriginY) on the screen.
inline constexpr int MapOriginX = 40;
inline constexpr int MapOriginY = 25;

inline constexpr int MaxLandscapes = 10;
inline constexpr int MaxEthnoses = 10;
inline constexpr int MaxCities = 150;

struct Landscape {
  std::string Name;  // code page 866, at most 41 bytes
  std::uint16_t SampleX = 0, SampleY = 0;
  std::uint16_t Colour = 0;  // sampled by the legend
};

struct Ethnos {
  std::string Name;
  std::uint16_t StartColumn = 0, StartRow = 0, StartWidth = 0, StartHeight = 0;
  std::uint16_t LandscapeMask = 0;
  Real MaxBirthDelay = 0;
  std::array<Real, MaxLandscapes + 1> Coefficient{};  // 1..LandscapeCount
  // Set on the command line: the drift of every experiment instead of the one the birth
  // cells give (ethnoses 1 to 3 only; the others never drift).
  std::optional<Real> FixedDriftX{}, FixedDriftY{};
};

struct City {
  std::string Name;
  std::uint16_t Column = 0, Row = 0;
};

// A value of the scenario given on the command line instead of the file's (UTF-8 texts;
// `fileValue` is empty for a value the file does not hold).
struct AppliedOverride {
  std::string name, value, fileValue;
};

struct Scenario {
  std::string FileName;  // as given on the command line
  Language language = Language::English;
  UiTexts texts;
  std::string CommunicationPicture, LandscapePicture;  // as written in the file
  std::uint16_t ClassColourFirst = 0, ClassColourLast = 0;
  Real ClassValueFirst = 0, ClassValueLast = 0;
  std::uint16_t MapRight = 0, MapBottom = 0;
  std::uint16_t CellWidth = 0, CellHeight = 0;
  dorov::Method Method = dorov::Method::Quick;
  Real StartYear = 0, EndYear = 0, RedrawPeriod = 0;
  // Derived while reading.
  std::uint16_t GridWidth = 0, GridHeight = 0;
  Real GridStepX = 0, GridStepY = 0, ClassValueStep = 0;
  // Tables; entry k - 1 holds number k.
  std::vector<Landscape> Landscapes;
  std::vector<Ethnos> Ethnoses;
  std::vector<City> Cities;
  std::vector<AppliedOverride> Overrides;  // in the order they were applied

  std::uint16_t LandscapeCount() const { return static_cast<std::uint16_t>(Landscapes.size()); }
  std::uint16_t EthnosCount() const { return static_cast<std::uint16_t>(Ethnoses.size()); }
  std::uint16_t CityCount() const { return static_cast<std::uint16_t>(Cities.size()); }
};

// The per-cell arrays, row-major: cell (i, j) at j * GridWidth + i.
struct Grids {
  std::vector<std::uint8_t> CommunicationMap;
  std::vector<std::uint8_t> LandscapeMap;
  std::array<std::vector<Real>, MaxEthnoses + 1> EthnosField;  // 1..EthnosCount
};

struct EthnosRunState {
  std::uint16_t BirthColumn = 0, BirthRow = 0;
  Real BirthOffset = 0;
  bool Unborn = false;
  Real DriftX = 0, DriftY = 0;
};

inline constexpr Real BirthIntensity = 50.0f;
inline constexpr Real TimeStep = 1.0f;

struct World {
  Scenario scenario;
  Grids grids;
  std::array<EthnosRunState, MaxEthnoses + 1> run{};  // 1..10
  std::uint16_t CityListTop = 1;
};

}  // namespace dorov

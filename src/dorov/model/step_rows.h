// step_rows: the row kernels of the field steps as the steps call them, one table of
// functions for each instruction set. Private to the steps; plain data only, since the
// files of the wider instruction sets include it with their own compiler flags.
#pragma once

#include "dorov/model/field_constants.h"
#include "dorov/model/row_span.h"
#include "dorov/model/world.h"

namespace dorov {

// The fields that enter the competition term at one row, in ethnos order, each pointing at
// column 0 of the row; entry `own` is the stepped ethnos's own field (weight SelfWeight, the
// others ForeignWeight).
struct Competitors {
  const Real* rows[MaxEthnoses];
  int count;
  int own;
};

// Rows around the cells of one explicit update, all pointing at column 0 of their row.
struct ExplicitRow {
  const Real* north;  // field rows y - 1, y, y + 1 before the step
  const Real* centre;
  const Real* south;
  const Real* competition;  // d of row y (predictions)
  const Real* diffusion;
  const Real* flowX;
  const Real* flowY;
  const Real* curvature;  // quick steps with drift; null otherwise
  // Quick: g + DecayRate; predictions: the curvature of S plus g (g alone without drift).
  const Real* rate;
};

struct ExplicitConstants {
  Real hx, hy, hxx, hyy;
  Real bell;  // quick: the age bell of the step
};

// Rows around the cells of one implicit solve, all pointing at column 0 of their row.
struct ImplicitRow {
  const Real* north;  // predictions of rows y - 1, y, y + 1
  const Real* middle;
  const Real* south;
  Real* field;              // row y of the field: old values in, new values out
  const Real* competition;  // d of row y, without the own field
  const Real *west, *northCoefficient, *southCoefficient, *east;
  const Real* rate;  // the linear coefficient plus g
};

// Columns [lo, hi) of one row each (counted from the rows' column 0, so that they may run on
// into the rows below); every set computes the same bits.
struct RowFunctions {
  // Quick step: explicit updates with the age bell, d summed over c on the way, for the
  // cells [lo, hi) of each of runs[0 .. count).
  void (*quickRuns)(const ExplicitRow&, const ExplicitConstants&, const Competitors&,
                    const RowSpan* runs, int count, Real* out);
  // Precise step: the explicit predictions (c = g, d from the row's competition).
  void (*predictionRow)(const ExplicitRow&, const ExplicitConstants&, int lo, int hi, Real* out);
  // d with and without the own field, from one read of every field.
  void (*competitionPair)(const Competitors&, int lo, int hi, Real* withOwn, Real* withoutOwn);
  // Precise step: the semi-implicit solves, written over the old values of the row.
  void (*implicitRow)(const ImplicitRow&, int lo, int hi);

  // The cells rows [first, end) of a step may change, within columns [1, width - 1) (quick)
  // or [2, width - 2) (precise), from the spans of rows first - 2 .. end + 1; an empty region
  // is any with lo >= hi. Quick: the cells whose stencil touches a non-zero value, and those
  // of `stale` (the spans of the grid it writes). Precise: the cells next to a non-zero
  // prediction (a stencil touching a non-zero value, into predicted[first - 1 .. end]) and
  // those with a non-zero value.
  void (*quickRegions)(const RowSpan* spans, const RowSpan* stale, int first, int end, int width,
                       RowSpan* regions);
  void (*preciseRegions)(const RowSpan* spans, int first, int end, int width, RowSpan* predicted,
                         RowSpan* regions);
};

// The table of `path`, whose instruction set the caller has checked the machine has; the
// four-lane table where the build has no other.
enum class VectorPath : unsigned char;
const RowFunctions& RowFunctionsOf(VectorPath path);

extern const RowFunctions kSse2Rows;
#if defined(__x86_64__) || defined(__i386__)
extern const RowFunctions kAvx2Rows;
extern const RowFunctions kAvx512Rows;
#endif

}  // namespace dorov

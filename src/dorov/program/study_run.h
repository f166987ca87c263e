// study_run: a study's experiments: the scenario read once with its maps, every point's
// world made from it with the point's values, and the run that fills the store, point by
// point, on several threads, continuing what an earlier run left.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "dorov/model/world.h"
#include "dorov/program/session.h"
#include "dorov/study/designs.h"
#include "dorov/study/store.h"
#include "dorov/study/study_file.h"

namespace dorov {

// A study ready to run: its file, its design's points and values, and a headless session
// holding the scenario as the file gives it, with its maps.
struct LoadedStudy {
  StudyFile study;
  std::string scenarioPath;
  std::string scenarioBytes;
  std::string fingerprint;  // of the scenario and its pictures
  std::vector<DesignPoint> design;
  std::vector<std::vector<double>> values;  // per point, per parameter
  // Points that run a number of replications of their own instead of the file's rule (the
  // points of a fit's refinement rounds).
  std::map<std::int64_t, std::int64_t> replicationsOf;
  std::unique_ptr<Session> session;
};

base::Result<LoadedStudy> LoadStudy(const std::string& studyFile);

// The world of point `point` (1-based): the scenario read with the point's values as --set
// reads them, and its maps (the base maps when the values leave them as they are). A value
// the scenario refuses is a problem naming the study file's line of its parameter.
base::Status MakePointWorld(const LoadedStudy& loaded, std::int64_t point, World& world);

// Which slice of the points a run takes: point p belongs to part ((p - 1) mod count) + 1.
struct StudyPart {
  int index = 1, count = 1;
  bool Owns(std::int64_t point) const { return (point - 1) % count == index - 1; }
};

// Runs the study into `store`: the experiments of every point of `part` not yet stored.
// Gives the exit status: 0, or 130/143 after an interrupt with every finished experiment
// stored.
base::Result<int> RunStudyExperiments(LoadedStudy& loaded, Store& store, const StudyPart& part,
                                      int jobs, int& ran);

// One experiment of a point, on this thread, for timing (plan).
base::Status RunOneStudyExperiment(const LoadedStudy& loaded, std::int64_t point,
                                   std::int64_t replication, ExperimentRow& row);

}  // namespace dorov

// The study file reader on any text. A refused file names the file; an accepted one reads
// the same again, is no change of itself, names parameters --set knows, and maps every unit
// coordinate to a value inside its range or among its levels that its text reads back as.
#include <cmath>
#include <cstdlib>
#include <string>

#include "dorov/model/overrides.h"
#include "dorov/study/study_file.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dorov;
  const std::string_view text = FuzzBytes(data, size);
  const base::Result<StudyFile> study = ParseStudyFile(text, "fuzz.toml");
  if (!study) {
    FUZZ_CHECK(study.problem().message.rfind("fuzz.toml:", 0) == 0,
               "a refused study file names the file first");
    return 0;
  }
  const base::Result<StudyFile> again = ParseStudyFile(study->text, "fuzz.toml");
  FUZZ_CHECK(again && !StudyDifference(*study, *again), "an accepted file reads the same again");
  for (const StudyParameter& p : study->parameters) {
    FUZZ_CHECK(ParseOverride(p.name + "=1").ok(), "a parameter is a --set name");
    for (const double unit : {0.0, 0.25, 0.5, 0.999, 1.0}) {
      const double value = ParameterValue(p, unit);
      FUZZ_CHECK(std::isfinite(value), "values are finite");
      if (p.isRange) {
        const double slack = 1e-6 * std::max(std::fabs(p.low), std::fabs(p.high)) + 0.5;
        FUZZ_CHECK(value >= p.low - slack && value <= p.high + slack, "a value lies in its range");
      } else if (!p.integer) {
        bool found = false;
        for (const double level : p.levels)
          found = found || value == static_cast<double>(static_cast<float>(level));
        FUZZ_CHECK(found, "a value is one of its levels");
      }
      const std::string written = ParameterText(p, value);
      if (!p.hexadecimal || value < 0) {
        const double read = std::strtod(written.c_str(), nullptr);
        FUZZ_CHECK(
            p.integer ? read == value : static_cast<float>(read) == static_cast<float>(value),
            "a value's text reads back as the value");
      }
    }
  }
  return 0;
}

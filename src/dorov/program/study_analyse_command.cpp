// study_analyse_command: the command line of `dorov study analyse` and its printing.
#include "dorov/program/study_analyse_command.h"

#include <cstdio>
#include <filesystem>
#include <optional>

#include "dorov/program/options.h"
#include "dorov/study/analysis.h"
#include "platform/cores.h"

namespace dorov {

namespace {

struct AnalyseOptions {
  // Empty until a DIR has been read, which is how ParseAnalyse notices a second one.
  std::optional<std::string> dir;
  ReportFormat format = ReportFormat::Text;
  AnalysisOptions analysis;
};

// Treats --format by itself and takes any other option for --jobs or --resamples, so the caller
// must have refused unknown names before.
base::Status SetOption(AnalyseOptions& options, const std::string& option,
                       const std::string& value) {
  if (option == "--format") {
    if (value == "text") {
      options.format = ReportFormat::Text;
    } else if (value == "csv") {
      options.format = ReportFormat::Csv;
    } else if (value == "json") {
      options.format = ReportFormat::Json;
    } else {
      return WrongCommandLine("--format takes text, csv or json, found '" + value + "'");
    }
    return {};
  }
  const bool jobs = option == "--jobs";
  // --jobs takes 0 to 1024 and --resamples 1 to 100000, so the casts below keep the value.
  const base::Result<std::uint64_t> number =
      ParseNumber(option, value, jobs ? 0 : 1, jobs ? 1024 : 100000);
  if (!number) return number.problem();
  if (jobs)
    options.analysis.jobs = static_cast<unsigned>(*number);
  else
    options.analysis.resamples = static_cast<int>(*number);
  return {};
}

base::Result<AnalyseOptions> ParseAnalyse(const std::vector<std::string>& arguments) {
  AnalyseOptions options;
  // 0 stands for no choice and becomes the number of usable cores after the loop, so --jobs 0
  // means the same as leaving the option out.
  options.analysis.jobs = 0;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (!optionsEnded && argument == "--") {
      optionsEnded = true;
      continue;
    }
    // A lone "-" is too short to be an option and counts as the DIR, as does any word after "--".
    if (!optionsEnded && argument.size() > 1 && argument[0] == '-') {
      const std::size_t equals = argument.find('=');
      // Without an equals sign find gives npos and substr keeps the whole word, so "--jobs=4" and
      // "--jobs 4" both give "--jobs".
      const std::string option = argument.substr(0, equals);
      if (option != "--format" && option != "--jobs" && option != "--resamples")
        return WrongCommandLine("study analyse: unknown option '" + option + "'");
      std::string value;
      if (equals != std::string::npos) {
        value = argument.substr(equals + 1);
      } else if (i + 1 < arguments.size()) {
        // The next word is the value whatever it looks like, and the increment keeps the loop from
        // reading it again.
        value = arguments[++i];
      } else {
        return WrongCommandLine(option + " needs a value");
      }
      if (base::Status set = SetOption(options, option, value); !set) return set.problem();
      continue;
    }
    if (options.dir)
      return WrongCommandLine("study analyse takes one DIR, found '" + argument + "' too");
    options.dir = argument;
  }
  if (!options.dir) return WrongCommandLine("study analyse needs the study's DIR");
  if (options.analysis.jobs == 0)
    options.analysis.jobs = static_cast<unsigned>(platform::UsableCores());
  return options;
}

}  // namespace

base::Result<int> RunStudyAnalyse(const std::vector<std::string>& arguments) {
  base::Result<AnalyseOptions> options = ParseAnalyse(arguments);
  if (!options) return options.problem();
  const std::string store = (std::filesystem::path(*options->dir) / "study.sqlite").string();
  std::error_code error;
  // Tested before the analysis, so a wrong DIR gets a hint on what to run first.
  if (!std::filesystem::is_regular_file(store, error))
    return base::Problem{"dorov: " + store + ": no study store here (run 'dorov study run' first)"};
  const auto rows = AnalyseStore(store, options->analysis);
  // Puts the program's name in front and keeps the status of the original problem.
  if (!rows) return base::Problem{"dorov: " + rows.problem().message, rows.problem().status};
  const std::string text = options->format == ReportFormat::Csv    ? SensitivityCsv(*rows)
                           : options->format == ReportFormat::Json ? SensitivityJson(*rows)
                                                                   : SensitivityText(*rows);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

}  // namespace dorov

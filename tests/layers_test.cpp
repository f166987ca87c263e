// The layers of the source tree: every include line of src/ and bench/ is checked against the
// table of which layer may include which, so an arrow pointing up fails the build's tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A layer's permissions are not transitive, because CheckSourceLayers looks up just the including
// layer's own mayInclude. That is why display lists base as well as study, model and pictures. A
// name in the set must be spelled exactly like some Layer's name, or it permits nothing.
struct Layer {
  std::string name;
  std::vector<std::string> folders;  // below src/, a file belongs to the longest match
  std::set<std::string> mayInclude;  // besides itself and the standard library
};

// Bottom to top. The model sees only the base; the study counts and stores what batches of
// the model give; the display draws both with the pictures on the surface; the program
// wires everything together.
const std::vector<Layer>& Layers() {
  // The table is built once, on the first call, and is never changed afterwards. LayerOf hands out
  // pointers into it, and CheckSourceLayers compares those pointers to tell whether two files
  // share a layer, so the table must not be returned by value or rebuilt.
  static const std::vector<Layer> layers = {
      {"base", {"base"}, {}},
      {"surface", {"sgraph"}, {}},
      {"platform", {"platform"}, {"base"}},
      {"pictures", {"graphon", "fonts"}, {"surface", "base"}},
      {"model", {"dorov/model"}, {"base"}},
      {"study", {"dorov/study"}, {"model", "base"}},
      {"display", {"dorov/display"}, {"study", "model", "pictures", "surface", "base"}},
      {"program",
       {"dorov/program"},
       {"display", "study", "model", "pictures", "surface", "platform", "base"}},
  };
  return layers;
}

// The layer of a path relative to src/ ("dorov/model/scenario.h"), or none.
const Layer* LayerOf(const std::string& relative) {
  const Layer* best = nullptr;
  std::size_t bestLength = 0;
  for (const Layer& layer : Layers()) {
    for (const std::string& folder : layer.folders) {
      // The trailing slash makes whole folder names match: "base/" fits "base/files.h" but not
      // "baseline/files.h". A file lying directly in src/ therefore belongs to no layer.
      const std::string prefix = folder + "/";
      // A path shorter than the prefix just compares unequal. The strict > lets a nested folder
      // win over its parent wherever it stands in the table.
      if (relative.compare(0, prefix.size(), prefix) == 0 && prefix.size() > bestLength) {
        best = &layer;
        bestLength = prefix.size();
      }
    }
  }
  return best;
}

// One include directive: its line counted from 1, the path between the delimiters, and whether
// these were angle brackets.
struct Include {
  std::size_t line;
  std::string target;
  bool angled;
};

// Scans the text line by line without preprocessing, so an include under any #if is listed as
// well. A file that cannot be opened yields an empty list.
std::vector<Include> IncludesOf(const fs::path& file) {
  // Group 1 is the opening delimiter and group 2 the path: #include "world.h" gives a quote and
  // world.h. Only blanks may precede the #, so a line that starts with // does not match. The
  // regex is static because compiling it for each file would be slow.
  static const std::regex pattern(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
  std::ifstream in(file);
  std::vector<Include> includes;
  std::string text;
  for (std::size_t line = 1; std::getline(in, text); ++line) {
    std::smatch match;
    if (std::regex_search(text, match, pattern))
      includes.push_back({line, match[2].str(), match[1].str() == "<"});
  }
  return includes;
}

// The extension is compared with its case and its dot. Files with other extensions are skipped
// without a report.
bool IsSourceFile(const fs::path& path) {
  const std::string extension = path.extension().string();
  return extension == ".h" || extension == ".cpp" || extension == ".inl";
}

// What a quoted include names, relative to src/: a name beside the including file first,
// then one below src/ (the include path).
std::optional<std::string> ResolveUnderSrc(const fs::path& src, const fs::path& file,
                                           const std::string& target) {
  // Looking beside the including file first is what finds "world.h" from dorov/model/scenario.cpp,
  // and what lets "../program/session.h" be followed at all.
  const fs::path beside = file.parent_path() / target;
  if (fs::exists(beside)) {
    // Canonical paths remove the ".." steps: from dorov/model, "../program/session.h" becomes
    // "dorov/program/session.h", whose folder LayerOf can match. Both sides are made canonical,
    // since a symbolic link in just one of them would make a file of src/ seem to lie outside.
    const fs::path relative = fs::relative(fs::weakly_canonical(beside), fs::weakly_canonical(src));
    const std::string text = relative.generic_string();
    if (text.rfind("..", 0) != 0) return text;
    return std::nullopt;  // outside src/
  }
  // The name is returned unchecked, whether or not such a file exists below src/. An include of a
  // missing header is therefore still judged by the folder it names.
  return target;
}

// Gives the place as "src/dorov/model/random.cpp:2", relative to the root, so that reports do not
// depend on where the tree is checked out.
std::string Where(const fs::path& root, const fs::path& file, std::size_t line) {
  return fs::relative(file, root).generic_string() + ":" + std::to_string(line);
}

// Every include of a layer file that the table forbids; files of src/ that belong to no
// layer are named too, so a new folder has to be placed in the table.
std::vector<std::string> CheckSourceLayers(const fs::path& root) {
  std::vector<std::string> problems;
  // src/ must exist, as the directory iterator throws otherwise. A missing bench/ is accepted by
  // CheckBenchIncludes.
  const fs::path src = root / "src";
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file() || !IsSourceFile(entry.path())) continue;
    const std::string relative = fs::relative(entry.path(), src).generic_string();
    const Layer* own = LayerOf(relative);
    // Without a layer there is no row of the table to check against, so the file is reported once
    // and its includes are not read.
    if (own == nullptr) {
      problems.push_back("src/" + relative + " belongs to no layer");
      continue;
    }
    for (const Include& include : IncludesOf(entry.path())) {
      const std::string where = Where(root, entry.path(), include.line);
      if (include.angled) {
        // rfind with position 0 tests for a prefix, so both <SDL.h> and <SDL2/SDL.h> are caught.
        // Other angled includes pass without a look at the table.
        if (include.target.rfind("SDL", 0) == 0 && own->name != "platform")
          problems.push_back(where + ": the " + own->name + " layer includes <" + include.target +
                             ">; only the platform layer includes SDL");
        continue;
      }
      const std::optional<std::string> target = ResolveUnderSrc(src, entry.path(), include.target);
      if (!target) {
        problems.push_back(where + ": \"" + include.target + "\" lies outside src/");
        continue;
      }
      const Layer* theirs = LayerOf(*target);
      if (theirs == nullptr) continue;  // a system or library header in quotes
      // Both pointers come from the same table, so equal addresses mean the same layer, which may
      // include itself without being listed. For model including "platform/window.h", the set
      // {"base"} lacks "platform" and the include is reported.
      if (theirs != own && own->mayInclude.count(theirs->name) == 0)
        problems.push_back(where + ": the " + own->name + " layer includes \"" + include.target +
                           "\" of the " + theirs->name + " layer");
      // A private header may be included from below the folder that holds its private/ folder. For
      // "platform/private/window_rules.h", hidden is 8 and the first 9 characters, "platform/",
      // must also begin the including file's path: platform/window.cpp passes,
      // dorov/program/session.cpp does not. This check is separate from the table, so one include
      // can earn two reports.
      const std::size_t hidden = target->find("/private/");
      if (hidden != std::string::npos &&
          relative.compare(0, hidden + 1, target->substr(0, hidden + 1)) != 0)
        problems.push_back(where + ": \"" + include.target +
                           "\" is a private header of another module");
    }
  }
  return problems;
}

// Benchmarks measure the program's own code, never the tests' helpers.
std::vector<std::string> CheckBenchIncludes(const fs::path& root) {
  std::vector<std::string> problems;
  const fs::path bench = root / "bench";
  if (!fs::exists(bench)) return problems;
  for (const auto& entry : fs::recursive_directory_iterator(bench)) {
    if (!entry.is_regular_file() || !IsSourceFile(entry.path())) continue;
    for (const Include& include : IncludesOf(entry.path())) {
      if (include.angled) continue;
      // Quoted names are resolved against the including file's folder alone.
      // "../tests/support/pcx_writer.h" becomes "tests/support/pcx_writer.h", while
      // "dorov/model/world.h" becomes a path below bench/ that need not exist, which
      // weakly_canonical accepts and the prefix test lets pass.
      const fs::path resolved = fs::weakly_canonical(entry.path().parent_path() / include.target);
      const std::string relative =
          fs::relative(resolved, fs::weakly_canonical(root)).generic_string();
      if (relative.rfind("tests/", 0) == 0)
        problems.push_back(Where(root, entry.path(), include.line) + ": bench includes \"" +
                           include.target + "\" from tests/");
    }
  }
  return problems;
}

std::vector<std::string> CheckTree(const fs::path& root) {
  std::vector<std::string> problems = CheckSourceLayers(root);
  std::vector<std::string> bench = CheckBenchIncludes(root);
  problems.insert(problems.end(), bench.begin(), bench.end());
  // Directory iteration has no specified order; sorting keeps the reports the same from run to
  // run.
  std::sort(problems.begin(), problems.end());
  return problems;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Runs the check on the real tree; DOROV_SOURCE_DIR must name the folder that holds src/. On
// failure the message lists each offending include on a line of its own.
TEST(Layers, TheSourceTreeIncludesOnlyDownward) {
  const std::vector<std::string> problems = CheckTree(DOROV_SOURCE_DIR);
  EXPECT_TRUE(problems.empty()) << Joined(problems);
}

// A small tree written for each case, so that the check is seen to catch what it must.
class PlantedTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name is part of the path, so the tests of this fixture do not share a folder even
    // when they run at the same time.
    root_ = fs::temp_directory_path() /
            ("dorov-layers-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Leftovers of an aborted run must go first, because Write appends and would otherwise double
    // the files' contents.
    fs::remove_all(root_);
    // These files obey the rules, so CheckTree reports nothing for them and whatever it reports
    // later comes from the planted file.
    Write("src/base/files.h", "#pragma once\n#include <string>\n");
    Write("src/platform/window.h", "#pragma once\n#include \"base/files.h\"\n");
    Write("src/platform/private/window_rules.h", "#pragma once\n");
    // Covers what the platform layer alone may do: include its own private header and SDL.
    Write("src/platform/window.cpp",
          "#include \"platform/window.h\"\n#include \"platform/private/window_rules.h\"\n"
          "#include <SDL.h>\n");
    Write("src/sgraph/sgraph.h", "#pragma once\n");
    Write("src/graphon/graphon.h", "#pragma once\n#include \"sgraph/sgraph.h\"\n");
    Write("src/dorov/model/world.h", "#pragma once\n#include \"base/files.h\"\n");
    Write("src/dorov/model/scenario.cpp", "#include \"world.h\"\n#include <vector>\n");
    Write("src/dorov/display/display.h",
          "#pragma once\n#include \"dorov/model/world.h\"\n#include \"graphon/graphon.h\"\n");
    Write("src/dorov/program/session.h",
          "#pragma once\n#include \"dorov/display/display.h\"\n#include \"platform/window.h\"\n");
    Write("bench/steps_bench.cpp", "#include \"dorov/model/world.h\"\n");
  }
  void TearDown() override { fs::remove_all(root_); }

  // Creates the folders on the way and appends, so a second call for the same file adds to it
  // instead of replacing it.
  void Write(const std::string& relative, const std::string& text) {
    const fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // CheckTree reads it.
    std::ofstream(path, std::ios::binary | std::ios::app) << text;
  }

  fs::path root_;
};

TEST_F(PlantedTree, AllowedIncludesPass) {
  const std::vector<std::string> problems = CheckTree(root_);
  EXPECT_TRUE(problems.empty()) << Joined(problems);
}

// One offending file: its path, the include line to plant, and the single report expected.
struct Planted {
  const char* file;
  const char* line;
  const char* reported;  // the report, as CheckTree words it
};

TEST_F(PlantedTree, ForbiddenIncludesAreNamedWithFileAndLine) {
  // Each case breaks one rule. The private header is included from program, which may include
  // platform, so the private rule alone fires. In the random.cpp case "dorov/study/results.h" does
  // not exist and is judged by its path.
  const Planted cases[] = {
      {"src/dorov/model/dynamics.h", "#include \"platform/window.h\"",
       "src/dorov/model/dynamics.h:2: the model layer includes \"platform/window.h\" of the "
       "platform layer"},
      {"src/dorov/model/random.cpp", "#include \"dorov/study/results.h\"",
       "src/dorov/model/random.cpp:2: the model layer includes \"dorov/study/results.h\" of "
       "the study layer"},
      {"src/dorov/study/results.h", "#include \"dorov/display/display.h\"",
       "src/dorov/study/results.h:2: the study layer includes \"dorov/display/display.h\" of "
       "the display layer"},
      {"src/sgraph/sgraph.cpp", "#include \"platform/window.h\"",
       "src/sgraph/sgraph.cpp:2: the surface layer includes \"platform/window.h\" of the "
       "platform layer"},
      {"src/graphon/pcx.cpp", "#include \"dorov/model/world.h\"",
       "src/graphon/pcx.cpp:2: the pictures layer includes \"dorov/model/world.h\" of the "
       "model layer"},
      {"src/dorov/display/fieldmap.cpp", "#include \"dorov/program/session.h\"",
       "src/dorov/display/fieldmap.cpp:2: the display layer includes "
       "\"dorov/program/session.h\" of the program layer"},
      {"src/dorov/model/cell.cpp", "#include \"../program/session.h\"",
       "src/dorov/model/cell.cpp:2: the model layer includes \"../program/session.h\" of the "
       "program layer"},
      {"src/dorov/display/maps.cpp", "#include <SDL2/SDL.h>",
       "src/dorov/display/maps.cpp:2: the display layer includes <SDL2/SDL.h>; only the "
       "platform layer includes SDL"},
      {"src/dorov/program/session.cpp", "#include \"platform/private/window_rules.h\"",
       "src/dorov/program/session.cpp:2: \"platform/private/window_rules.h\" is a private "
       "header of another module"},
      {"src/tools/helper.cpp", "#include <string>", "src/tools/helper.cpp belongs to no layer"},
      {"bench/pictures_bench.cpp", "#include \"../tests/support/pcx_writer.h\"",
       "bench/pictures_bench.cpp:2: bench includes \"../tests/support/pcx_writer.h\" from "
       "tests/"},
  };
  Write("tests/support/pcx_writer.h", "#pragma once\n");
  for (const Planted& planted : cases) {
    SCOPED_TRACE(planted.file);
    Write(planted.file, std::string("// planted\n") + planted.line + "\n");
    const std::vector<std::string> problems = CheckTree(root_);
    // Comparing the whole list also proves that the planted file causes no second report.
    EXPECT_EQ(problems, std::vector<std::string>{planted.reported});
    // The next case must start from the clean tree. An emptied folder such as src/tools may stay,
    // since CheckSourceLayers looks at regular files.
    fs::remove(root_ / planted.file);
  }
}

}  // namespace

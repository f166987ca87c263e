// A test whose files live in a temporary directory of its own, removed when it ends, and the
// small map fixtures the program tests run on.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "files.h"
#include "pcx_writer.h"
#include "run_program.h"

namespace testsupport {

class ScratchDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTemporaryDirectory(std::string("dorov-") +
                                  ::testing::UnitTest::GetInstance()->current_test_suite()->name());
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  ProgramRun Run(const std::vector<std::string>& arguments) { return RunDorov(arguments, dir_); }

  // A map of 100 x 60 pixels: comm.pcx all in colour 40, land.pcx as given (100 x 60,
  // row-major), both in the cube palette, and the program's font beside them.
  void WriteSmallMaps(const std::vector<std::uint8_t>& land) {
    const auto palette = CubePalette();
    WritePcx((dir_ / "comm.pcx").string(), std::vector<std::uint8_t>(100 * 60, 40), 100, 60,
             palette);
    WritePcx((dir_ / "land.pcx").string(), land, 100, 60, palette);
    std::filesystem::copy_file(std::filesystem::path(DOROV_SOURCE_DIR) / "data" / "sserif10.fnt",
                               dir_ / "sserif10.fnt");
  }

  // The shipped scenario euro.ter with its pictures and the font.
  void CopyShippedScenario() {
    const std::filesystem::path data = std::filesystem::path(DOROV_SOURCE_DIR) / "data";
    for (const char* name : {"euro.ter", "eurocom.pcx", "euroland.pcx", "sserif10.fnt"})
      std::filesystem::copy_file(data / name, dir_ / name);
  }

  std::filesystem::path dir_;
};

}  // namespace testsupport

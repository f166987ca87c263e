// The cycle's file syncer: files put in place in the order given, on a thread of its own,
// and a failure that stops the rest, on a real file system.
#include "dorov/program/cycle.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/files.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Entries;
using testsupport::ReadAll;

class Syncer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "cycle_test.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
  }
  void TearDown() override { fs::remove_all(directory_); }
  // A replacement of `name` written with `bytes`, not yet synced or in place.
  std::unique_ptr<base::FileReplacement> Written(const std::string& name,
                                                 const std::string& bytes) {
    auto file = std::make_unique<base::FileReplacement>((directory_ / name).string());
    EXPECT_TRUE(file->Begin().ok());
    EXPECT_TRUE(file->Write(bytes).ok());
    return file;
  }
  fs::path directory_;
};

TEST_F(Syncer, PutsEveryFileInPlaceAndAFailureDropsTheRest) {
  {
    dorov::FileSyncer syncer;
    for (int k = 0; k < 20; ++k) syncer.Add(Written("s" + std::to_string(k) + ".bmp", "pixels"));
    ASSERT_TRUE(syncer.Finish().ok());
    EXPECT_EQ(Entries(directory_).size(), 20u);
    EXPECT_EQ(ReadAll(directory_ / "s7.bmp"), "pixels");
  }
  fs::remove_all(directory_);
  fs::create_directories(directory_ / "taken" / "inside");
  dorov::FileSyncer syncer;
  syncer.Add(Written("first.bmp", "1"));
  syncer.Add(Written("taken", "2"));  // a directory holds the name: the rename fails
  syncer.Add(Written("third.bmp", "3"));
  const base::Status failed = syncer.Finish();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.problem().message.rfind("Rename : " + (directory_ / "taken").string(), 0), 0u)
      << failed.problem().message;
  EXPECT_FALSE(syncer.Failure().ok());
  syncer.Add(Written("later.bmp", "4"));  // after the failure: dropped
  EXPECT_FALSE(syncer.Finish().ok());
  // The file before the failing one in place; none after it, and no temporary anywhere.
  EXPECT_EQ(Entries(directory_), (std::vector<std::string>{"first.bmp", "taken"}));
  EXPECT_EQ(ReadAll(directory_ / "first.bmp"), "1");
}

}  // namespace

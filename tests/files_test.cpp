// The files module: whole reads and atomic replacement, checked on a real file system.
#include "base/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/files.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Entries;
using testsupport::ReadAll;
using testsupport::WriteAll;

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "files_test.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
  }
  void TearDown() override { fs::remove_all(directory_); }
  std::string In(const std::string& name) const { return (directory_ / name).string(); }

  fs::path directory_;
};

TEST_F(Files, ReadWholeFileGivesEveryByteOrNamesTheFailure) {
  const std::string bytes = std::string("a\0b\r\n\x1A", 6) + std::string(200000, 'z');
  WriteAll(In("data.bin"), bytes);
  const base::Result<std::string> read = base::ReadWholeFile(In("data.bin"));
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, bytes);

  struct Case {
    std::string name, start;
  };
  fs::create_directory(directory_ / "sub");
  const Case cases[] = {
      {In("missing"), "Open : " + In("missing") + ". Dos Error Code 2 ("},
      {In("sub"), "Read : " + In("sub") + ". Dos Error Code 21 ("},
  };
  for (const Case& c : cases) {
    const base::Result<std::string> failed = base::ReadWholeFile(c.name);
    ASSERT_FALSE(failed.ok()) << c.name;
    EXPECT_EQ(failed.problem().status, 1);
    EXPECT_EQ(failed.problem().message.rfind(c.start, 0), 0u) << failed.problem().message;
  }
  const auto absent = base::ReadFileIfPresent(In("missing"));
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent->has_value());
  EXPECT_FALSE(base::ReadFileIfPresent(In("sub")).ok());
}

TEST_F(Files, ReadLineAtWalksTheLinesAcrossReadsAndNamesTheFailure) {
  // A line longer than one read, an empty line, CRs kept, a last line without its end.
  const std::vector<std::string> lines = {"first\r", std::string(9000, 'x'), "", "last"};
  WriteAll(In("table"), lines[0] + "\n" + lines[1] + "\n\n" + lines[3]);
  std::uint64_t offset = 0;
  for (const std::string& line : lines) {
    const base::Result<std::optional<std::string>> read = base::ReadLineAt(In("table"), offset);
    ASSERT_TRUE(read.ok()) << read.problem().message;
    ASSERT_TRUE(read->has_value());
    EXPECT_EQ(**read, line);
  }
  EXPECT_EQ(offset, fs::file_size(directory_ / "table"));
  const base::Result<std::optional<std::string>> end = base::ReadLineAt(In("table"), offset);
  ASSERT_TRUE(end.ok());
  EXPECT_FALSE(end->has_value());

  fs::create_directory(directory_ / "sub");
  for (const auto& [name, start] :
       {std::pair{In("missing"), "Open : " + In("missing") + ". Dos Error Code 2 ("},
        std::pair{In("sub"), "Read : " + In("sub") + ". Dos Error Code 21 ("}}) {
    std::uint64_t at = 0;
    const base::Result<std::optional<std::string>> failed = base::ReadLineAt(name, at);
    ASSERT_FALSE(failed.ok()) << name;
    EXPECT_EQ(failed.problem().message.rfind(start, 0), 0u) << failed.problem().message;
  }
}

TEST_F(Files, LineFileReadsTheFileItOpenedWithinItsLimit) {
  // Lines longer than the 64 KiB read, two ending right at a read's end, an empty one at
  // the start of a read, CRs kept, a last line without its end.
  const std::vector<std::string> lines = {std::string(3 * 65536 - 2, 'x') + "\r",
                                          std::string(65535, 'y'), "", std::string(70000, 'z'),
                                          "last"};
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  text.pop_back();
  WriteAll(In("table"), text);
  base::LineFile file;
  ASSERT_EQ(file.Open(In("table"), text.size()), base::FileState::Read);
  std::string line = "left over";
  ASSERT_TRUE(file.Next(line));
  EXPECT_EQ(line, lines[0]);
  // Another file takes the name: the lines still come from the one opened.
  ASSERT_TRUE(base::ReplaceFileAtomically(In("table"), "other\nlines\n").ok());
  for (std::size_t k = 1; k < lines.size(); ++k) {
    ASSERT_TRUE(file.Next(line)) << k;
    EXPECT_EQ(line, lines[k]) << k;
  }
  EXPECT_FALSE(file.Next(line));
  EXPECT_EQ(line, "");
  EXPECT_FALSE(file.Next(line));
  EXPECT_EQ(file.Outcome().state, base::FileState::Read);

  // Refused as a whole read refuses it, in the same words.
  fs::create_directory(directory_ / "sub");
  WriteAll(In("long"), "12345\n");
  for (const auto& [name, limit] :
       {std::pair{In("missing"), base::NoSizeLimit}, std::pair{In("sub"), base::NoSizeLimit},
        std::pair{std::string("/dev/null"), base::NoSizeLimit},
        std::pair{In("long"), std::uint64_t{5}}}) {
    const base::RegularFile whole = base::ReadRegularFile(name, limit);
    ASSERT_NE(whole.state, base::FileState::Read) << name;
    base::LineFile refused;
    EXPECT_EQ(refused.Open(name, limit), whole.state) << name;
    EXPECT_EQ(refused.Outcome().problem.message, whole.problem.message);
    EXPECT_FALSE(refused.Next(line)) << name;
  }
}

TEST_F(Files, ReplacementKeepsTheOldModeAndLeavesOnlyTheTarget) {
  const std::string target = In("table.out");
  const mode_t mask = ::umask(0027);
  ASSERT_TRUE(base::ReplaceFileAtomically(target, "first").ok());
  EXPECT_EQ(fs::status(target).permissions(), fs::perms(0640));  // 0666 less the umask
  ASSERT_EQ(::chmod(target.c_str(), 0604), 0);
  ASSERT_TRUE(base::ReplaceFileAtomically(target, "second").ok());
  ::umask(mask);
  EXPECT_EQ(ReadAll(target), "second");
  EXPECT_EQ(fs::status(target).permissions(), fs::perms(0604));
  EXPECT_EQ(Entries(directory_), std::vector<std::string>{"table.out"});
}

TEST_F(Files, FailedReplacementLeavesTheOldFileAndNoTemporary) {
  // A directory cannot be renamed over by a file: the rename fails after the write.
  fs::create_directory(directory_ / "taken");
  WriteAll(directory_ / "taken" / "inside", "kept");
  const base::Status renamed = base::ReplaceFileAtomically(In("taken"), "new");
  ASSERT_FALSE(renamed.ok());
  EXPECT_EQ(renamed.problem().message.rfind("Rename : " + In("taken") + ". Dos Error Code 21", 0),
            0u)
      << renamed.problem().message;
  EXPECT_EQ(ReadAll(directory_ / "taken" / "inside"), "kept");

  const std::string nowhere = In("missing/table.out");
  const base::Status created = base::ReplaceFileAtomically(nowhere, "new");
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.problem().message.rfind("Create : " + nowhere + ". Dos Error Code 2", 0), 0u)
      << created.problem().message;
  EXPECT_EQ(Entries(directory_), std::vector<std::string>{"taken"});
}

// Several files at once, synced or not: all replaced, none of the temporaries left; a
// failure at one leaves it and those after it as they were and takes every temporary away.
TEST_F(Files, FilesReplacedTogetherAreEachReplacedWholeOrNotAtAll) {
  using Replace = base::Status (*)(const std::vector<base::FileContents>&);
  for (const Replace replace :
       {Replace{base::ReplaceFilesAtomically}, Replace{base::ReplaceFilesUnsynced}}) {
    fs::remove_all(directory_);
    fs::create_directory(directory_);
    WriteAll(In("a.csv"), "old a");
    WriteAll(In("c.csv"), "old c");
    ASSERT_TRUE(
        replace({{In("a.csv"), "new a"}, {In("b.csv"), "new b"}, {In("c.csv"), "new c"}}).ok());
    EXPECT_EQ(ReadAll(In("a.csv")), "new a");
    EXPECT_EQ(ReadAll(In("b.csv")), "new b");
    EXPECT_EQ(ReadAll(In("c.csv")), "new c");
    EXPECT_EQ(Entries(directory_), (std::vector<std::string>{"a.csv", "b.csv", "c.csv"}));

    fs::create_directory(directory_ / "taken");
    const base::Status failed =
        replace({{In("a.csv"), "newer a"}, {In("taken"), "file"}, {In("c.csv"), "newer c"}});
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.problem().message.rfind("Rename : " + In("taken"), 0), 0u)
        << failed.problem().message;
    EXPECT_EQ(ReadAll(In("a.csv")), "newer a");
    EXPECT_EQ(ReadAll(In("c.csv")), "new c");
    EXPECT_EQ(Entries(directory_), (std::vector<std::string>{"a.csv", "b.csv", "c.csv", "taken"}));
  }
}

// Replacements committed together, in two directories, with one sync of their disk: each
// takes its place whole and keeps the mode of the file it replaces; a failure at one leaves
// it and those after it as they were, with no temporary left.
TEST_F(Files, ReplacementsCommittedTogetherAreEachWholeAndStopAtAFailure) {
  fs::create_directory(directory_ / "sub");
  WriteAll(In("a.bmp"), "old a");
  ASSERT_EQ(::chmod(In("a.bmp").c_str(), 0640), 0);
  const auto replacements = [&](const std::vector<std::pair<std::string, std::string>>& files) {
    std::vector<std::unique_ptr<base::FileReplacement>> made;
    for (const auto& [name, bytes] : files) {
      made.push_back(std::make_unique<base::FileReplacement>(In(name)));
      EXPECT_TRUE(made.back()->Begin().ok() && made.back()->Write(bytes).ok()) << name;
    }
    return made;
  };
  ASSERT_TRUE(base::CommitTogether(replacements({{"a.bmp", "new a"},
                                                 {"sub/b.bmp", std::string(300000, 'b')},
                                                 {"c.bmp", "new c"}}))
                  .ok());
  EXPECT_EQ(ReadAll(In("a.bmp")), "new a");
  EXPECT_EQ(ReadAll(In("sub/b.bmp")), std::string(300000, 'b'));
  EXPECT_EQ(ReadAll(In("c.bmp")), "new c");
  struct stat info {};
  ASSERT_EQ(::stat(In("a.bmp").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);

  fs::create_directory(directory_ / "taken");
  WriteAll(directory_ / "taken" / "inside", "kept");
  {
    const base::Status failed = base::CommitTogether(
        replacements({{"a.bmp", "newer a"}, {"taken", "file"}, {"sub/b.bmp", "newer b"}}));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.problem().message.rfind("Rename : " + In("taken"), 0), 0u)
        << failed.problem().message;
  }
  EXPECT_EQ(ReadAll(In("a.bmp")), "newer a");
  EXPECT_EQ(ReadAll(In("sub/b.bmp")), std::string(300000, 'b'));
  EXPECT_EQ(Entries(directory_), (std::vector<std::string>{"a.bmp", "c.bmp", "sub", "taken"}));
  EXPECT_EQ(Entries(directory_ / "sub"), std::vector<std::string>{"b.bmp"});
  EXPECT_EQ(ReadAll(directory_ / "taken" / "inside"), "kept");
}

// A staged directory shows under its name only once committed, whole; one not committed
// leaves nothing behind; a name already taken refuses the commit and keeps what is there.
TEST_F(Files, AStagedDirectoryShowsWholeOnlyWhenCommitted) {
  {
    base::DirectoryStaging staging(In("exp"));
    ASSERT_TRUE(staging.Begin().ok());
    ASSERT_TRUE(staging.Add("a.csv", "alpha").ok());
    ASSERT_TRUE(staging.Add("b.csv", std::string(100000, 'b')).ok());
    ASSERT_TRUE(staging.Sync().ok());
    // Hidden until then: a reader listing "exp..." names finds nothing.
    const std::vector<std::string> before = Entries(directory_);
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(before[0].rfind(".exp.", 0), 0u) << before[0];
    EXPECT_FALSE(fs::exists(directory_ / "exp"));
    ASSERT_TRUE(staging.Commit().ok());
  }
  EXPECT_EQ(Entries(directory_), std::vector<std::string>{"exp"});
  EXPECT_EQ(Entries(directory_ / "exp"), (std::vector<std::string>{"a.csv", "b.csv"}));
  EXPECT_EQ(ReadAll(In("exp/a.csv")), "alpha");
  EXPECT_EQ(ReadAll(In("exp/b.csv")), std::string(100000, 'b'));
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat info {};
  ASSERT_EQ(::stat(In("exp/a.csv").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);

  {  // dropped before the commit, files still open, already synced or closed unsynced
    base::DirectoryStaging open(In("other")), synced(In("third")), closed(In("fourth"));
    ASSERT_TRUE(open.Begin().ok() && synced.Begin().ok() && closed.Begin().ok());
    ASSERT_TRUE(open.Add("x", "x").ok() && synced.Add("y", "y").ok() && synced.Sync().ok());
    ASSERT_TRUE(closed.Add("z", "z").ok() && closed.Close().ok());
  }
  EXPECT_EQ(Entries(directory_), std::vector<std::string>{"exp"});

  {  // closed unsynced, for a later sync of the whole disk: shown the same way
    base::DirectoryStaging closed(In("unsynced"));
    ASSERT_TRUE(closed.Begin().ok());
    ASSERT_TRUE(closed.Add("a.csv", "alpha").ok() && closed.Add("b.csv", "beta").ok());
    ASSERT_TRUE(closed.Close().ok());
    ASSERT_TRUE(closed.Commit().ok());
    ASSERT_TRUE(base::SyncFileSystem(In("unsynced")).ok());
  }
  EXPECT_EQ(Entries(directory_ / "unsynced"), (std::vector<std::string>{"a.csv", "b.csv"}));
  EXPECT_EQ(ReadAll(In("unsynced/b.csv")), "beta");
  fs::remove_all(directory_ / "unsynced");
  const base::Status nowhere = base::SyncFileSystem(In("missing"));
  ASSERT_FALSE(nowhere.ok());
  EXPECT_EQ(nowhere.problem().message.rfind("Open : " + In("missing"), 0), 0u);

  base::DirectoryStaging taken(In("exp"));
  ASSERT_TRUE(taken.Begin().ok());
  ASSERT_TRUE(taken.Add("a.csv", "other").ok());
  ASSERT_TRUE(taken.Sync().ok());
  const base::Status refused = taken.Commit();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.problem().message.rfind("Rename : " + In("exp"), 0), 0u)
      << refused.problem().message;
  taken.Discard();
  EXPECT_EQ(Entries(directory_), std::vector<std::string>{"exp"});
  EXPECT_EQ(ReadAll(In("exp/a.csv")), "alpha");
}

TEST_F(Files, RoomOnSaysWhatTheFileSystemHasLeft) {
  const std::optional<base::DiskRoom> room = base::RoomOn(directory_.string());
  ASSERT_TRUE(room.has_value());
  EXPECT_GT(room->bytes, 0u);
  EXPECT_GT(room->files, 0u);
  EXPECT_FALSE(base::RoomOn(In("missing/below")).has_value());
}

}  // namespace

// The journal against real files in a folder of the test's own: every
// record on the disk before its answer, routers answering at once sharing
// flushes, a record that cannot be written holding back that answer and
// every later one, and the files of an unfinished run moved aside, never
// over another.
#include "fleet/fleet_journal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

class FleetJournalTest : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("fleet_journal_test." + std::to_string(std::random_device()()));
    ASSERT_TRUE(fs::create_directory(folder_));
    std::string text;
    for (int i = 1; i <= 6; ++i) {
      text += "/user:a /pw:p" + std::to_string(i) + " /ip:10.0.0." + std::to_string(i) + "\n";
      if (i == 3) text += "---\n";
    }
    std::string error;
    ASSERT_TRUE(ReadFleetList("east.txt", text, &routers_, &error)) << error;
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string Path(const char* name) const { return (folder_ / name).string(); }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  RouterResult RowFor(size_t index) const {
    RouterResult row;
    row.line = routers_[index].line;
    row.address = routers_[index].address;
    row.port = "22";
    row.user = "a";
    return row;
  }

  fs::path folder_;
  std::vector<FleetRouter> routers_;
};

TEST_F(FleetJournalTest, EachRecordIsOnTheDiskBeforeItsAnswer) {
  FleetReport report;
  std::string error;
  ASSERT_TRUE(report.Open(Path("r.csv"), false, &error)) << error;
  FleetJournal journal(Path("retry.txt"), "east.txt", &routers_, &report);
  ASSERT_TRUE(journal.Begin(&error)) << error;
  std::vector<FleetRouter> listed;
  ASSERT_TRUE(ReadFleetList("retry.txt", Read(Path("retry.txt")), &listed, &error)) << error;
  EXPECT_EQ(listed.size(), 6u);
  EXPECT_TRUE(RetryUnderWay(Read(Path("retry.txt"))));

  // Line by line: the answered one is gone from the list, its row is in
  // the report, the groups of the rest are kept.
  ASSERT_TRUE(journal.BeforeAnswer(RowFor(0), &error)) << error;
  listed.clear();
  ASSERT_TRUE(ReadFleetList("retry.txt", Read(Path("retry.txt")), &listed, &error)) << error;
  ASSERT_EQ(listed.size(), 5u);
  EXPECT_EQ(listed[0].address, "10.0.0.2");
  EXPECT_EQ(listed[2].group, listed[0].group + 1);
  EXPECT_NE(Read(Path("r.csv")).find(",10.0.0.1,22,a,,answer being sent,"), std::string::npos);

  // The rest at once, from threads of their own.
  std::vector<std::thread> threads;
  std::vector<char> let(routers_.size(), 0);
  for (size_t i = 1; i < routers_.size(); ++i) {
    threads.emplace_back([&, i] {
      std::string reason;
      let[i] = journal.BeforeAnswer(RowFor(i), &reason);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t i = 1; i < routers_.size(); ++i) EXPECT_TRUE(let[i]) << i;
  const std::string list = Read(Path("retry.txt"));
  EXPECT_EQ(list.find("/pw:"), std::string::npos) << list;
  const std::string rows = Read(Path("r.csv"));
  size_t records = 0;
  for (size_t at = rows.find("answer being sent"); at != std::string::npos;
       at = rows.find("answer being sent", at + 1)) {
    ++records;
  }
  EXPECT_EQ(records, 6u) << rows;
  EXPECT_TRUE(journal.failure().empty());

  // The end: no longer under way.
  ASSERT_TRUE(journal.End({}, &error)) << error;
  EXPECT_FALSE(RetryUnderWay(Read(Path("retry.txt"))));
}

TEST_F(FleetJournalTest, ARecordThatCannotBeWrittenHoldsBackEveryLaterAnswer) {
  const fs::path inner = folder_ / "gone";
  fs::create_directory(inner);
  const std::string path = (inner / "retry.txt").string();
  FleetJournal journal(path, "east.txt", &routers_, nullptr);
  std::string error;
  ASSERT_TRUE(journal.Begin(&error)) << error;
  ASSERT_TRUE(journal.BeforeAnswer(RowFor(0), &error)) << error;
  // Its folder taken away, no new list can be put in place.
  fs::remove_all(inner);
  std::string reason;
  EXPECT_FALSE(journal.BeforeAnswer(RowFor(1), &reason));
  EXPECT_EQ(reason.rfind("its record could not be written (the retry list " + path + ": ", 0), 0u)
      << reason;
  EXPECT_FALSE(journal.failure().empty());
  // Even once the folder is back, nothing more is answered in this run.
  fs::create_directory(inner);
  reason.clear();
  EXPECT_FALSE(journal.BeforeAnswer(RowFor(2), &reason));
  EXPECT_FALSE(reason.empty());
}

TEST_F(FleetJournalTest, UnfinishedFilesAreMovedAsideNeverOverAnother) {
  const std::string path = Path("r.csv");
  std::vector<std::string> moved;
  for (const char* text : {"first", "second", "third"}) {
    std::ofstream(path, std::ios::binary) << text;
    std::string to;
    std::string error;
    ASSERT_TRUE(MoveFleetFileAside(path, &to, &error)) << error;
    moved.push_back(to);
    EXPECT_FALSE(fs::exists(path));
  }
  EXPECT_EQ(moved, (std::vector<std::string>{path + ".unfinished", path + ".unfinished-2",
                                             path + ".unfinished-3"}));
  EXPECT_EQ(Read(path + ".unfinished"), "first");
  EXPECT_EQ(Read(path + ".unfinished-3"), "third");

  // The parts read to tell an unfinished run.
  std::ofstream(path, std::ios::binary) << "head-and-tail";
  std::string part;
  ASSERT_TRUE(ReadFleetFilePart(path, false, 4, &part));
  EXPECT_EQ(part, "head");
  ASSERT_TRUE(ReadFleetFilePart(path, true, 4, &part));
  EXPECT_EQ(part, "tail");
  EXPECT_FALSE(ReadFleetFilePart(Path("none"), false, 4, &part));
  EXPECT_FALSE(ReadFleetFilePart(folder_.string(), false, 4, &part));
  // A link is never read through (the report refuses one), where links can
  // be made (Wine cannot make them).
  std::error_code linkError;
  fs::create_symlink(path, Path("link.csv"), linkError);
  if (!linkError) EXPECT_FALSE(ReadFleetFilePart(Path("link.csv"), true, 4, &part));
}

}  // namespace

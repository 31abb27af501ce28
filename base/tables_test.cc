// The exit statuses and the program's options: the README's and the manual
// page's tables list exactly the statuses the program has, the usage line
// names each, and a secret is found and starred in any case.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "base/exit_status.h"
#include "base/program_options.h"

namespace {

// Reads a file below SWK_SOURCE_DIR; a file that cannot be opened gives an empty text, so its
// status set comes out empty and the comparison fails.
std::string ReadSource(const std::string& name) {
  std::ifstream file(std::string(SWK_SOURCE_DIR) + "/" + name);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// With rowsToo the row-only status is included: the documents list every status, while the usage
// line lists only the program's.
std::set<int> ProgramStatuses(bool rowsToo) {
  std::set<int> statuses;
  for (const ExitStatusRow& row : ExitStatuses()) {
    if (rowsToo || row.scope == StatusScope::kProgram) statuses.insert(row.status);
  }
  return statuses;
}

// The statuses of the README's table: the numbers of the first cell of each
// row under "### Exit status", signals (128 + N) left out.
std::set<int> ReadmeStatuses() {
  // Any "### " heading opens or closes the section, and only lines starting with "| " are read.
  // The first cell runs from column 2 to the first " |". It is split on commas and atoi reads each
  // piece.
  std::istringstream text(ReadSource("README.md"));
  std::set<int> statuses;
  bool inSection = false;
  for (std::string line; std::getline(text, line);) {
    if (line.rfind("### ", 0) == 0) inSection = line == "### Exit status";
    if (!inSection || line.rfind("| ", 0) != 0) continue;
    std::istringstream cell(line.substr(2, line.find(" |", 1) - 2));
    for (std::string number; std::getline(cell, number, ',');) {
      const int status = std::atoi(number.c_str());
      // A zero counts only when the piece is exactly "0", so a heading cell reading as 0 is
      // dropped. "128+N" reads as 128 and is dropped as a signal; 255 stays.
      if ((status > 0 || number == "0") && (status < kExitSignalBase || status == 255)) {
        statuses.insert(status);
      }
    }
  }
  return statuses;
}

// The manual page's: each ".B N" that heads an entry under EXIT STATUS.
std::set<int> ManPageStatuses() {
  std::istringstream text(ReadSource("doc/swKicker.1"));
  std::set<int> statuses;
  bool inSection = false;
  bool entry = false;
  for (std::string line; std::getline(text, line);) {
    if (line.rfind(".SH ", 0) == 0) inSection = line == ".SH EXIT STATUS";
    // entry still holds whether the previous line was ".TP", so only the line heading an entry is
    // read.
    if (inSection && entry && line.rfind(".B ", 0) == 0) {
      std::istringstream cell(line.substr(3));
      for (std::string number; std::getline(cell, number, ',');) {
        const int status = std::atoi(number.c_str());
        if (status < kExitSignalBase || status == 255) statuses.insert(status);
      }
    }
    // Set after the check, so it applies to the next line.
    entry = line == ".TP";
  }
  return statuses;
}

// Both documents must list the full set, the row-only status included.
TEST(ExitStatusTable, TheReadmeAndTheManualPageListEveryStatus) {
  EXPECT_EQ(ReadmeStatuses(), ProgramStatuses(true));
  EXPECT_EQ(ManPageStatuses(), ProgramStatuses(true));
}

TEST(ExitStatusTable, TheUsageLineNamesEveryStatusOfTheProgram) {
  const std::string line = ExitStatusSummary();
  for (const ExitStatusRow& row : ExitStatuses()) {
    const std::string named = " " + std::to_string(row.status) + " " + std::string(row.words);
    // Present exactly for the program's statuses; 255's words are found in the fixed tail.
    EXPECT_EQ(line.find(named) != std::string::npos, row.scope == StatusScope::kProgram)
        << named << " in " << line;
  }
  EXPECT_NE(line.find("128+N stopped by signal N"), std::string::npos) << line;
}

TEST(ProgramOptionTable, EachPrefixAndPositionOnce) {
  std::set<std::string_view> prefixes;
  std::set<int> positions;
  for (const ProgramOption& option : ProgramOptions()) {
    EXPECT_TRUE(prefixes.insert(option.prefix).second) << option.prefix;
    EXPECT_EQ(option.prefix.front(), '/');
    EXPECT_EQ(option.prefix.back(), ':');
    // An uppercase letter would never match, because StartsWithAnyCase lowers only the text.
    for (char c : option.prefix) EXPECT_FALSE(c >= 'A' && c <= 'Z') << option.prefix;
    if (option.position != 0) {
      EXPECT_TRUE(positions.insert(option.position).second);
    }
    // OptionOf must return this very row, which fails if an id has two rows.
    EXPECT_EQ(&OptionOf(option.id), &option);
  }
  // The positions must be exactly 1 to 6.
  EXPECT_EQ(positions, (std::set<int>{1, 2, 3, 4, 5, 6}));
}

// Stars match the value's length, a secret is found after another option, an empty value stays
// empty, and "a/pw" lacks the colon.
TEST(ProgramOptionTable, SecretsAreFoundAndStarredInAnyCase) {
  const struct {
    const char* text;
    const char* shown;
  } rows[] = {
      {"/pw:hunter2", "/pw:*******"},
      {"/PW:hunter2", "/PW:*******"},
      {"/user:/Pw:x y", "/user:/Pw:***"},
      {"admin", "admin"},
      {"/user:admin", "/user:admin"},
      {"/pw:", "/pw:"},
      {"a/pw", "a/pw"},
  };
  for (const auto& row : rows) EXPECT_EQ(StarSecret(row.text), row.shown) << row.text;
  EXPECT_EQ(FindOptionAnyCase("/PW:x")->id, OptionId::kPassword);
  // FindOption is case exact, and a prefix must begin at the text's start.
  EXPECT_EQ(FindOption("/PW:x"), nullptr);
  EXPECT_EQ(FindOption("/report:x")->id, OptionId::kReport);
  EXPECT_EQ(FindOption("report:x"), nullptr);
}

}  // namespace

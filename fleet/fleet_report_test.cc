// The fleet's report records: CSV quoting, the header and rows with and
// without the waited columns, and cells a spreadsheet would take for a
// formula.
#include "fleet/fleet_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

TEST(FleetReportTest, CsvQuotingAndRows) {
  EXPECT_EQ(CsvField("plain"), "plain");
  EXPECT_EQ(CsvField("a,b"), "\"a,b\"");
  EXPECT_EQ(CsvField("say \"y\""), "\"say \"\"y\"\"\"");
  EXPECT_EQ(CsvField("two\nlines"), "\"two\nlines\"");

  const RouterResult failed = {.line = 7,
                               .address = "10.0.0.9",
                               .port = "22",
                               .user = "ad,min",
                               .status = 4,
                               .reason = "timed out",
                               .seconds = 45.04};
  EXPECT_EQ(ReportHeader(false),
            "line,address,port,user,exit status,outcome,reason,seconds,name as given,"
            "added host key,added to,question\r\n");
  EXPECT_EQ(ReportRow(failed, false),
            "7,10.0.0.9,22,\"ad,min\",4,failed,timed out,45.0,,,,\r\n");
  RouterResult back = failed;
  back.status = 0;
  back.reason = "";
  back.downSeconds = 3;
  back.backSeconds = 61.5;
  EXPECT_EQ(ReportRow(back, true),
            "7,10.0.0.9,22,\"ad,min\",0,rebooted,,45.0,3.0,61.5,,,,\r\n");
  EXPECT_EQ(ReportRow(failed, true),
            "7,10.0.0.9,22,\"ad,min\",4,failed,timed out,45.0,,,,,,\r\n");
  // Where an alias went, and the key its first contact recorded.
  RouterResult alias = back;
  alias.address = "127.0.0.1";
  alias.port = "2201";
  alias.givenName = "myrouter";
  alias.addedKey = "ED25519 SHA256:abc";
  alias.addedTo = "/root/.ssh/known_hosts";
  EXPECT_EQ(ReportRow(alias, false),
            "7,127.0.0.1,2201,\"ad,min\",0,rebooted,,45.0,myrouter,ED25519 SHA256:abc,"
            "/root/.ssh/known_hosts,\r\n");
  // The question answered, as asked, for the audit; a preflight's router is
  // ready, not rebooted.
  RouterResult asked = back;
  asked.question = "Reboot, really? [y/N]: ";
  EXPECT_EQ(ReportRow(asked, false),
            "7,10.0.0.9,22,\"ad,min\",0,rebooted,,45.0,,,,\"Reboot, really? [y/N]: \"\r\n");
  RouterResult ready = failed;
  ready.preflight = true;
  ready.status = 0;
  ready.reason = "";
  EXPECT_EQ(OutcomeOf(ready), "ready");
  ready.status = 6;
  EXPECT_EQ(OutcomeOf(ready), "failed");
}

// A router's question is its own text: a control character in it, which a
// terminal showing the report would obey, is shown as ?; a formula is
// neutralised as in any cell.
TEST(FleetReportTest, QuestionCellShowsNoControlCharacters) {
  const struct {
    std::string question;
    std::string cell;
  } kCases[] = {
      {"Reboot now? [y/N]: ", "Reboot now? [y/N]: "},
      {"Reboot\x1b" "[2J now?\x07", "Reboot?[2J now??"},
      {"caf\xc3\xa9 \xc2\x9b" "31m?", "caf\xc3\xa9 ?31m?"},
      // A raw 0x9B, no UTF-8 at all, is a control sequence's start to an
      // 8-bit terminal; a lone 0xE9 is a letter there.
      {"a\x9b" "2J b\xe9", "a?2J b\xe9"},
      {"\xe2\x82\xac \xf0\x9f\x98\x80", "\xe2\x82\xac \xf0\x9f\x98\x80"},
      {"=cmd|' /C calc'!A0", "'=cmd|' /C calc'!A0"},
      {"", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.question);
    EXPECT_EQ(QuestionCell(c.question), c.cell);
  }
}

// A cell a spreadsheet would take for a formula is text with a leading '.
TEST(FleetReportTest, FormulaCellsAreNeutralised) {
  struct Case {
    std::string text;
    std::string cell;
  };
  const Case cases[] = {
      {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
      {"+1", "'+1"},
      {"-2+3", "'-2+3"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tadmin", "'\tadmin"},
      {"\radmin", "\"'\radmin\""},
      {"=a,b", "\"'=a,b\""},
      {"admin=1", "admin=1"},
      {"a-b", "a-b"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ReportCell(c.text), c.cell);
  }
  const RouterResult result = {.line = 3,
                               .address = "10.0.0.9",
                               .port = "22",
                               .user = "=cmd",
                               .status = 7,
                               .reason = "-the router ended"};
  EXPECT_EQ(ReportRow(result, false),
            "3,10.0.0.9,22,'=cmd,7,failed,'-the router ended,0.0,,,,\r\n");
}

// A reason quotes the router's own output; its control bytes reached the
// report raw (ESC[2J, a lone 0x9B) although the terminal shows them as ?.
TEST(FleetReportTest, ReasonCellShowsNoControlCharacters) {
  const RouterResult result = {.line = 4,
                               .address = "10.0.0.8",
                               .port = "22",
                               .user = "admin",
                               .status = 8,
                               .reason = "=the router said: \x1b[2J\x9b" "31mgone\r"};
  EXPECT_EQ(ReportRow(result, false),
            "4,10.0.0.8,22,admin,8,failed,'=the router said: ?[2J?31mgone?,0.0,,,,\r\n");
}

// A .jsonl report: one object per router with the CSV's fields; every line
// valid JSON whatever the router said.
TEST(FleetReportTest, JsonLinesHoldTheCsvFields) {
  EXPECT_TRUE(IsJsonLinesPath("/var/lib/swkicker/report.jsonl"));
  EXPECT_TRUE(IsJsonLinesPath("R.JSONL"));
  EXPECT_FALSE(IsJsonLinesPath("report.csv"));
  EXPECT_FALSE(IsJsonLinesPath("report.jsonl.csv"));
  EXPECT_FALSE(IsJsonLinesPath("jsonl"));

  RouterResult back = {.line = 7, .address = "10.0.0.9", .port = "22", .user = "ad,\"min\"",
                       .status = 0, .seconds = 45.04};
  back.downSeconds = 3;
  const struct {
    const char* name;
    RouterResult result;
    bool waited;
    std::string line;
  } kRows[] = {
      {"rebooted, waited, back not seen", back, true,
       R"({"line":7,"address":"10.0.0.9","port":22,"user":"ad,\"min\"","exit_status":0,)"
       R"("outcome":"rebooted","reason":"","seconds":45.0,"down_seconds":3.0,)"
       R"("back_seconds":null,"name_as_given":"","added_host_key":"","added_to":"",)"
       R"("question":""})"
       "\n"},
      // A router's words carry control characters: the question's and the
      // reason's become "?" as in the CSV; a stray byte that is not UTF-8 is
      // "?", so jq reads every line.
      {"control characters and bytes that are not UTF-8",
       {.line = 3, .address = "r\\1", .port = "x", .user = "u", .question = "Re\x1b[2Jboot?\r",
        .status = 8, .reason = "failure: \"no\"\n\xff", .seconds = 1},
       false,
       R"({"line":3,"address":"r\\1","port":"x","user":"u","exit_status":8,)"
       R"("outcome":"failed","reason":"failure: \"no\"??","seconds":1.0,)"
       R"("name_as_given":"","added_host_key":"","added_to":"","question":"Re?[2Jboot??"})"
       "\n"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ReportJsonLine(row.result, row.waited), row.line);
  }
}

// The state row written before an answer, and the closing row: a report
// without the latter was cut short.
TEST(FleetReportTest, StateAndClosingRows) {
  RouterResult state;
  state.line = 3;
  state.address = "10.0.0.3";
  state.port = "22";
  state.user = "admin";
  state.answering = true;
  state.question = "Reboot? [y/N]: ";
  EXPECT_EQ(ReportRow(state, false),
            "3,10.0.0.3,22,admin,,answer being sent,,0.0,,,,Reboot? [y/N]: \r\n");
  EXPECT_NE(ReportJsonLine(state, false).find("\"exit_status\":null,\"outcome\":\"answer being sent\""),
            std::string::npos);
  const RunEnding ended{10, false, "9 rebooted, 1 failed in 0:12", 12.25};
  EXPECT_EQ(ReportClosingRow(ended, false),
            "end,,,,10,run finished,\"9 rebooted, 1 failed in 0:12\",12.2,,,,\r\n");
  EXPECT_EQ(ReportClosingRow(RunEnding{14, true, "halted", 1}, true),
            "end,,,,14,run stopped,halted,1.0,,,,,,\r\n");
  EXPECT_EQ(ReportClosingJsonLine(ended),
            "{\"line\":\"end\",\"exit_status\":10,\"outcome\":\"run finished\",\"reason\":\"9 "
            "rebooted, 1 failed in 0:12\",\"seconds\":12.2}\n");
  // The closing row has as many fields as the header.
  for (bool waited : {false, true}) {
    const std::string header = ReportHeader(waited);
    const std::string row = ReportClosingRow(RunEnding{0, false, "x", 0}, waited);
    EXPECT_EQ(std::count(header.begin(), header.end(), ','),
              std::count(row.begin(), row.end(), ','));
  }
}

TEST(FleetReportTest, ClosedReportsAreToldFromOnesCutShort) {
  const std::string row = "1,10.0.0.1,22,admin,0,rebooted,,0.1,,,,\r\n";
  const std::string end = "end,,,,0,run finished,x,0.1,,,,\r\n";
  const struct {
    std::string tail;
    bool closed;
  } cases[] = {
      {"", true},                           // nothing to lose
      {ReportHeader(false), true},          // ended before any router
      {ReportHeader(false) + row, false},   // cut short
      {ReportHeader(false) + row + end, true},
      {row + end + "\r\n", true},
      {"{\"line\":1,\"outcome\":\"rebooted\"}\n", false},
      {"{\"line\":1}\n{\"line\":\"end\",\"exit_status\":0}\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    EXPECT_EQ(ReportClosed(c.tail), c.closed);
  }
}

}  // namespace

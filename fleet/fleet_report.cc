/*
 * Turns router results into CSV report records and writes them through the platform's report-file
 * calls, under one mutex shared by the showing thread and the workers. A router's own words pass
 * ShownText, then every text cell passes ReportCell to defuse formulas, then CsvField to quote.
 * ReportRow and ReportClosingRow lay out the same columns as ReportHeader. FleetReport writes
 * nothing until Open succeeds; Close tallies what went missing.
 */
#include "fleet/fleet_report.h"

#include <cstdio>

std::string SecondsText(double seconds) {
  char text[32];
  // Clamped, so -2.37 gives "0.0" while 12.34 gives "12.3".
  std::snprintf(text, sizeof text, "%.1f", seconds < 0 ? 0.0 : seconds);
  return text;
}

std::string CsvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    return std::string(text);
  }
  std::string quoted = "\"";
  // Each quote is doubled inside the surrounding quotes: a"b becomes "a""b".
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string ReportCell(std::string_view text) {
  // -1 becomes '-1. The quote is added before CsvField, so =a,b comes out as "'=a,b".
  if (!text.empty() && std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos) {
    std::string cell(1, '\'');
    cell += text;
    return CsvField(cell);
  }
  return CsvField(text);
}

std::string ReportHeader(bool waited) {
  std::string header =
      "line,address,port,user,exit status,outcome,reason,seconds";
  if (waited) header += ",down seconds,back seconds";
  return header + ",name as given,added host key,added to,question\r\n";
}

// Order matters: a state row is "answer being sent" whatever its status, and a not-asked row is
// named before the plain nonzero test could call it failed.
std::string_view OutcomeOf(const RouterResult& result) {
  if (result.answering) return "answer being sent";
  if (result.status == kExitHalted) return "not started";
  if (result.status == kExitNotConfirmed) return "not confirmed";
  if (result.notAsked) return "not asked";
  if (result.status != 0) return "failed";
  return result.preflight ? "ready" : "rebooted";
}

namespace {

// The length of the UTF-8 sequence at text[i]; 0 when there is none.
size_t Utf8Length(std::string_view text, size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  // Leads 0xC0 and 0xC1 (overlong two-byte forms) and 0xF5 upward give 0; 0xE0-0xEF give 3 and
  // 0xF0-0xF4 give 4.
  const size_t length = lead >= 0xF0 && lead < 0xF5   ? 4
                        : lead >= 0xE0                ? (lead < 0xF0 ? 3 : 0)
                        : lead >= 0xC2 && lead < 0xE0 ? 2
                                                      : 0;
  // A sequence cut off by the end of text, or with a later byte that is not a 10xxxxxx
  // continuation, counts as none.
  if (length == 0 || i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
  }
  return length;
}

}  // namespace

std::string ShownText(std::string_view text) {
  std::string shown;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) {
      shown += '?';
      continue;
    }
    if (byte < 0x80) {
      shown += text[i];
      continue;
    }
    const size_t length = Utf8Length(text, i);
    if (length == 0) {
      // A lone byte: one of 0x80-0x9F is a control to a terminal with an
      // 8-bit character set (0x9B starts a sequence there).
      shown += byte < 0xA0 ? '?' : text[i];
    } else if (byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      shown += '?';  // a C1 control in UTF-8
      i += length - 1;
    } else {
      shown.append(text.substr(i, length));
      i += length - 1;
    }
  }
  return shown;
}

std::string QuestionCell(std::string_view question) { return ReportCell(ShownText(question)); }

// A state row's status cell stays empty because its status is not known yet. The reason goes
// through QuestionCell since it may quote what the router sent.
std::string ReportRow(const RouterResult& result, bool waited) {
  std::string row = std::to_string(result.line) + "," +
                    ReportCell(result.address) + "," + ReportCell(result.port) +
                    "," + ReportCell(result.user) + "," +
                    (result.answering ? std::string() : std::to_string(result.status)) + "," +
                    std::string(OutcomeOf(result)) + "," +
                    QuestionCell(result.reason) + "," + SecondsText(result.seconds);
  if (waited) {
    row += ",";
    if (result.downSeconds >= 0) row += SecondsText(result.downSeconds);
    row += ",";
    if (result.backSeconds >= 0) row += SecondsText(result.backSeconds);
  }
  for (const std::string* cell : {&result.givenName, &result.addedKey, &result.addedTo}) {
    row.append(",").append(ReportCell(*cell));
  }
  return row + "," + QuestionCell(result.question) + "\r\n";
}

// Fills ReportHeader's columns: four fields before the status, the summary in the reason column,
// two empty waited fields when asked, and four empty trailing ones.
std::string ReportClosingRow(const RunEnding& ending, bool waited) {
  std::string row = "end,,,," + std::to_string(ending.status) + "," +
                    (ending.stopped ? "run stopped," : "run finished,") +
                    ReportCell(ending.summary) + "," + SecondsText(ending.seconds);
  if (waited) row += ",,";
  return row + ",,,,\r\n";
}

bool ReportClosed(std::string_view tail) {
  while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r')) tail.remove_suffix(1);
  if (tail.empty()) return true;
  const size_t start = tail.find_last_of('\n');
  // The header alone: the run ended before any router, nothing to lose.
  if (start == std::string_view::npos && tail.substr(0, 5) == "line,") return true;
  const std::string_view last = start == std::string_view::npos ? tail : tail.substr(start + 1);
  return last.substr(0, 4) == "end," || last.substr(0, 13) == "{\"line\":\"end\"";
}

FleetReport::~FleetReport() {
  std::string ignored;
  // Any close error is dropped here; only Close counts one.
  if (open_) CloseFleetReport(&file_, &ignored);
}

bool FleetReport::Open(const std::string& path, bool waited, std::string* error) {
  waited_ = waited;
  jsonLines_ = IsJsonLinesPath(path);
  if (!OpenFleetReport(path, &file_, error)) return false;
  // Marked open before the header is written, so the destructor still closes the file when the
  // header fails.
  open_ = true;
  if (!jsonLines_ && !WriteFleetReport(&file_, ReportHeader(waited), error)) {
    *error = path + ": cannot be written (" + *error + ")";
    return false;
  }
  return true;
}

void FleetReport::Add(const RouterResult& result) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open_) return;
  std::string error;
  if (WriteFleetReport(&file_, jsonLines_ ? ReportJsonLine(result, waited_)
                                          : ReportRow(result, waited_), &error)) {
    ++written_;
  } else {
    ++missing_;
    if (error_.empty()) error_ = error;
  }
}

bool FleetReport::Record(const std::vector<RouterResult>& rows, std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open_) return true;
  for (const RouterResult& row : rows) {
    // Stops at the first row that fails. The rest stay unwritten and are counted in neither
    // written_ nor missing_. The sync runs only once every row is in.
    if (!WriteFleetReport(&file_, jsonLines_ ? ReportJsonLine(row, waited_)
                                             : ReportRow(row, waited_), error)) {
      return false;
    }
  }
  return SyncFleetReport(&file_, error);
}

void FleetReport::End(const RunEnding& ending) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open_) return;
  std::string error;
  if (!WriteFleetReport(&file_, jsonLines_ ? ReportClosingJsonLine(ending)
                                           : ReportClosingRow(ending, waited_), &error)) {
    ++missing_;
    if (error_.empty()) error_ = error;
  }
}

bool FleetReport::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open_) return true;
  open_ = false;
  std::string error;
  if (!CloseFleetReport(&file_, &error)) {
    if (error_.empty()) error_ = error;
    // Nothing tells which rows were lost: none counts as whole.
    missing_ += written_;
    written_ = 0;
  }
  // Counts rows lost in Add and a closing row lost in End alike.
  return missing_ == 0;
}

#ifndef FLEET_FLEET_REPORT_H_
#define FLEET_FLEET_REPORT_H_

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>
#include <string_view>

#include "base/exit_status.h"

// The fleet run's report: a CSV record for each router, written to its file
// as each router finishes. The platform opens, writes and closes the file
// (fleet_file_posix.cc, fleet_file_win32.cc); the records are pure.

/// One field of a CSV record, quoted as RFC 4180 asks when it holds a comma,
/// a quote, CR or LF.
std::string CsvField(std::string_view text);

/// A text cell of the report: one a spreadsheet would take for a formula
/// (starting with =, +, -, @, TAB or CR) gets a leading ', then CsvField.
std::string ReportCell(std::string_view text);

/// The report's header record, with the waited columns when asked.
std::string ReportHeader(bool waited);

struct RouterResult {
  int line = 0;
  // Where the session went, as used after the SSH configuration (as given
  // when it got nowhere); the list's /ip: value when it differs.
  std::string address;
  std::string port;
  std::string user;
  std::string givenName;
  // A first contact's key recorded in known_hosts: "ED25519 SHA256:..." and
  // the file; empty when none was.
  std::string addedKey;
  std::string addedTo;
  // A first contact's key that could not be recorded: what and why.
  std::string keyNotRecorded;
  // The question the router asked, as it came; empty when it asked none.
  std::string question;
  // A preflight's row (/check:y): status 0 is "ready", not "rebooted".
  bool preflight = false;
  int status = 0;
  std::string reason;  // empty when rebooted (a ready row may hold a note)
  int sameAsLine = 0;  // not rebooted: the same router as this list line
  // The router asked nothing and was answered anyway (4), and no wait
  // confirmed a reboot: it may reboot, so the row is no reboot and no
  // retry either.
  bool notAsked = false;
  // A state row written just before the answer is sent: "answer being
  // sent", its status not known yet (an empty cell, null in JSON).
  bool answering = false;
  double seconds = 0;
  double downSeconds = -1;  // below 0: not known
  double backSeconds = -1;
};

// A router the run never started, a halted run's rest, has the status
// kExitHalted; one that took the answer while a second interrupt ended the
// wait for its return, kExitNotConfirmed.

/// The outcome word of a result: "answer being sent" (a state row),
/// "rebooted" (a preflight's: "ready"),
/// "not asked" (4, the answer sent without a question),
/// "failed", "not started" or "not confirmed".
std::string_view OutcomeOf(const RouterResult& result);

/// Seconds with one decimal, as the report and the finished lines show
/// them; below 0 shows as 0.0.
std::string SecondsText(double seconds);

/// A router's own words (its question, a reason quoting what it sent) with
/// their control characters (C0, DEL, C1 as UTF-8 or as a lone byte), which
/// a terminal showing the report would obey, as "?", as on the terminal.
std::string ShownText(std::string_view text);

/// The same as a CSV cell, a formula neutralised as in any cell.
std::string QuestionCell(std::string_view question);

/// One report record (CRLF ended), never with a password.
std::string ReportRow(const RouterResult& result, bool waited);

/// How a run ended, for the report's closing row.
struct RunEnding {
  int status = 0;        // the program's exit status
  bool stopped = false;  // halted or stopped: some routers were not started
  std::string summary;   // the summary line
  double seconds = 0;
};

/// The report's closing row, its line field "end" and its outcome "run
/// finished" or "run stopped": a report without one was cut short.
std::string ReportClosingRow(const RunEnding& ending, bool waited);
std::string ReportClosingJsonLine(const RunEnding& ending);

/// Whether a report's last bytes (tail) end with its closing row; an empty
/// file counts as closed, having nothing to lose.
bool ReportClosed(std::string_view tail);

/// Whether a report path asks for JSON lines: it ends in ".jsonl" (in any
/// case).
bool IsJsonLinesPath(std::string_view path);

/// One router as a line of JSON (LF ended): an object with the CSV row's
/// fields, named line, address, port, user, exit_status, outcome, reason,
/// seconds, down_seconds and back_seconds (when waited; null when not
/// seen), name_as_given, added_host_key, added_to and question; numbers as
/// numbers; the question's control characters shown as "?" as in the CSV.
std::string ReportJsonLine(const RouterResult& result, bool waited);

// The report file. The platform opens it when the list is read, before any
// router is contacted: "-" is standard output (refused when it is a
// terminal, where the run's own text goes); any other path must be a
// regular file or not exist: a symbolic link (a reparse point on Windows)
// is not followed, and a FIFO, device or folder is refused, all without
// blocking. It is emptied only once it is known to be a regular file.
struct ReportFile {
  intptr_t handle = -1;  // a descriptor, or a HANDLE on Windows
  bool owned = false;    // closed by CloseFleetReport; not standard output
};

/// Opens path as the report; on failure error is "path: reason".
bool OpenFleetReport(const std::string& path, ReportFile* file, std::string* error);

/// Writes bytes whole, looping on short writes. On failure the file is cut
/// back to where it was, so that it holds no part of a row, and error says
/// why (the system's words: "No space left on device").
bool WriteFleetReport(ReportFile* file, std::string_view bytes, std::string* error);

/// Flushes what was written to the disk; a pipe has nothing to flush.
bool SyncFleetReport(ReportFile* file, std::string* error);

/// Flushes the report to its disk and closes it; false with error when the
/// system reports that what was written did not all reach it.
bool CloseFleetReport(ReportFile* file, std::string* error);

// The report of one run: the header at once, then each router's row written
// out as it finishes, so that a run cut short still leaves what was done. A
// row that cannot be written whole leaves no part of itself; the later ones
// are still tried, and the run counts those missing.
class FleetReport {
 public:
  ~FleetReport();

  /// Opens path and writes the header, with the waited columns when asked;
  /// on failure error is "path: reason".
  bool Open(const std::string& path, bool waited, std::string* error);

  /// Writes result's row; nothing when no report was opened.
  void Add(const RouterResult& result);

  /// Any thread: writes rows whole and flushes them to the disk; false with
  /// error when they could not be (a row that did not fit leaves no part).
  /// True at once when no report was opened.
  bool Record(const std::vector<RouterResult>& rows, std::string* error);

  /// Writes the closing row; Close follows.
  void End(const RunEnding& ending);

  /// Closes the file; false when a row is missing or what was written did
  /// not all reach the disk.
  bool Close();

  /// Whether a report was opened and is not closed yet.
  bool IsOpen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
  }

  int written() const { return written_; }
  int missing() const { return missing_; }
  const std::string& error() const { return error_; }

 private:
  // Rows come from the showing thread and, just before answers, from the
  // workers.
  std::mutex mutex_;
  ReportFile file_;
  bool open_ = false;
  bool waited_ = false;
  bool jsonLines_ = false;  // a .jsonl report: no header, a JSON object a line
  int written_ = 0;
  int missing_ = 0;
  std::string error_;  // the first fault
};

#endif  // FLEET_FLEET_REPORT_H_

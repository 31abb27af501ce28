#include "fleet/fleet_run.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <utility>

#include "base/clock.h"
#include "base/wipe.h"
#include "console/console.h"
#include "fleet/fleet_file.h"
#include "fleet/fleet_journal.h"
#include "fleet/fleet_outcome.h"
#include "fleet/fleet_plan.h"
#include "fleet/fleet_pool.h"
#include "fleet/fleet_retry.h"
#include "fleet/fleet_stop.h"
#include "fleet/fleet_text.h"
#include "outcome/run_log.h"

namespace {

constexpr char kBanner[] = "SWKicker v1.0";
constexpr char kClosingVerbose[] = "done - quitting in 4 seconds";
constexpr char kClosingAtOnce[] = "done - quitting";  // nobody sees it: no pause
constexpr int32_t kClosingPauseMs = 4000;
// A window of /until: whose time passed up to this long before the run
// started has ended; one that passed longer ago is the next day's.
constexpr double kUntilPassedSeconds = 6 * 3600;
// How often the showing thread looks for an interrupt and redraws the
// progress line (whose clock shows whole seconds).
constexpr auto kRedrawEvery = std::chrono::milliseconds(200);

// Milliseconds from now to the moment the local clock reads minute (minutes
// since midnight): today's, or when that passed more than
// kUntilPassedSeconds ago, tomorrow's; 0 and *passed when it passed less
// long ago, so that a run started late does not take tomorrow's time as its
// window. mktime weighs a change of daylight saving time.
int64_t MsToLocalMinute(int minute, bool* passed) {
  const std::time_t now = std::time(nullptr);
  std::tm local = LocalTimeOf(now);
  local.tm_hour = minute / 60;
  local.tm_min = minute % 60;
  local.tm_sec = 0;
  local.tm_isdst = -1;
  std::time_t at = std::mktime(&local);
  *passed = at <= now && std::difftime(now, at) <= kUntilPassedSeconds;
  if (*passed) return 0;
  if (at <= now) {
    ++local.tm_mday;
    local.tm_hour = minute / 60;
    local.tm_min = minute % 60;
    local.tm_sec = 0;
    local.tm_isdst = -1;
    at = std::mktime(&local);
  }
  return static_cast<int64_t>(std::difftime(at, now) * 1000);
}

void WipeAll(std::vector<FleetRouter>* routers) { WipeFleetRouters(routers); }

// The retry list's path checked with the other options, the report already
// open (so that two spellings of one new file are seen as one): it may be
// the list itself, which is read whole first, but not the report.
bool RetryPathUsable(const FleetOptions& options, std::string* error) {
  if (options.retryPath.empty()) return true;
  if (options.reportPath != "-" && !options.reportPath.empty() &&
      SameFile(options.retryPath, options.reportPath)) {
    *error = "/retry: and /report: name one file";
    return false;
  }
  if (!CheckFleetRetry(options.retryPath, error)) {
    *error = "the retry list " + *error;
    return false;
  }
  return true;
}

// Bytes enough to hold a report's closing row, or a retry list's first
// comments.
constexpr size_t kLookBytes = 4096;

// Whether the list at path is a retry list written while its run was under
// way.
bool ListUnderWay(const std::string& path) {
  std::string head;
  const bool under = path != "-" && ReadFleetFilePart(path, false, kLookBytes, &head) &&
                     RetryUnderWay(head);
  Wipe(&head);
  return under;
}

// Says a file left by a run that did not finish, on standard error and in
// the log, before anything is contacted.
void SayUnfinished(const std::string& line) {
  PrintErrorLine(line);
  if (Console().output < 0) {
    WriteSystemLog(true, RunLogLine({.outcome = "unfinished", .reason = line, .hasTarget = false}));
  }
}

// Bytes of a report read to find whether any router in it was being sent
// the answer: far more than a fleet's report holds; a larger one is taken as
// one where a router was.
constexpr size_t kReportLookBytes = size_t{64} << 20;

// Whether a report without its closing row holds a router that was being
// sent the answer (its row written just before the answer), which a new run
// of the same list might answer again.
bool AnswerWasBeingSent(const std::string& path) {
  std::string text;
  const bool read = ReadFleetFilePart(path, false, kReportLookBytes, &text);
  const bool being = !read || text.size() >= kReportLookBytes ||
                     text.find(",answer being sent,") != std::string::npos ||
                     text.find("\"outcome\":\"answer being sent\"") != std::string::npos;
  Wipe(&text);
  return being;
}

// A report without its closing row in which no router was being sent the
// answer: left by a run that ended before any answer, or written by a
// swKicker from before the closing row. Nothing in it can be answered
// twice, so the run goes on; the report is kept beside, not emptied.
bool KeepOpenReport(const std::string& path, std::string* error) {
  std::string moved;
  if (!MoveFleetFileAside(path, &moved, error)) return false;
  SayUnfinished("Earlier report: " + path + " has no closing row (a run that ended before any " +
                "router was sent the answer, or an older swKicker's report); it is kept as " +
                moved + ", and this run starts over.");
  return true;
}

// A report or retry list left by a run that did not finish is never
// emptied: the run is refused, unless the list it runs is such a retry list
// (the way to finish that job); then they are kept beside, renamed.
bool KeepUnfinished(const FleetOptions& options, std::string* error) {
  std::vector<std::string> left;
  std::vector<std::string> open;  // a report with no answer in it: kept beside
  std::string part;
  if (!options.reportPath.empty() && options.reportPath != "-" &&
      ReadFleetFilePart(options.reportPath, true, kLookBytes, &part) && !ReportClosed(part)) {
    (AnswerWasBeingSent(options.reportPath) ? left : open).push_back(options.reportPath);
  }
  if (!options.retryPath.empty() && ReadFleetFilePart(options.retryPath, false, kLookBytes, &part) &&
      RetryUnderWay(part)) {
    left.push_back(options.retryPath);
  }
  Wipe(&part);
  if (left.empty()) {
    return open.empty() || KeepOpenReport(open[0], error);
  }
  const std::string names = left.size() == 1 ? left[0] : left[0] + " and " + left[1];
  if (!ListUnderWay(options.listPath)) {
    *error = names + (left.size() == 1 ? " was" : " were") +
             " left by a run that did not finish, and " + (left.size() == 1 ? "is" : "are") +
             " kept: run its retry list as /list: to finish that job, or move " +
             (left.size() == 1 ? "it" : "them") + " aside to start over";
    return false;  // said, and logged, as the run's refusal
  }
  for (const std::string& path : left) {
    std::string moved;
    if (!MoveFleetFileAside(path, &moved, error)) return false;
    SayUnfinished("Unfinished run: " + path + " was left by a run that did not finish; it is kept as " +
                  moved + ", and this run finishes that job.");
  }
  return open.empty() || KeepOpenReport(open[0], error);
}

// The run's files, checked and opened, and its routers, read, before any
// router is contacted; false with the refusal's reason.
bool Prepare(const FleetOptions& options, std::vector<FleetRouter>* routers,
             FleetReport* report, int32_t* waitSeconds, std::string* error) {
  *waitSeconds = 0;
  if (options.hasWait && !ParseWaitSeconds(options.wait, waitSeconds)) {
    *error = "/wait: takes a whole number of seconds from 1 to " + std::to_string(kMaxWaitSeconds);
    return false;
  }
  // A preflight takes the night's command line as it stands: nothing goes
  // down, so /wait: and /down: have nothing to wait for.
  if (options.check) *waitSeconds = 0;
  if (!options.reportPath.empty() && options.listPath != "-" &&
      SameFile(options.reportPath, options.listPath)) {
    *error = "/report: names the list file itself";
    return false;
  }
  if (!LoadFleetList(options.listPath, routers, error)) return false;
  if (!KeepUnfinished(options, error)) {
    WipeAll(routers);
    return false;
  }
  if (!options.reportPath.empty() && !report->Open(options.reportPath, *waitSeconds > 0, error)) {
    WipeAll(routers);
    *error = "the report " + *error;
    return false;
  }
  if (!RetryPathUsable(options, error)) {
    WipeAll(routers);
    return false;
  }
  return true;
}

// The showing thread's part: the screen, the report, the retry rows and the
// log, and the counts they end with.
class FleetShow {
 public:
  FleetShow(const FleetOptions& options, int total)
      : options_(options),
        total_(total),
        showProgress_(options.verbose && ConsoleShowsText()),
        unwatched_(Console().output < 0),
        startMs_(MonotonicMs()) {}

  // Lines that are no failure go to standard output when nobody sees a
  // screen, unless the CSV itself goes there (/report:-): then it holds the
  // CSV alone and they go to standard error.
  void Say(const std::string& line) const {
    if (options_.reportPath == "-") {
      PrintErrorLine(line);
    } else {
      PrintLine(line);
    }
  }

  void Banner() const {
    if (!options_.verbose) return;
    Say(kBanner);
    Say("");
    if (options_.check) {
      Say("preflight (/check:y): every router is contacted up to an open session; none is "
          "sent the reboot command");
    }
  }

  void Stopping(int inFlight) const {
    if (showProgress_) ShowStatusLine("");
    Say("stopping: " + std::to_string(inFlight) + (inFlight == 1 ? " router" : " routers") +
        " in flight, Ctrl+C again to stop waiting");
  }

  // A finished router: its line, its report row, its log line.
  void Row(const RouterResult& result, FleetReport* report) {
    ++done_;
    // Said in both modes, as ssh does, and kept in the report's reason.
    if (!result.keyNotRecorded.empty()) {
      if (showProgress_) ShowStatusLine("");
      PrintErrorLine("Warning: " + RouterName(result.address, result.port) + ": " +
                     result.keyNotRecorded + ".");
    }
    if (result.status == kExitHalted) {
      ++notStarted_;
    } else if (result.status != kExitDone) {
      ++failed_;
    }
    if (options_.verbose || result.status != kExitDone) {
      if (showProgress_) ShowStatusLine("");
      if (result.status == kExitDone) {
        Say(FinishedLine(result));
      } else {
        PrintErrorLine(FinishedLine(result));
      }
    }
    report->Add(ReportRowOf(result));
    if (!options_.retryPath.empty() && result.status != kExitDone) notRebooted_.push_back(result);
    if (unwatched_) WriteSystemLog(LogsAsFailure(result), RunLogLine(LogEntryOf(result)));
  }

  void Progress(const FleetProgress& progress, bool showHeld) const {
    if (!showProgress_ || done_ >= total_) return;
    const int held = showHeld ? total_ - static_cast<int>(progress.started) : -1;
    ShowStatusLine(ProgressLine(total_, done_, failed_, progress.running, progress.waiting,
                                Seconds(), held, options_.check),
                   ShortProgressLine(total_, done_, failed_, Seconds()));
  }

  // The run's end: the files closed, the summary, the log line and the
  // pause; the exit status.
  int End(FleetReport* report, FleetJournal* journal, std::vector<FleetRouter>* routers,
          HaltKind haltKind, const std::string& halt, int stopSignal);

  int done() const { return done_; }

 private:
  double Seconds() const { return static_cast<double>(MonotonicMs() - startMs_) / 1000; }
  bool WriteRetryList(FleetJournal* journal);

  const FleetOptions& options_;
  const int total_;
  const bool showProgress_;
  const bool unwatched_;
  const int64_t startMs_;
  int done_ = 0;
  int failed_ = 0;
  int notStarted_ = 0;
  // The rows the retry list is made of: those of routers that did not reboot.
  std::vector<RouterResult> notRebooted_;
};

// The retry list once every row is known; the last one written stays when
// it cannot be.
bool FleetShow::WriteRetryList(FleetJournal* journal) {
  if (options_.retryPath.empty()) return true;
  std::string error;
  if (journal->End(notRebooted_, &error)) return true;
  PrintErrorLine("The retry list could not be written, and the last one written is left as it "
                 "was: " + error + ".");
  return false;
}

int FleetShow::End(FleetReport* report, FleetJournal* journal, std::vector<FleetRouter>* routers,
                   HaltKind haltKind, const std::string& halt, int stopSignal) {
  const bool halted = notStarted_ > 0 || stopSignal != 0;
  const int64_t elapsedMs = MonotonicMs() - startMs_;
  if (showProgress_) ShowStatusLine("");
  // A retry list that cannot be written, or a router's record that could
  // not, counts as a report not written whole (13).
  const std::string journalFault = journal->failure();
  const bool retryWritten = WriteRetryList(journal) && journalFault.empty();
  WipeAll(routers);
  const int rebooted = total_ - failed_ - notStarted_;
  const auto summary = [&](int missing) {
    return SummaryLine(rebooted, failed_, static_cast<double>(elapsedMs) / 1000, missing, total_,
                       notStarted_, halted ? halt : std::string(), options_.check) +
           // A halt says it already.
           (!journalFault.empty() ? (haltKind == HaltKind::kFiles && halted
                                         ? std::string()
                                         : "; a router's record could not be written (" +
                                               journalFault + ")")
            : retryWritten        ? ""
                                  : "; the retry list was not written");
  };
  // The closing row tells a finished report from one cut short.
  const int expected = retryWritten && report->missing() == 0
                           ? (stopSignal != 0 ? StoppedStatus(stopSignal)
                                              : FleetStatus(failed_, true, halted))
                           : kExitFilesIncomplete;
  report->End(RunEnding{expected, halted, summary(report->missing()),
                        static_cast<double>(elapsedMs) / 1000});
  const bool reportWhole = report->Close();
  if (!reportWhole) {
    PrintErrorLine("The report " + options_.reportPath + " could not be written whole: " +
                   std::to_string(report->missing()) + " of " + std::to_string(total_) +
                   " rows are missing (" + report->error() + ").");
  }
  const bool filesWhole = reportWhole && retryWritten;
  if (options_.verbose || failed_ > 0 || halted || !filesWhole) Say(summary(report->missing()));
  if (unwatched_) {
    WriteSystemLog(failed_ > 0 || halted || !filesWhole,
                   FleetLogLine(options_.listPath, total_, rebooted, failed_, elapsedMs,
                                reportWhole ? -1 : report->written(), notStarted_,
                                !halted ? "" : HaltWord(stopSignal != 0 ? HaltKind::kSignal
                                                                        : haltKind),
                                options_.check) +
                       (!journalFault.empty() ? " record=unwritten"
                        : retryWritten        ? ""
                                              : " retry=unwritten"));
  }
  // One pause for the whole run, where the single command pauses: after a
  // verbose run, and after failures shown in quiet mode; none when nobody
  // sees the text.
  if (options_.verbose) {
    Say(ConsoleShowsText() ? kClosingVerbose : kClosingAtOnce);
    PauseForReader(kClosingPauseMs);
  } else if (failed_ > 0 || halted || !filesWhole) {
    PauseForReader(kClosingPauseMs);
  }
  if (filesWhole && stopSignal != 0) return StoppedStatus(stopSignal);
  return FleetStatus(failed_, filesWhole, halted);
}

// The plan the pool starts routers by.
FleetPlan PlanOf(const FleetOptions& options, const std::vector<FleetRouter>& routers) {
  FleetPlan plan;
  plan.options = &options;
  for (const FleetRouter& router : routers) plan.groups.push_back(router.group);
  if (options.untilMinute >= 0) {
    plan.untilMs = MonotonicMs() + MsToLocalMinute(options.untilMinute, &plan.untilPassed);
  }
  return plan;
}

}  // namespace

int RefuseFleetRun(const std::string& reason) {
  PrintErrorLine("The fleet run cannot start.");
  PrintErrorLine("Reason: " + reason + ".");
  if (Console().output < 0) {
    WriteSystemLog(true, RunLogLine({.outcome = "failed", .reason = reason,
                                     .hasTarget = false}));
  }
  return kExitFailed;
}

int RunFleet(const FleetOptions& options) {
  std::vector<FleetRouter> routers;
  FleetReport report;
  int32_t waitSeconds = 0;
  std::string error;
  if (!Prepare(options, &routers, &report, &waitSeconds, &error)) return RefuseFleetRun(error);

  const int total = static_cast<int>(routers.size());
  FleetJournal journal(options.retryPath, options.listPath == "-" ? "standard input" : options.listPath,
                       &routers, &report);
  if (!journal.Begin(&error)) {
    WipeAll(&routers);
    return RefuseFleetRun("the retry list " + error);
  }
  FleetShow show(options, total);
  show.Banner();
  // The routers not yet started are shown when something other than the
  // jobs may hold them back.
  const bool showHeld = options.down > 0 || options.maxFailCount >= 0 ||
                        options.maxFailPercent >= 0 || options.untilMinute >= 0 ||
                        routers.back().group > routers.front().group;
  ArmFleetStops();
  LetInterruptKeyStop(true);
  int stopSignal = 0;
  HaltKind haltKind = HaltKind::kNone;
  std::string halt;
  {
    FleetPool pool(&routers, PlanOf(options, routers), options.check, waitSeconds,
                   std::min(options.jobs, total), &journal);
    pool.Start();
    bool waitsEnded = false;
    while (show.done() < total) {
      FleetProgress progress = pool.Collect(kRedrawEvery);
      const FleetStops stops = ReadFleetStops();
      if (stops.count >= 1 && stopSignal == 0) {
        stopSignal = stops.signal;
        show.Stopping(pool.StopStarting(StopName(stopSignal)));
      }
      if (stops.count >= 2 && !waitsEnded) {
        waitsEnded = true;
        pool.EndWaits();
      }
      for (const RouterResult& result : progress.finished) show.Row(result, &report);
      show.Progress(progress, showHeld);
    }
    haltKind = pool.halt();
    halt = pool.haltReason();
  }
  LetInterruptKeyStop(false);
  DisarmFleetStops();
  return show.End(&report, &journal, &routers, haltKind, halt, stopSignal);
}

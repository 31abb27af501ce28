/*
 * Builds one router's RouterResult in stages through a fleet run. RowOf fills it from the list
 * line. NotStartedRow, or SessionRow once the session ends, moves it on. A router watched for its
 * return is then closed by ReturnedRow, or by NotConfirmedRow when that wait is stopped. Statuses
 * come from EndingFor through Finish, and TakeRoute puts the SSH configuration's route in place of
 * the list's address, port and user. ReportRowOf and LogEntryOf only read a finished row, to give
 * the report's row and the log line.
 */
#include "fleet/fleet_outcome.h"

#include <utility>

#include "base/numbers.h"
#include "fleet/fleet_text.h"
#include "outcome/ending.h"

namespace {

std::string WithoutFullStop(std::string text) {
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

// The reason is set only for a status other than kExitDone, so a done row keeps the reason it
// already had. Milliseconds become seconds here: 1500 ms gives 1.5.
void Finish(RouterResult* result, const Ending& ending, const std::string& reason,
            int64_t startMs, int64_t endMs) {
  result->status = ending.status;
  if (result->status != kExitDone) result->reason = reason;
  result->seconds = static_cast<double>(endMs - startMs) / 1000;
}

// Where the session went, in place of what the list gave, when it got as
// far as reading the SSH configuration. A key a preflight found unknown was
// not recorded: the row's note says so, once the router is ready.
void TakeRoute(const SshRoute& route, RouterResult* result) {
  // An empty host means the session never read the configuration, and the row keeps what the list
  // gave.
  if (route.host.empty()) return;
  // givenName is set only when the configuration changed the address, so the report shows the
  // list's spelling next to the host actually reached.
  if (route.host != result->address) result->givenName = result->address;
  result->address = route.host;
  result->port = std::to_string(route.port);
  result->user = route.user;
  // A key a preflight only would have added (addedWouldBe) is not reported as added;
  // UnrecordedKeyNote speaks of it instead.
  if (!route.addedFingerprint.empty() && !route.addedWouldBe) {
    result->addedKey = route.addedKeyType + " " + route.addedFingerprint;
    result->addedTo = route.addedFile;
  }
  result->keyNotRecorded = route.unrecorded;
}

// A ready router's note: its key, met for the first time, is what a reboot
// would record.
std::string UnrecordedKeyNote(const SshRoute& route) {
  if (!route.addedWouldBe) return "";
  return "its host key is not yet known: a reboot would record " + route.addedKeyType +
         " key " + route.addedFingerprint + " in " + route.addedFile;
}

// Milliseconds as the log line takes them: -1 where nothing was seen.
int64_t MillisecondsOf(double seconds) {
  // Rounds to the nearest millisecond: 1.2345 s gives 1234.5 + 0.5 and is truncated to 1235.
  return seconds < 0 ? -1 : static_cast<int64_t>(seconds * 1000 + 0.5);
}

}  // namespace

RouterResult RowOf(const FleetRouter& router) {
  RouterResult result;
  result.line = router.line;
  result.address = router.address;
  // The port is taken from portNumber, not from the port text, so a line with no /port: shows the
  // number its session will use.
  result.port = std::to_string(router.portNumber);
  result.user = router.user;
  return result;
}

RouterResult NotStartedRow(const FleetRouter& router, const std::string& halt) {
  RouterResult result = RowOf(router);
  result.status = kExitHalted;
  result.reason = "halted: " + halt;
  return result;
}

// The checks run in order: a line that reached the same router as an earlier one is failed first,
// then a withheld answer. Only an unawaited session is finished here. An awaited one with neither
// is left without a status for ReturnedRow.
RouterResult SessionRow(RouterResult row, const RebootResult& talk, bool awaited, int sameAs,
                        int64_t startMs, int64_t endMs) {
  TakeRoute(talk.route, &row);
  row.question = talk.question;
  if (sameAs != 0) {
    Finish(&row, Ending{kExitFailed, ""}, SameRouterReason(sameAs), startMs, endMs);
    row.sameAsLine = sameAs;
  } else if (talk.answerWithheld) {
    // Its record could not reach the disk: it stays in the retry list.
    Finish(&row, Ending{kExitFilesIncomplete, ""}, talk.reason, startMs, endMs);
  } else if (!awaited) {
    const Ending ending = EndingFor(talk);
    row.notAsked = talk.notAsked;
    Finish(&row, ending, talk.reason.empty() ? std::string(ending.reason) : talk.reason,
           startMs, endMs);
    // A preflight that ended done has an empty reason after Finish, so the note about an unknown
    // key becomes its reason.
    if (row.preflight && row.status == kExitDone) row.reason = UnrecordedKeyNote(talk.route);
  }
  return row;
}

RouterResult ReturnedRow(RouterResult row, const RouterReturn& back, int64_t startMs,
                         int64_t endMs) {
  // A time below 0 was never seen and leaves the row's seconds as they were.
  if (back.downMs >= 0) row.downSeconds = static_cast<double>(back.downMs) / 1000;
  if (back.backMs >= 0) row.backSeconds = static_cast<double>(back.backMs) / 1000;
  Finish(&row, EndingFor(back.outcome), WithoutFullStop(back.reason), startMs, endMs);
  return row;
}

RouterResult NotConfirmedRow(RouterResult row) {
  row.status = kExitNotConfirmed;
  row.reason = "not confirmed: the wait for its return was stopped";
  return row;
}

bool EndedBeforeCommand(const RebootResult& talk) {
  return talk.answerWithheld || talk.failure == SshFailure::kHostKeyRefused ||
         talk.failure == SshFailure::kAuthenticationRefused ||
         talk.failure == SshFailure::kNoSharedAlgorithm;
}

bool MayBeDownAfter(const RebootResult& talk) {
  if (talk.failure == SshFailure::kRemoteFailed || talk.answerWithheld) return false;
  return talk.opened || talk.failure == SshFailure::kTimedOut;
}

RouterResult ReportRowOf(const RouterResult& result) {
  if (result.keyNotRecorded.empty()) return result;
  RouterResult noted = result;
  // Joins with "; " only when a reason exists: reason "x" and note "y" give "x; y", and an empty
  // reason gives just "y".
  noted.reason += (noted.reason.empty() ? "" : "; ") + noted.keyNotRecorded;
  return noted;
}

bool LogsAsFailure(const RouterResult& result) {
  // A router that finished done but whose key could not be recorded still logs as a failure.
  return result.status != kExitDone || !result.keyNotRecorded.empty();
}

RunLogEntry LogEntryOf(const RouterResult& result) {
  // Any status other than done, halted or not confirmed logs as "failed", unless the router was
  // not asked, in which case OutcomeOf gives the word.
  std::string_view outcome = "failed";
  if (result.status == kExitDone) {
    outcome = result.preflight ? "ready" : "answered";
  } else if (result.status == kExitHalted || result.status == kExitNotConfirmed ||
             result.notAsked) {
    outcome = OutcomeOf(result);
  }
  return RunLogEntry{.address = result.address,
                     .port = PortFromText(result.port),
                     .user = result.user,
                     .givenName = result.givenName,
                     .outcome = outcome,
                     .reason = result.reason,
                     .downMs = MillisecondsOf(result.downSeconds),
                     .backMs = MillisecondsOf(result.backSeconds),
                     .listLine = result.line,
                     .addedKey = result.addedKey,
                     .addedTo = result.addedTo,
                     .keyNotRecorded = result.keyNotRecorded,
                     .question = result.question};
}

#ifndef FLEET_FLEET_OUTCOME_H_
#define FLEET_FLEET_OUTCOME_H_

#include <string>

#include "fleet/fleet_list.h"
#include "fleet/fleet_report.h"
#include "outcome/run_log.h"
#include "session/reboot_session.h"
#include "session/router_return.h"

// A fleet router's outcome record, from its list line to its last verdict,
// and each thing made of it: the report's row and the log line (the screen's
// line is FinishedLine, the retry entry BelongsInRetry). Pure.

/// A router's row before its session: as its list line gives it.
RouterResult RowOf(const FleetRouter& router);

/// The row of a router the run never started.
RouterResult NotStartedRow(const FleetRouter& router, const std::string& halt);

/// The row of a router whose session ended, watched for its return or not;
/// sameAs: another list line already reached the same router (0: none).
/// startMs and endMs on the monotonic clock.
RouterResult SessionRow(RouterResult row, const RebootResult& talk, bool awaited, int sameAs,
                        int64_t startMs, int64_t endMs);

/// The row of a router watched for its return, finished by the verdict.
RouterResult ReturnedRow(RouterResult row, const RouterReturn& back, int64_t startMs,
                         int64_t endMs);

/// The row of a router that took the answer while a second interrupt ended
/// the wait for its return.
RouterResult NotConfirmedRow(RouterResult row);

/// Whether a session ended before the reboot command could have been sent:
/// the router refused its key, its login or every algorithm, or the answer
/// was withheld as its record could not be written. Any other
/// failure may have come after the command went out.
bool EndedBeforeCommand(const RebootResult& talk);

/// Whether a router whose session failed may have gone down for it: it was
/// sent the command (its session opened), or a step timed out where that
/// cannot be told. One that reported a failure after the answer is up.
bool MayBeDownAfter(const RebootResult& talk);

/// The row as the report takes it: a key that could not be recorded is
/// said in its reason.
RouterResult ReportRowOf(const RouterResult& result);

/// The log line's fields of a finished router; the entry points into
/// result, which must outlive it.
RunLogEntry LogEntryOf(const RouterResult& result);

/// Whether the row's log line is a failure's.
bool LogsAsFailure(const RouterResult& result);

#endif  // FLEET_FLEET_OUTCOME_H_

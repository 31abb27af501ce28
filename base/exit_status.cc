/*
 * Keeps the exit statuses in one table and builds the usage screen's line from it. ExitStatuses
 * hands out the whole table, and ExitStatusSummary walks it in order. The summary leaves out
 * row-only statuses and 255, then adds a fixed tail naming the signal range and 255, so 255 comes
 * last.
 */
#include "base/exit_status.h"

#include <iterator>

namespace {

// Rows stand in increasing order of status, as ExitStatuses promises. A new status needs its row
// here with a scope, and the tables test then also expects it in the README and the manual page.
constexpr ExitStatusRow kRows[] = {
    {kExitDone, "done", StatusScope::kProgram},
    {kExitFailed, "options or other failure", StatusScope::kProgram},
    {kExitNameNotResolved, "name not resolved", StatusScope::kProgram},
    {kExitConnectionRefused, "refused", StatusScope::kProgram},
    {kExitTimedOut, "timed out", StatusScope::kProgram},
    {kExitHostKeyRefused, "host key refused", StatusScope::kProgram},
    {kExitLoginRefused, "login refused", StatusScope::kProgram},
    {kExitNotDelivered, "answer not delivered", StatusScope::kProgram},
    {kExitRouterFailed, "router reported a failure", StatusScope::kProgram},
    {kExitNoSharedAlgorithm, "no shared algorithm", StatusScope::kProgram},
    {kExitSomeFailed, "a router of the fleet failed", StatusScope::kProgram},
    {kExitNotDown, "not down", StatusScope::kProgram},
    {kExitNotBack, "not back", StatusScope::kProgram},
    {kExitFilesIncomplete, "report or retry list not written whole", StatusScope::kProgram},
    {kExitHalted, "fleet halted", StatusScope::kProgram},
    {kExitNotConfirmed, "not confirmed", StatusScope::kRowOnly},
    {kExitOutOfMemory, "out of memory", StatusScope::kProgram},
};

}  // namespace

std::span<const ExitStatusRow> ExitStatuses() { return {kRows, std::size(kRows)}; }

std::string ExitStatusSummary() {
  std::string line = "exit status:";
  for (const ExitStatusRow& row : kRows) {
    // A row's status is in the report, not the exit status; 255 comes after
    // the signals, as the tables list it.
    if (row.scope == StatusScope::kRowOnly || row.status == kExitOutOfMemory) continue;
    // Each entry ends with a comma, e.g. " 0 done,", so the fixed tail follows the last comma.
    line += " " + std::to_string(row.status) + " " + std::string(row.words) + ",";
  }
  line += " 128+N stopped by signal N, 255 out of memory";
  return line;
}

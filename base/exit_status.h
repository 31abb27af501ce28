#ifndef BASE_EXIT_STATUS_H_
#define BASE_EXIT_STATUS_H_

#include <span>
#include <string>
#include <string_view>

// The exit statuses, each once: a scheduled job sees nothing but the
// status, so each way a run ends has its own. The usage screen's line is
// made from this table; the README's and the manual page's tables are
// checked against it.

enum ExitStatus : int {
  kExitDone = 0,
  kExitFailed = 1,
  kExitNameNotResolved = 2,
  kExitConnectionRefused = 3,
  kExitTimedOut = 4,
  kExitHostKeyRefused = 5,
  kExitLoginRefused = 6,
  kExitNotDelivered = 7,
  kExitRouterFailed = 8,
  kExitNoSharedAlgorithm = 9,
  kExitSomeFailed = 10,
  kExitNotDown = 11,
  kExitNotBack = 12,
  kExitFilesIncomplete = 13,
  kExitHalted = 14,
  kExitNotConfirmed = 15,
  kExitOutOfMemory = 255,
};

/// A status stopped by signal N ends with 128 + N.
constexpr int kExitSignalBase = 128;

/// Where a status is seen.
enum class StatusScope {
  kProgram,  // the program's exit status
  kRowOnly,  // a fleet row's status, never the program's
};

struct ExitStatusRow {
  ExitStatus status;
  // The few words the usage screen gives it.
  std::string_view words;
  StatusScope scope;
};

/// Every status, in increasing order.
std::span<const ExitStatusRow> ExitStatuses();

/// The usage screen's line: "exit status: 0 done, 1 ..., 128+N stopped by
/// signal N".
std::string ExitStatusSummary();

#endif  // BASE_EXIT_STATUS_H_

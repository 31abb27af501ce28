#ifndef FLEET_FLEET_PLAN_H_
#define FLEET_FLEET_PLAN_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fleet/fleet_options.h"

// Which router of a fleet may start now: the list's groups, /down:,
// /maxfail:, /until: and a stop. Pure: no threads, no clock of its own, no
// I/O; the pool asks it under its lock, with the time.

/// Why no further router starts.
enum class HaltKind { kNone, kMaxFail, kUntil, kDown, kSignal, kFiles };

struct FleetPlan {
  const FleetOptions* options = nullptr;
  // Each router's group, in list order.
  std::vector<int> groups;
  // The end of /until:'s window on the monotonic clock; below 0: none. The
  // window may have ended before the run started.
  int64_t untilMs = -1;
  bool untilPassed = false;

  // The next router to start, the routers started whose outcome is not yet
  // known, the group of the last one started, and the failures so far.
  size_t next = 0;
  int unsettled = 0;
  int startedGroup = -1;
  int failedSoFar = 0;
  // Routers with an outcome that may still be down: sent the command or the
  // answer, and not seen back. Under /down: they keep their places for the
  // rest of the run, as nobody knows they are up.
  int mayBeDown = 0;
  HaltKind halt = HaltKind::kNone;
  std::string haltReason;  // as the summary says it
};

/// What the next router may do now.
enum class Turn {
  kStart,   // start it
  kHold,    // wait for an outcome (or /until:'s end)
  kHalted,  // none may start again: plan.halt says why
  kDone,    // every router has started
};

/// The next router's turn at nowMs; halts the plan once the failures, the
/// clock or /down: say so.
Turn NextTurn(FleetPlan* plan, int64_t nowMs);

/// The next router starts.
void StartNext(FleetPlan* plan);

/// A started router's outcome is known.
void Settle(FleetPlan* plan, bool failed);

/// No router starts after a stop by the signal named.
void HaltBySignal(FleetPlan* plan, std::string_view signalName);

/// No router starts after a router's record could not reach the disk (the
/// retry list or the report): reason as the summary says it.
void HaltByFiles(FleetPlan* plan, std::string_view reason);

/// The log line's word for a halt: "maxfail", "until", "down", "signal",
/// "files";
/// empty for none.
std::string_view HaltWord(HaltKind kind);

#endif  // FLEET_FLEET_PLAN_H_

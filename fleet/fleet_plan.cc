/*
 * Decides when the next router of a fleet may start. The pool calls NextTurn with the time, calls
 * StartNext on kStart and Settle when a started router's outcome is known, and updates mayBeDown
 * itself, which Settle never touches. A halt found by NextTurn sticks: it is looked for only while
 * halt is kNone. HaltByFiles keeps any halt already set, while HaltBySignal overwrites it.
 * HaltWord names the halt for the log line.
 */
#include "fleet/fleet_plan.h"

#include "fleet/fleet_text.h"

namespace {

// Why no further router may start, once the failures or the clock say so;
// kNone while they may.
HaltKind HaltNow(const FleetPlan& plan, int64_t nowMs, std::string* reason) {
  const FleetOptions& options = *plan.options;
  // total counts every router of the list, started or not, so the /maxfail: percentage is of the
  // whole list.
  const int total = static_cast<int>(plan.groups.size());
  if (FailuresExceedBound(options, plan.failedSoFar, total)) {
    *reason = options.maxFailCount >= 0
                  ? "more than " + std::to_string(options.maxFailCount) + " failed (/maxfail:)"
                  : "more than " + std::to_string(options.maxFailPercent) +
                        "% failed (/maxfail:)";
    return HaltKind::kMaxFail;
  }
  // The /until: check comes after /maxfail:, so when both hold, the halt is kMaxFail.
  if (plan.untilMs >= 0 && nowMs >= plan.untilMs) {
    *reason = plan.untilPassed ? "the window of /until:" + ClockText(options.untilMinute) +
                                     " had ended when the run started"
                               : "the window of /until: has ended";
    return HaltKind::kUntil;
  }
  // Nothing in flight can give a place back: the routers that may still be
  // down fill every one.
  if (options.down > 0 && plan.unsettled == 0 && plan.mayBeDown >= options.down) {
    *reason = std::to_string(plan.mayBeDown) +
              (plan.mayBeDown == 1 ? " router that may still be down holds"
                                   : " routers that may still be down hold") +
              " every place of /down:" + std::to_string(options.down);
    return HaltKind::kDown;
  }
  return HaltKind::kNone;
}

}  // namespace

Turn NextTurn(FleetPlan* plan, int64_t nowMs) {
  if (plan->next >= plan->groups.size()) return Turn::kDone;
  if (plan->halt == HaltKind::kNone) plan->halt = HaltNow(*plan, nowMs, &plan->haltReason);
  if (plan->halt != HaltKind::kNone) return Turn::kHalted;
  // A router starts at once when it is in the same group as the last one started; a new group
  // waits until every started router has settled. For groups 0, 1, 1, the first group-1 router
  // waits for router 0, and the second starts beside it.
  const bool groupOpen = plan->groups[plan->next] == plan->startedGroup || plan->unsettled == 0;
  const int down = plan->options->down;
  // In-flight routers and those that may still be down share /down:'s places. With /down:3, 1
  // unsettled and 2 may be down, 3 is not below 3, so the turn is kHold.
  const bool downOpen = down == 0 || plan->unsettled + plan->mayBeDown < down;
  return groupOpen && downOpen ? Turn::kStart : Turn::kHold;
}

void StartNext(FleetPlan* plan) {
  plan->startedGroup = plan->groups[plan->next];
  ++plan->next;
  ++plan->unsettled;
}

void Settle(FleetPlan* plan, bool failed) {
  --plan->unsettled;
  if (failed) ++plan->failedSoFar;
}

void HaltBySignal(FleetPlan* plan, std::string_view signalName) {
  plan->halt = HaltKind::kSignal;
  plan->haltReason = "stopped by " + std::string(signalName);
}

void HaltByFiles(FleetPlan* plan, std::string_view reason) {
  // The first halt's reason is kept for the summary.
  if (plan->halt != HaltKind::kNone) return;
  plan->halt = HaltKind::kFiles;
  plan->haltReason = std::string(reason);
}

std::string_view HaltWord(HaltKind kind) {
  switch (kind) {
    case HaltKind::kNone: return "";
    case HaltKind::kMaxFail: return "maxfail";
    case HaltKind::kUntil: return "until";
    case HaltKind::kDown: return "down";
    case HaltKind::kSignal: return "signal";
    case HaltKind::kFiles: return "files";
  }
  // Reached only by a value outside the enum.
  return "";
}

// When a fleet's routers may start: groups one after another, /down:'s
// places (kept by routers that may still be down), /maxfail:, /until:'s
// window and a stop, each with the reason the run gives.
#include "fleet/fleet_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One step of a run: start the next router, settle one (failed or not,
// leaving it maybe down or not), or look at the next one's turn at a time.
struct Step {
  // Start asserts that the plan offers kStart before calling StartNext, so a row whose bounds
  // forbid a start fails there. Settle raises plan.mayBeDown before Settle when mayBeDown is set.
  enum Kind { kLook, kStart, kSettle } kind;
  Turn turn = Turn::kStart;  // what a look expects
  bool failed = false;
  bool mayBeDown = false;
  int64_t nowMs = 0;
};

Step Look(Turn turn, int64_t nowMs = 0) { return {Step::kLook, turn, false, false, nowMs}; }
Step Start() { return {Step::kStart}; }
Step Settled(bool failed = false, bool mayBeDown = false) {
  return {Step::kSettle, Turn::kStart, failed, mayBeDown};
}

// One scenario. groups gives each router's group in list order, and an untilMs of -1 leaves the
// run with no deadline.
struct Row {
  const char* name;
  FleetOptions options;  // the bounds given
  std::vector<int> groups;
  int64_t untilMs;
  std::vector<Step> steps;
  HaltKind halt;
  const char* reason;
};

TEST(FleetPlanTest, RoutersStartAsTheBoundsAllow) {
  // Traced through the /down:2 rows, the places are held by running routers plus those that may be
  // down. After two starts the next holds. One settled as maybe down still holds (1+1). Once the
  // other settles cleanly a place frees (0+1). For /maxfail:25% of 8 routers the bound is 2, so
  // two failures still allow a start and the third halts.
  const Row rows[] = {
      {"no bound: one after another, then none left", {}, {0, 0}, -1,
       {Look(Turn::kStart), Start(), Look(Turn::kStart), Start(), Look(Turn::kDone)},
       HaltKind::kNone, ""},
      {"a group waits for the one before it", {}, {0, 0, 1}, -1,
       {Start(), Start(), Look(Turn::kHold), Settled(), Look(Turn::kHold), Settled(),
        Look(Turn::kStart)},
       HaltKind::kNone, ""},
      {"/down: counts the routers that may still be down", {.hasWait = true, .wait = "60", .down = 2},
       {0, 0, 0, 0}, -1,
       {Start(), Start(), Look(Turn::kHold), Settled(false, true), Look(Turn::kHold),
        Settled(false, false), Look(Turn::kStart)},
       HaltKind::kNone, ""},
      {"/down: full of routers that may still be down halts", {.hasWait = true, .wait = "60", .down = 2},
       {0, 0, 0}, -1,
       {Start(), Start(), Settled(true, true), Look(Turn::kHold), Settled(true, true),
        Look(Turn::kHalted)},
       HaltKind::kDown, "2 routers that may still be down hold every place of /down:2"},
      {"/maxfail: a count", {.maxFailCount = 1}, {0, 0, 0, 0}, -1,
       {Start(), Settled(true), Look(Turn::kStart), Start(), Settled(true), Look(Turn::kHalted)},
       HaltKind::kMaxFail, "more than 1 failed (/maxfail:)"},
      {"/maxfail: a share of the list", {.maxFailPercent = 25}, {0, 0, 0, 0, 0, 0, 0, 0}, -1,
       {Start(), Start(), Start(), Settled(true), Settled(true), Look(Turn::kStart),
        Settled(true), Look(Turn::kHalted)},
       HaltKind::kMaxFail, "more than 25% failed (/maxfail:)"},
      {"/until: ends the starts at its time", {.untilMinute = 3 * 60 + 5}, {0, 0}, 1000,
       {Look(Turn::kStart, 999), Start(), Look(Turn::kHalted, 1000)}, HaltKind::kUntil,
       "the window of /until: has ended"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The plan keeps a pointer to row.options, which lives in rows for the whole loop.
    FleetPlan plan{.options = &row.options, .groups = row.groups, .untilMs = row.untilMs};
    for (size_t i = 0; i < row.steps.size(); ++i) {
      const Step& step = row.steps[i];
      SCOPED_TRACE(testing::Message() << "step " << i);
      if (step.kind == Step::kLook) {
        EXPECT_EQ(NextTurn(&plan, step.nowMs), step.turn);
      } else if (step.kind == Step::kStart) {
        ASSERT_EQ(NextTurn(&plan, step.nowMs), Turn::kStart);
        StartNext(&plan);
      } else {
        // The caller raises the count before Settle, as the pool does for a router not seen back.
        if (step.mayBeDown) ++plan.mayBeDown;
        Settle(&plan, step.failed);
      }
    }
    // Checked for every row, so a row expecting kNone also proves that no step set a halt or a
    // reason.
    EXPECT_EQ(plan.halt, row.halt);
    EXPECT_EQ(plan.haltReason, row.reason);
  }
}

TEST(FleetPlanTest, AWindowEndedBeforeTheRunAndAStopAreSaidAsSuch) {
  const FleetOptions options{.untilMinute = 3 * 60 + 5};
  // With untilPassed set, the first look halts, and the reason shows untilMinute 185 as 03:05.
  FleetPlan plan{.options = &options, .groups = {0, 0}, .untilMs = 0, .untilPassed = true};
  EXPECT_EQ(NextTurn(&plan, 0), Turn::kHalted);
  EXPECT_EQ(plan.haltReason, "the window of /until:03:05 had ended when the run started");
  EXPECT_EQ(HaltWord(plan.halt), "until");

  FleetPlan stopped{.options = &options, .groups = {0, 0}};
  HaltBySignal(&stopped, "SIGTERM");
  EXPECT_EQ(NextTurn(&stopped, 0), Turn::kHalted);
  EXPECT_EQ(stopped.haltReason, "stopped by SIGTERM");
  EXPECT_EQ(HaltWord(stopped.halt), "signal");
  EXPECT_EQ(HaltWord(HaltKind::kNone), "");
}

}  // namespace

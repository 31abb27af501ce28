#ifndef FLEET_FLEET_POOL_H_
#define FLEET_FLEET_POOL_H_

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string_view>
#include <vector>

#include "fleet/fleet_journal.h"
#include "fleet/fleet_list.h"
#include "fleet/fleet_plan.h"
#include "fleet/fleet_report.h"

// The threads of a fleet run: /jobs: workers, each taking the next router
// the plan lets start and running its whole session, and under /wait: the
// watches of the routers that took the answer, which hold no job. Each
// router's finished row goes to the one thread that shows, writes and logs
// (the caller of Collect). Nothing here prints.

/// What the showing thread learns at each look.
struct FleetProgress {
  std::deque<RouterResult> finished;  // rows finished since the last look
  int running = 0;                    // sessions under way
  int waiting = -1;                   // routers watched for their return; -1: no /wait:
  size_t started = 0;                 // routers started or given a not-started row
};

class FleetPool {
 public:
  /// The routers, the plan and the journal outlive the pool. waitSeconds 0:
  /// no watch. Each router is recorded in the journal before its answer; one
  /// that cannot be is not answered, and no router starts after it.
  FleetPool(std::vector<FleetRouter>* routers, FleetPlan plan, bool preflight,
            int32_t waitSeconds, int jobs, FleetJournal* journal);
  /// Joins every thread.
  ~FleetPool();
  FleetPool(const FleetPool&) = delete;
  FleetPool& operator=(const FleetPool&) = delete;

  /// Starts the workers. Only the calling thread takes the interrupt: the
  /// others start with it held back, so no SSH call or probe is ever cut.
  void Start();

  /// Waits up to bound for a finished row, then hands over what there is.
  FleetProgress Collect(std::chrono::milliseconds bound);

  /// The first interrupt: no new starts; sessions in flight finish (a
  /// reboot is never cut once its command is sent) and the waits go on.
  /// Returns the routers in flight.
  int StopStarting(std::string_view signalName);

  /// The second interrupt: every wait ends, its router not confirmed.
  void EndWaits();

  /// Why the run halted, once every row is in ("" when it did not).
  HaltKind halt() const;
  std::string haltReason() const;

  /// What the threads share, under one lock (in the .cc file).
  struct Shared;

 private:
  std::unique_ptr<Shared> shared_;
};

#endif  // FLEET_FLEET_POOL_H_

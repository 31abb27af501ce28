#include "fleet/fleet_pool.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "base/clock.h"
#include "base/numbers.h"
#include "fleet/fleet_outcome.h"
#include "fleet/fleet_stop.h"
#include "fleet/fleet_text.h"
#include "outcome/ending.h"
#include "session/reboot_session.h"
#include "session/router_return.h"
#include "session/router_watch.h"

struct FleetPool::Shared {
  std::vector<FleetRouter>* routers = nullptr;
  bool preflight = false;
  int32_t waitSeconds = 0;
  int jobs = 0;
  FleetJournal* journal = nullptr;

  std::mutex mutex;
  // Told when a row is finished, for the showing thread.
  std::condition_variable finished;
  // Told when a router's outcome is known, so a held one may start.
  std::condition_variable settled;
  FleetPlan plan;
  int running = 0;
  int waiting = 0;
  // 1 after the first interrupt, 2 once a second one ended the waits.
  int stopLevel = 0;
  // Per router: whether its return is watched and its verdict still wanted,
  // and its row so far, finished by the watch's verdict.
  std::vector<char> watching;
  std::vector<RouterResult> awaited;
  std::vector<int64_t> startedMs;
  std::deque<RouterResult> results;
  // Each router reached so far (numeric address and port, as the
  // connection found it) and the list line whose turn it is; and the other
  // way round.
  std::map<std::string, int> reached;
  std::map<int, std::string> claims;

  std::unique_ptr<ReturnWatchPool> watch;
  std::vector<std::thread> workers;
};

namespace {

using Shared = FleetPool::Shared;

// Lets the session of list line go on unless another line's session
// already reached the same address and port in this run; then *sameAs is
// that line.
SshPeerCheck OneSessionPerRouter(Shared* shared, int line, int* sameAs) {
  return [shared, line, sameAs](const std::string& peer, std::string* reason) {
    {
      std::lock_guard<std::mutex> lock(shared->mutex);
      const auto [at, added] = shared->reached.insert({peer, line});
      if (added) shared->claims[line] = peer;
      if (added || at->second == line) return true;
      *sameAs = at->second;
    }
    *reason = SameRouterReason(*sameAs);
    // Outside the pool's lock: this may wait for the retry list's flush.
    shared->journal->SameRouter(line, *sameAs);
    return false;
  };
}

// Records the router in the journal just before its answer goes; when the
// record cannot reach the disk the answer is withheld and no router starts
// after it.
AnswerGate RecordBeforeAnswer(Shared* shared, const RouterResult& row, size_t index) {
  return [shared, &row, index](const std::string& question, std::string* reason) {
    RouterResult state = row;
    state.question = question;
    state.seconds = static_cast<double>(MonotonicMs() - shared->startedMs[index]) / 1000;
    if (shared->journal->BeforeAnswer(state, reason)) return true;
    std::lock_guard<std::mutex> lock(shared->mutex);
    HaltByFiles(&shared->plan,
                "a router's record could not be written (" + shared->journal->failure() + ")");
    shared->settled.notify_all();
    return false;
  };
}

// Under the lock: a line whose session never sent the command gives its
// router back, so a later line for the same router gets its turn.
void ReleaseClaim(Shared* shared, int line) {
  const auto claim = shared->claims.find(line);
  if (claim == shared->claims.end()) return;
  shared->reached.erase(claim->second);
  shared->claims.erase(claim);
}

// Under the lock: a router's outcome is known; its row goes to the showing
// thread, and a router held for it may start.
void SettleRow(Shared* shared, RouterResult result) {
  Settle(&shared->plan, result.status != kExitDone);
  shared->results.push_back(std::move(result));
  shared->settled.notify_all();
}

// Under the lock: takes the next router once it may start, or returns false
// when none is left to start; a halted run's rest get their rows here.
bool TakeNext(Shared* shared, std::unique_lock<std::mutex>* lock, size_t* index) {
  FleetPlan& plan = shared->plan;
  for (;;) {
    switch (NextTurn(&plan, MonotonicMs())) {
      case Turn::kDone:
        return false;
      case Turn::kHalted:
        for (; plan.next < shared->routers->size(); ++plan.next) {
          shared->results.push_back(NotStartedRow((*shared->routers)[plan.next], plan.haltReason));
        }
        shared->finished.notify_one();
        shared->settled.notify_all();
        return false;
      case Turn::kHold:
        if (plan.untilMs >= 0) {
          shared->settled.wait_for(*lock, std::chrono::milliseconds(std::max<int64_t>(
                                              1, plan.untilMs - MonotonicMs())));
        } else {
          shared->settled.wait(*lock);
        }
        continue;
      case Turn::kStart:
        break;
    }
    *index = plan.next;
    StartNext(&plan);
    shared->startedMs[*index] = MonotonicMs();
    ++shared->running;
    return true;
  }
}

// Under the lock: the verdict on a router that took the answer, or the end
// of its watch by a second interrupt.
void FinishWatched(Shared* shared, size_t index, RouterResult row) {
  shared->watching[index] = 0;
  --shared->waiting;
  SettleRow(shared, std::move(row));
}

// The watch's verdict, on the watch's thread.
void Returned(Shared* shared, size_t index, const RouterReturn& back) {
  {
    std::lock_guard<std::mutex> lock(shared->mutex);
    // A second interrupt already gave it its row.
    if (!shared->watching[index]) return;
    RouterResult row = ReturnedRow(std::move(shared->awaited[index]), back,
                                   shared->startedMs[index], MonotonicMs());
    if (back.outcome != ReturnOutcome::kBack) ++shared->plan.mayBeDown;
    FinishWatched(shared, index, std::move(row));
  }
  shared->finished.notify_one();
}

// Under the lock: where a router whose session ended goes next: a row, or
// a watch. True when it is to be watched.
bool HandOver(Shared* shared, size_t index, const RebootResult& talk, bool awaited, int sameAs,
              RouterResult row) {
  const FleetRouter& router = (*shared->routers)[index];
  if (EndedBeforeCommand(talk)) ReleaseClaim(shared, router.line);
  if (!awaited && shared->waitSeconds > 0 && sameAs == 0 && MayBeDownAfter(talk)) {
    ++shared->plan.mayBeDown;
  }
  --shared->running;
  if (awaited && shared->stopLevel >= 2) {
    SettleRow(shared, NotConfirmedRow(std::move(row)));
    return false;
  }
  if (!awaited) {
    SettleRow(shared, std::move(row));
    return false;
  }
  ++shared->waiting;
  shared->watching[index] = 1;
  shared->awaited[index] = std::move(row);
  return true;
}

// The routers, one at a time, on a worker thread: the conversation, and for
// one that took the answer under /wait:, the hand-over to the watch.
void Work(Shared* shared) {
  // The port is read as a number before any SSH call; a new thread starts
  // in the default floating-point mode, not the program's.
  SetFloatingPointMode();
  for (;;) {
    size_t index = 0;
    {
      std::unique_lock<std::mutex> lock(shared->mutex);
      if (!TakeNext(shared, &lock, &index)) return;
    }
    FleetRouter& router = (*shared->routers)[index];
    RouterResult row = RowOf(router);
    row.preflight = shared->preflight;
    int sameAs = 0;
    const SshPeerCheck once = OneSessionPerRouter(shared, router.line, &sameAs);
    const RebootResult talk =
        row.preflight
            ? CheckQuietly(router.user, &router.password, router.port, router.address, once)
            : RebootQuietly(router.user, &router.password, router.port, router.address, once,
                            RecordBeforeAnswer(shared, row, index));
    const bool awaited = AnswerTaken(talk) && shared->waitSeconds > 0 && sameAs == 0;
    row = SessionRow(std::move(row), talk, awaited, sameAs, shared->startedMs[index],
                     MonotonicMs());
    shared->journal->Finished(row);
    bool watched = false;
    {
      std::lock_guard<std::mutex> lock(shared->mutex);
      watched = HandOver(shared, index, talk, awaited, sameAs, std::move(row));
    }
    if (watched) {
      shared->watch->Watch(index, talk.peer, shared->waitSeconds, talk.answeredMs);
    } else {
      shared->finished.notify_one();
    }
  }
}

}  // namespace

FleetPool::FleetPool(std::vector<FleetRouter>* routers, FleetPlan plan, bool preflight,
                     int32_t waitSeconds, int jobs, FleetJournal* journal)
    : shared_(std::make_unique<Shared>()) {
  shared_->journal = journal;
  shared_->routers = routers;
  shared_->plan = std::move(plan);
  shared_->preflight = preflight;
  shared_->waitSeconds = waitSeconds;
  shared_->jobs = jobs;
  shared_->startedMs.resize(routers->size());
  shared_->watching.resize(routers->size());
}

FleetPool::~FleetPool() {
  for (std::thread& worker : shared_->workers) worker.join();
  shared_->watch.reset();
}

void FleetPool::Start() {
  Shared* shared = shared_.get();
  BlockStopsOnThisThread(true);
  // The routers that took the answer are watched apart from the job slots,
  // so the waits run side by side with the conversations and with each
  // other; the key checks of routers that are back take up to /jobs:
  // threads of their own.
  if (shared->waitSeconds > 0) {
    shared->awaited.resize(shared->routers->size());
    shared->watch = std::make_unique<ReturnWatchPool>(
        shared->jobs,
        [shared](size_t index, const RouterReturn& back) { Returned(shared, index, back); });
  }
  shared->workers.reserve(static_cast<size_t>(shared->jobs));
  for (int i = 0; i < shared->jobs; ++i) shared->workers.emplace_back(Work, shared);
  BlockStopsOnThisThread(false);
}

FleetProgress FleetPool::Collect(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  shared_->finished.wait_for(lock, bound, [this] { return !shared_->results.empty(); });
  FleetProgress progress;
  progress.finished.swap(shared_->results);
  progress.running = shared_->running;
  progress.waiting = shared_->waitSeconds > 0 ? shared_->waiting : -1;
  progress.started = shared_->plan.next;
  return progress;
}

int FleetPool::StopStarting(std::string_view signalName) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->stopLevel = 1;
  HaltBySignal(&shared_->plan, signalName);
  shared_->settled.notify_all();
  return shared_->plan.unsettled;
}

void FleetPool::EndWaits() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->stopLevel = 2;
  for (size_t index = 0; index < shared_->watching.size(); ++index) {
    if (!shared_->watching[index]) continue;
    FinishWatched(shared_.get(), index, NotConfirmedRow(std::move(shared_->awaited[index])));
  }
}

HaltKind FleetPool::halt() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->plan.halt;
}

std::string FleetPool::haltReason() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->plan.haltReason;
}

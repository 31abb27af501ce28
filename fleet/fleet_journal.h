#ifndef FLEET_FLEET_JOURNAL_H_
#define FLEET_FLEET_JOURNAL_H_

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "fleet/fleet_list.h"
#include "fleet/fleet_report.h"
#include "fleet/fleet_retry.h"

// What a fleet run has done, kept on the disk at every instant: before a
// router is sent the answer, its report row "answer being sent" is written
// and flushed and the retry list is replaced by one without its line. A
// crash at any moment leaves a retry list that holds no router that may have
// taken the answer, and a report that says which ones may have.
//
// Routers answering together share one flush: each waits for at most the
// write under way and its own.

class FleetJournal {
 public:
  /// retryPath empty: no retry list; report may be null or unopened. The
  /// routers and the report outlive the journal.
  FleetJournal(std::string retryPath, std::string listName,
               const std::vector<FleetRouter>* routers, FleetReport* report);

  /// The retry list as the run starts: every line, under way. False with
  /// error ("path: reason") when it cannot be written.
  bool Begin(std::string* error);

  /// Any thread, just before row's router is sent the answer: its state row
  /// and the retry list without its line reach the disk. False with *reason
  /// when they could not; the answer must then not be sent, and every later
  /// call says no as well.
  bool BeforeAnswer(const RouterResult& row, std::string* reason);

  /// Any thread: line's session was left alone as the same router as
  /// ownerLine. Once ownerLine is sent the answer, line leaves the list too.
  void SameRouter(int line, int ownerLine);

  /// Any thread: a router's row as its session ended, so that the list
  /// written next gives its status and reason.
  void Finished(const RouterResult& row);

  /// The run's end: the retry list made of every row, no longer under way.
  /// False with error when it could not be written (the last one stays).
  bool End(const std::vector<RouterResult>& results, std::string* error);

  /// Why a record could not be written; empty while every one was.
  std::string failure() const;

 private:
  // Under the lock: the retry list's text as things stand.
  std::string TextNow(const std::vector<RouterResult>& results, bool underWay) const;
  // Writes what is asked up to now, the lock released meanwhile.
  bool Commit(std::unique_lock<std::mutex>* lock, uint64_t mine);

  const std::string retryPath_;
  const std::string listName_;
  const std::vector<FleetRouter>* routers_;
  FleetReport* report_;  // null when no report is open
  const std::string when_;
  // How long a router is held between its record and its answer: a drill's
  // window to kill the run there. 0 outside drills.
  const int64_t holdMs_;

  mutable std::mutex mutex_;
  std::condition_variable written_;
  RetryProgress progress_;
  std::vector<RouterResult> rows_;      // rows so far, for their reasons
  std::vector<RouterResult> pending_;   // state rows not yet written
  std::vector<int> pendingLines_;
  uint64_t asked_ = 0;     // records asked for
  uint64_t done_ = 0;      // records on the disk
  bool writing_ = false;   // a thread is writing
  std::string failure_;
};

// The platform's part (fleet_journal_posix.cc, fleet_journal_win32.cc).

/// Up to max bytes of path, from its start or its end, when it is a
/// regular file; false when there is none there (or it cannot be read).
bool ReadFleetFilePart(const std::string& path, bool fromEnd, size_t max, std::string* text);

/// How many names beside a file MoveFleetFileAside tries, and the name of
/// each: path.unfinished for the first, then path.unfinished-2, ...
constexpr int kAsideNames = 100;
std::string AsideName(const std::string& path, int attempt);

/// Renames path to path.unfinished (path.unfinished-2, ... when taken),
/// never over a file that is there; *moved is the new name.
bool MoveFleetFileAside(const std::string& path, std::string* moved, std::string* error);

#endif  // FLEET_FLEET_JOURNAL_H_

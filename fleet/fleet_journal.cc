#include "fleet/fleet_journal.h"

#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>

#include "base/numbers.h"
#include "base/wipe.h"

namespace {

// The drill's hold between a router's record and its answer, in
// milliseconds; read once, as the run starts.
int64_t HoldMsFromEnvironment() {
  const char* value = std::getenv("SWK_DRILL_HOLD_ANSWER_MS");
  if (value == nullptr) return 0;
  const int64_t ms = RoundToInteger(TextToNumber(value));
  return ms > 0 && ms <= 600000 ? ms : 0;
}

}  // namespace

FleetJournal::FleetJournal(std::string retryPath, std::string listName,
                           const std::vector<FleetRouter>* routers, FleetReport* report)
    : retryPath_(std::move(retryPath)),
      listName_(std::move(listName)),
      routers_(routers),
      report_(report != nullptr && report->IsOpen() ? report : nullptr),
      when_(LocalTimeText()),
      holdMs_(HoldMsFromEnvironment()) {
  progress_.underWay = true;
}

std::string FleetJournal::TextNow(const std::vector<RouterResult>& results,
                                  bool underWay) const {
  RetryProgress progress = progress_;
  progress.underWay = underWay;
  return RetryListText(listName_, when_, *routers_, results, &progress);
}

bool FleetJournal::Begin(std::string* error) {
  if (retryPath_.empty()) return true;
  std::string text;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    text = TextNow(rows_, true);
  }
  const bool written = WriteFleetRetry(retryPath_, text, error);
  Wipe(&text);
  return written;
}

bool FleetJournal::Commit(std::unique_lock<std::mutex>* lock, uint64_t mine) {
  while (done_ < mine && failure_.empty()) {
    if (writing_) {
      written_.wait(*lock);
      continue;
    }
    // This thread writes for every record asked so far.
    writing_ = true;
    const uint64_t upTo = asked_;
    std::vector<RouterResult> rows;
    rows.swap(pending_);
    std::vector<int> lines;
    lines.swap(pendingLines_);
    std::string text = retryPath_.empty() ? std::string() : TextNow(rows_, true);
    lock->unlock();
    // The report's rows reach the disk before the list without their lines
    // replaces the old one: a crash between the two leaves a router both
    // listed and recorded as being sent the answer, never neither. The two
    // flushes run side by side up to the rename.
    std::string reportError;
    bool reportWritten = true;
    std::thread flush;
    const auto flushReport = [this, &rows, &reportWritten, &reportError] {
      reportWritten = report_->Record(rows, &reportError);
    };
    std::string error;
    bool written = true;
    if (report_ != nullptr && !retryPath_.empty()) {
      flush = std::thread(flushReport);
      written = WriteFleetRetry(retryPath_, text, &error, [&](std::string*) {
        flush.join();
        return reportWritten;
      });
      if (flush.joinable()) flush.join();
    } else if (report_ != nullptr) {
      flushReport();
      written = reportWritten;
    } else {
      written = WriteFleetRetry(retryPath_, text, &error);
    }
    if (!written) {
      error = !reportWritten ? "the report: " + reportError : "the retry list " + error;
    }
    Wipe(&text);
    lock->lock();
    writing_ = false;
    if (written) {
      done_ = upTo;
    } else {
      failure_ = error;
      // No answer waiting for a record is sent now: they stay in the list.
      for (int line : lines) progress_.answeredLines.erase(line);
      for (int line : pendingLines_) progress_.answeredLines.erase(line);
    }
    written_.notify_all();
  }
  return done_ >= mine;
}

bool FleetJournal::BeforeAnswer(const RouterResult& row, std::string* reason) {
  // Neither file: nothing to record.
  if (report_ == nullptr && retryPath_.empty()) return true;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (failure_.empty()) {
      progress_.answeredLines.insert(row.line);
      RouterResult state = row;
      state.answering = true;
      pending_.push_back(std::move(state));
      pendingLines_.push_back(row.line);
      Commit(&lock, ++asked_);
    }
    if (!failure_.empty() && progress_.answeredLines.count(row.line) == 0) {
      *reason = "its record could not be written (" + failure_ + ")";
      return false;
    }
  }
  if (holdMs_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(holdMs_));
  return true;
}

void FleetJournal::SameRouter(int line, int ownerLine) {
  std::unique_lock<std::mutex> lock(mutex_);
  progress_.sameAs[line] = ownerLine;
  // Its router may already have taken the answer: the list drops it now.
  if (progress_.answeredLines.count(ownerLine) != 0 && failure_.empty()) {
    Commit(&lock, ++asked_);
  }
}

void FleetJournal::Finished(const RouterResult& row) {
  // The list names only the routers that did not reboot.
  if (OutcomeOf(row) == "rebooted") return;
  std::lock_guard<std::mutex> lock(mutex_);
  rows_.push_back(row);
}

bool FleetJournal::End(const std::vector<RouterResult>& results, std::string* error) {
  if (retryPath_.empty()) return true;
  std::string text;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    RetryProgress progress = progress_;
    progress.underWay = false;
    text = RetryListText(listName_, LocalTimeText(), *routers_, results, &progress);
  }
  const bool written = WriteFleetRetry(retryPath_, text, error);
  Wipe(&text);
  return written;
}

std::string FleetJournal::failure() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failure_;
}

std::string AsideName(const std::string& path, int attempt) {
  // Appended piece by piece: mingw's GCC 12 takes a chain of + on strings
  // for overlapping copies and warns.
  std::string name = path;
  name += ".unfinished";
  if (attempt > 1) {
    name += '-';
    name += std::to_string(attempt);
  }
  return name;
}

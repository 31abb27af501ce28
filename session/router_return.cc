/*
 * Tracks a router through its reboot from the moment the answer was sent. A caller starts a
 * ReturnWatch, asks ReturnWatchProbeDue when to probe, and feeds each probe's finding to
 * ReturnWatchNote, which decides when the router went down and when it serves again.
 * ReturnWatchTimeUp or ReturnWatchKeyShown then gives the verdict. All times are monotonic
 * milliseconds, with durations counted from the answer.
 */
#include "session/router_return.h"

#include "base/numbers.h"

bool ParseWaitSeconds(std::string_view text, int32_t* seconds) {
  int64_t value = 0;
  // *seconds is written only on success, so a failed parse leaves it as it was.
  if (!ParseDecimal(text, 1, kMaxWaitSeconds, &value)) return false;
  *seconds = static_cast<int32_t>(value);
  return true;
}

void ReturnWatchStart(int64_t answeredMs, int32_t seconds, int64_t nowMs, ReturnWatch* watch) {
  *watch = ReturnWatch();
  watch->answeredMs = answeredMs;
  // The deadline counts from the answer, not from the start; for example, answered at 5000 with 90
  // s gives a deadline of 95000.
  watch->deadlineMs = answeredMs + static_cast<int64_t>(seconds) * 1000;
  watch->nextProbeMs = nowMs;
}

bool ReturnWatchProbeDue(ReturnWatch* watch, int64_t nowMs) {
  if (nowMs < watch->nextProbeMs || nowMs >= watch->deadlineMs) return false;
  watch->nextProbeMs += kProbeIntervalMs;
  // A probe that ran late reschedules from now, so missed slots do not fire in a burst.
  if (watch->nextProbeMs <= nowMs) watch->nextProbeMs = nowMs + kProbeIntervalMs;
  return true;
}

ReturnStep ReturnWatchNote(ReturnWatch* watch, int64_t startMs, int64_t endMs,
                           ProbeFinding finding) {
  if (watch->down) {
    // Once down, only a serving router counts as back.
    return finding == ProbeFinding::kServing ? ReturnStep::kServing : ReturnStep::kNothing;
  }
  if (finding != ProbeFinding::kSilent) {
    // Anything but silence breaks a silent run: the host answered.
    watch->silentProbes = 0;
    if (finding != ProbeFinding::kRefused) return ReturnStep::kNothing;
    // A refusal means the host is up but not serving, so it counts as down at once.
    watch->down = true;
    watch->downAtMs = endMs;
    return ReturnStep::kWentDown;
  }
  if (watch->silentProbes++ == 0) watch->silentSinceMs = startMs;
  // Going down needs both enough silent probes and a long enough silent span; the down time is
  // when the silence began.
  if (watch->silentProbes < kSilentProbes || startMs - watch->silentSinceMs < kSilentSpanMs) {
    return ReturnStep::kNothing;
  }
  watch->down = true;
  watch->downAtMs = watch->silentSinceMs;
  return ReturnStep::kWentDown;
}

RouterReturn ReturnWatchTimeUp(const ReturnWatch& watch, int32_t seconds, int64_t nowMs) {
  RouterReturn verdict;
  verdict.outcome = ReturnOutcome::kBack;
  // Before the deadline, the verdict stays kBack with no reason set.
  if (nowMs < watch.deadlineMs) return verdict;
  const std::string limit = std::to_string(seconds);
  if (!watch.down) {
    verdict.outcome = ReturnOutcome::kNotDown;
    verdict.reason = "the router took the answer but did not go down within " + limit + " s.";
    return verdict;
  }
  verdict.outcome = ReturnOutcome::kNotBack;
  verdict.downMs = watch.downAtMs - watch.answeredMs;
  verdict.reason = "the router went down but did not come back within " + limit + " s.";
  return verdict;
}

RouterReturn ReturnWatchKeyShown(const ReturnWatch& watch, int64_t backAtMs, bool sameKey) {
  RouterReturn verdict;
  verdict.outcome = sameKey ? ReturnOutcome::kBack : ReturnOutcome::kKeyChanged;
  verdict.downMs = watch.downAtMs - watch.answeredMs;
  verdict.backMs = backAtMs - watch.answeredMs;
  if (!sameKey) verdict.reason = "the router's host key changed across the reboot.";
  return verdict;
}

std::string SecondsText(int64_t ms) {
  if (ms < 0) ms = 0;
  // Rounds to the nearest tenth; for example, 1249 ms gives "1.2" and 1250 ms gives "1.3".
  const int64_t tenths = (ms + 50) / 100;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

std::string WaitingLine(int32_t seconds) {
  return "waiting up to " + std::to_string(seconds) +
         " s for the router to go down and come back";
}

std::string WentDownLine(int64_t downMs) {
  return "router went down after " + SecondsText(downMs) + " s";
}

std::string BackLine(int64_t downMs, int64_t backMs) {
  // Both times count from the answer, so their difference is the downtime; down at 4000 and back
  // at 61000 reads "61.0 s, down for 57.0 s".
  return "router back after " + SecondsText(backMs) + " s, down for " +
         SecondsText(backMs - downMs) + " s";
}

/*
 * Turns each way a reboot can end, from the SSH conversation or from the wait for the router's
 * return, into an exit status and the words for the log line.
 */
#include "outcome/ending.h"

Ending EndingFor(SshFailure failure) {
  // The generic ending, used for kOther and for any value the switch does not name.
  constexpr Ending kFailed = {kExitFailed, "the reboot failed"};
  switch (failure) {
    case SshFailure::kNone: return {kExitDone, ""};
    case SshFailure::kOther: return kFailed;
    case SshFailure::kNameNotResolved: return {kExitNameNotResolved, "name not resolved"};
    case SshFailure::kConnectionRefused: return {kExitConnectionRefused, "connection refused"};
    case SshFailure::kTimedOut: return {kExitTimedOut, "timed out"};
    case SshFailure::kHostKeyRefused: return {kExitHostKeyRefused, "host key refused"};
    case SshFailure::kAuthenticationRefused: return {kExitLoginRefused, "authentication refused"};
    case SshFailure::kRemoteEnded: return {kExitNotDelivered, "the answer was not delivered"};
    case SshFailure::kRemoteFailed: return {kExitRouterFailed, "the router reported a failure"};
    // The reason itself, what to add and where, goes to the log line.
    case SshFailure::kNoSharedAlgorithm: return {kExitNoSharedAlgorithm, "no shared algorithm"};
  }
  // Reached only by a value outside the named cases.
  return kFailed;
}

Ending EndingFor(const RebootResult& result) {
  // Checked before the failure, so a router that did not ask ends as timed out whatever failure
  // the conversation recorded.
  if (result.notAsked) return {kExitTimedOut, "the router did not ask; the answer was sent anyway"};
  return EndingFor(result.failure);
}

bool AnswerTaken(const RebootResult& result) {
  // Counts notAsked as taken even when a failure is set, matching the ending above.
  return result.failure == SshFailure::kNone || result.notAsked;
}

Ending EndingFor(ReturnOutcome outcome) {
  switch (outcome) {
    case ReturnOutcome::kBack: return {kExitDone, ""};
    case ReturnOutcome::kNotDown: return {kExitNotDown, "the router did not go down"};
    case ReturnOutcome::kNotBack: return {kExitNotBack, "the router did not come back"};
    case ReturnOutcome::kKeyChanged: return {kExitHostKeyRefused, "host key changed across the reboot"};
    // No address ends with the same generic failure as the fallback below.
    case ReturnOutcome::kNoAddress: break;
  }
  return {kExitFailed, "the reboot failed"};
}

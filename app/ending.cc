/*
 * Turns the outcome of a router's session or of its watched return into an Ending, an exit status
 * and a reason. Each SSH failure gets its own status; kOther, and any value the switches do not
 * name, falls to the generic failed ending.
 */
#include "app/ending.h"

Ending EndingFor(SshFailure failure) {
  constexpr Ending kFailed = {kExitFailed, "the reboot failed"};
  switch (failure) {
    case SshFailure::kNone: return {kExitDone, ""};
    case SshFailure::kOther: return kFailed;
    case SshFailure::kNameNotResolved: return {2, "name not resolved"};
    case SshFailure::kConnectionRefused: return {3, "connection refused"};
    case SshFailure::kTimedOut: return {4, "timed out"};
    case SshFailure::kHostKeyRefused: return {5, "host key refused"};
    case SshFailure::kAuthenticationRefused: return {6, "authentication refused"};
    case SshFailure::kRemoteEnded: return {7, "the answer was not delivered"};
    case SshFailure::kRemoteFailed: return {8, "the router reported a failure"};
    // The reason itself, what to add and where, goes to the log line.
    case SshFailure::kNoSharedAlgorithm: return {9, "no shared algorithm"};
  }
  // Reached only for a value outside the enumerators, such as an integer cast to SshFailure.
  return kFailed;
}

Ending EndingFor(const RebootResult& result) {
  // Checked before the failure, so notAsked wins even over kNone; its status 4 is the same one
  // kTimedOut gives.
  if (result.notAsked) return {4, "the router did not ask; the answer was sent anyway"};
  return EndingFor(result.failure);
}

bool AnswerTaken(const RebootResult& result) {
  return result.failure == SshFailure::kNone || result.notAsked;
}

Ending EndingFor(ReturnOutcome outcome) {
  switch (outcome) {
    case ReturnOutcome::kBack: return {kExitDone, ""};
    case ReturnOutcome::kNotDown: return {11, "the router did not go down"};
    case ReturnOutcome::kNotBack: return {12, "the router did not come back"};
    case ReturnOutcome::kKeyChanged: return {5, "host key changed across the reboot"};
    // Breaks out to the generic failed ending below, as any unnamed value does.
    case ReturnOutcome::kNoAddress: break;
  }
  return {kExitFailed, "the reboot failed"};
}

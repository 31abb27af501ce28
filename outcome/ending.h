#ifndef OUTCOME_ENDING_H_
#define OUTCOME_ENDING_H_

#include <string_view>

#include "base/exit_status.h"
#include "session/reboot_session.h"
#include "session/router_return.h"

// How a run ends: the exit status a scheduled job sees, and the words for
// the log line, for each way the conversation or the wait can end.

/// How a reboot ended. A scheduled job sees nothing but the exit status:
/// each reason the reboot failed has its own, and its words in the log line.
struct Ending {
  int status;
  std::string_view reason;
};

/// The ending of a conversation with the router.
Ending EndingFor(SshFailure failure);

/// The ending of a whole conversation: a router that asked nothing and was
/// answered anyway (4) has words of its own.
Ending EndingFor(const RebootResult& result);

/// Whether the router was sent the whole answer and reported no failure,
/// asked or not: the one a wait for its return can confirm.
bool AnswerTaken(const RebootResult& result);

/// The ending when the router was waited for after it took the answer.
Ending EndingFor(ReturnOutcome outcome);

#endif  // OUTCOME_ENDING_H_

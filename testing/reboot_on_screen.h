#ifndef TESTING_REBOOT_ON_SCREEN_H_
#define TESTING_REBOOT_ON_SCREEN_H_

// The reboot conversation for the tests of the conversation and of the SSH
// library beneath it: what it says goes to the in-memory screen.

#include <string_view>

#include "session/reboot_session.h"

/// Reboot (session/reboot_session.h) with a copy of password, its words
/// printed as a single run prints them: each stage when verbose, each
/// failure's headline and its "Reason: " line. Nothing pauses (the pause
/// after a failure is the program's). kNone when the answer was delivered
/// and the router reported no failure, else why not; *result, when given,
/// receives the whole result.
SshFailure RebootOnScreen(std::string_view user, std::string_view password,
                          std::string_view port, bool verbose, std::string_view address,
                          RebootResult* result = nullptr);

#endif  // TESTING_REBOOT_ON_SCREEN_H_

// The single run's conversation on the console: verbose only for "y", and
// the pause after a failure before the session opened. The conversation
// itself is tested beside its code, in session/reboot_session_test.cc.

#include "app/reboot_console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/memory_screen.h"
#include "testing/ssh_script.h"

namespace {

using Lines = std::vector<std::string>;

// The two lines a connection failure can add, compared in full; the connecting line shows only in
// verbose mode and stands before the failure line.
const char kConnecting[] = "connecting to 192.0.2.1 and sending reboot command";
const char kConnectFailed[] = "Connection attempt failed. Error: 'invalid client'.";

// Collects the kinds of the scripted SSH calls in the order they were made, so a test can check
// that nothing followed a failed connect.
std::vector<SshCallKind> Kinds() {
  std::vector<SshCallKind> kinds;
  for (const SshCall& call : SshScriptCalls()) kinds.push_back(call.kind);
  return kinds;
}

// Resets the in-memory screen (400 by 25) and the scripted SSH, then runs one session.
// RunRebootSession takes verbose before the address, unlike this helper; every default but verbose
// gives a working login.
SshFailure RunScripted(const SshScript& script, const std::string& verbose,
         const std::string& address = "192.0.2.1", const std::string& user = "admin",
         const std::string& password = "s3cret", const std::string& port = "22") {
  MemoryScreenReset(400, 25);
  SshScriptReset(script);
  return RunRebootSession(user, password, port, verbose, address);
}

// Verbose is exactly "y": case or a longer word turns it off. With the default script each run
// succeeds, never pauses and makes 4 SSH calls.
TEST(RebootOnConsole, OnlyExactlyYIsVerbose) {
  const struct {
    const char* verbose;
    bool printed;
  } kCases[] = {{"y", true}, {"Y", false}, {"yes", false}, {"", false}, {"n", false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.verbose);
    EXPECT_EQ(RunScripted(SshScript(), c.verbose), SshFailure::kNone);
    EXPECT_EQ(MemoryScreenLines().empty(), !c.printed);
    EXPECT_TRUE(MemoryScreenSleeps().empty());
    EXPECT_EQ(SshScriptCalls().size(), 4u);
  }
}

// A connect answered with kInvalidClient ends as kOther in both modes, shows the failure and its
// reason, pauses 4000 once and makes no call after the connect.
TEST(RebootOnConsole, ConnectionFailureIsReportedInBothModesWithItsPause) {
  for (const char* verbose : {"y", "n"}) {
    SCOPED_TRACE(verbose);
    SshScript script;
    script.connectResult = kInvalidClient;
    EXPECT_EQ(RunScripted(script, verbose), SshFailure::kOther);
    Lines expected = {kConnectFailed, "Reason: the SSH library gave no reason."};
    if (std::string(verbose) == "y") expected.insert(expected.begin(), kConnecting);
    EXPECT_EQ(MemoryScreenLines(), expected);
    EXPECT_EQ(MemoryScreenSleeps(), (std::vector<int32_t>{4000}));
    EXPECT_EQ(Kinds(), (std::vector<SshCallKind>{SshCallKind::kConnect}));
  }
}

}  // namespace

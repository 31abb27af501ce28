/*
 * Test fixture steps for rebooting through a throwaway local user whose script plays the router.
 * PrepareRouter makes a temporary directory, the user, the ask.sh script, a private HOME and a
 * private system ssh_config. StartLibrary initializes the SSH library. The Expect methods run
 * RebootOnScreen against port_ and check the in-memory screen and the files the script wrote.
 * TearDown undoes the steps, checking initialized_ and ownSystemConfig_ so it also works after a
 * setup that stopped partway.
 */
#include "testing/forced_command_router.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "testing/reboot_on_screen.h"
#include "ssh/ssh_library.h"
#include "testing/memory_screen.h"

const char kRouterPassword[] = "Kick-7 pass";

void ForcedCommandRouterTest::PrepareRouter(const char* userPrefix) {
  dir_ = MakeTempDir();
  ASSERT_FALSE(dir_.empty());
  // 0755 lets the throwaway user, who does not own the directory, reach ask.sh and out/ inside it.
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  ASSERT_TRUE(AddThrowawayUser(userPrefix, dir_, kRouterPassword, &user_));
  ASSERT_EQ(mkdir((dir_ + "/out").c_str(), 0755), 0);
  // Only out/ belongs to the throwaway user. The script writes the command and the answer there,
  // and the test reads them back.
  ASSERT_EQ(Shell("chown " + user_.name + " " + dir_ + "/out"), 0);
  // ask.sh records SSH_ORIGINAL_COMMAND, asks the question and records the reply. An eof file in
  // dir_ makes it close its output at once, and a fail file makes it print a failure and exit with
  // status 1.
  ASSERT_TRUE(WriteFile(dir_ + "/ask.sh",
                        "#!/bin/sh\n"
                        "printf '%s\\n' \"$SSH_ORIGINAL_COMMAND\" > " + dir_ + "/out/command\n"
                        // Output ends at once; the command lives on a moment.
                        "if [ -e " + dir_ + "/eof ]; then exec >&- 2>&-; sleep 1; exit 0; fi\n"
                        "printf 'Reboot now? [y/N]: '\n"
                        "read -r answer\n"
                        "printf '%s\\n' \"$answer\" > " + dir_ + "/out/answer\n"
                        "if [ -e " + dir_ + "/fail ]; then\n"
                        "  printf 'failure: not enough permissions\\n'; exit 1\n"
                        "fi\n"
                        "printf 'rebooting\\n'\n"));
  ASSERT_EQ(chmod((dir_ + "/ask.sh").c_str(), 0755), 0);
  home_ = dir_ + "/home";
  ASSERT_EQ(mkdir(home_.c_str(), 0700), 0);
  // HOME points at an empty private directory, so ExpectVerboseRebootDelivered can list exactly
  // what the run wrote there. The old value is saved for TearDown.
  SaveVariable("HOME", &savedHome_);
  setenv("HOME", home_.c_str(), 1);
  // The machine's ssh_config is the test's own: an empty file bound over it
  // in a mount namespace no other process sees.
  systemConfig_ = dir_ + "/ssh_config";
  ownSystemConfig_ = OwnSystemSshConfig(systemConfig_);
  ASSERT_TRUE(ownSystemConfig_) << "no private " << kSystemSshConfig;
}

void ForcedCommandRouterTest::StartLibrary() {
  ASSERT_NE(SshInitializeA("", nullptr), 0);
  initialized_ = true;
}

// Undoes setup in roughly reverse order: the library, the server child, the user, the config
// binding, HOME, and then the directory.
void ForcedCommandRouterTest::TearDown() {
  if (initialized_) SshUninitialize();
  StopChild(&server_);
  RemoveThrowawayUser(&user_);
  if (ownSystemConfig_) ReleaseSystemSshConfig();
  RestoreVariable(&savedHome_);
  RemoveTree(dir_);
}

void ForcedCommandRouterTest::ExpectVerboseRebootDelivered() {
  // Wide enough for the first contact's line with its long file name.
  MemoryScreenReset(300, 25);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(RebootOnScreen(user_.name, kRouterPassword, std::to_string(port_), true, "127.0.0.1"),
            SshFailure::kNone);
  // Loose, against waiting out the 20 s deadline; speed is the benchmark's.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // The first contact says what it recorded, as ssh's "Permanently added".
  const std::vector<std::string> lines = MemoryScreenLines();
  // Exactly four lines: the stage line, the first-contact notice, the answer that was given, and
  // the disconnect.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "connecting to 127.0.0.1 and sending reboot command");
  const std::string added = "permanently added '[127.0.0.1]:" + std::to_string(port_) + "' (";
  EXPECT_EQ(lines[1].substr(0, added.size()), added) << lines[1];
  EXPECT_NE(lines[1].find(" key SHA256:"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2], "responding 'y' to question");
  EXPECT_EQ(lines[3], "disconnecting from 127.0.0.1");
  EXPECT_EQ(ReadAll(dir_ + "/out/command"), "/system reboot\n");
  EXPECT_EQ(ReadAll(dir_ + "/out/answer"), "y\n");
  // The unknown router's key is recorded, and nothing else is written.
  EXPECT_EQ(ListDir(home_), std::vector<std::string>{".ssh"});
  EXPECT_EQ(ListDir(home_ + "/.ssh"), std::vector<std::string>{"known_hosts"});
  const std::string recorded = ReadAll(home_ + "/.ssh/known_hosts");
  // rfind at position 0 tests that the text starts with the bracketed address and port, followed
  // by a space.
  EXPECT_EQ(recorded.rfind("[127.0.0.1]:" + std::to_string(port_) + " ", 0), 0u) << recorded;
  // A single newline means exactly one known_hosts entry was written.
  EXPECT_EQ(std::count(recorded.begin(), recorded.end(), '\n'), 1) << recorded;
}

void ForcedCommandRouterTest::ExpectWrongPasswordRefused() {
  MemoryScreenReset(120, 25);
  // With verbose off, only the failure lines reach the screen. The refused login must leave
  // out/command empty because the command never ran.
  EXPECT_EQ(RebootOnScreen(user_.name, "wrong", std::to_string(port_), false, "127.0.0.1"),
            SshFailure::kAuthenticationRefused);
  EXPECT_EQ(MemoryScreenLines(),
            (std::vector<std::string>{"Connection attempt failed. Error: 'invalid client'.",
                                      "Reason: the user name or password was refused."}));
  EXPECT_EQ(ReadAll(dir_ + "/out/command"), "");
}

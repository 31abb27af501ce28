// The SSH configuration's trust options against the router simulator, each
// row judged beside OpenSSH's client on the same files: ssh runs with
// `-F` on the very configuration swKicker reads, under sshpass so that it
// would send the password wherever its configuration lets it. Wherever
// ssh refuses to start, refuses the key or sends no password, the router
// sees no password from swKicker either.
//
// As root the machine's /etc/ssh is replaced by an empty folder in a
// private mount namespace, so that only the row's file counts.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ssh_files/ssh_config.h"
#include "ssh/ssh_library.h"
#include "testing/test_process.h"
#include "testing/test_servers.h"

namespace {

// The machine's system-wide SSH folder. As root, SetUp binds the empty dir_/etc_ssh over it so
// that no system file decides a row, and TearDown detaches that mount again.
const char kEtcSsh[] = "/etc/ssh";
// known_hosts listing the simulator's own key.
const char kKnown[] = "[127.0.0.1]:{P} ssh-ed25519 {Sk}\n";

// What OpenSSH's client made of a row.
enum class SshSays {
  kNoStart,     // refused to start: a bad configuration line
  kKeyRefused,  // "Host key verification failed."
  kAsks,        // asks whether to trust an unknown key; nobody answers
  kNoPassword,  // went on, and the router saw no password
  kPassword,    // the router saw the password
};

// Gives each verdict a readable text, so that EXPECT_STREQ shows which way ssh and the row differ.
// The "?" after the switch is reached only by a value outside the enum.
const char* Name(SshSays says) {
  switch (says) {
    case SshSays::kNoStart: return "refused to start";
    case SshSays::kKeyRefused: return "key refused";
    case SshSays::kAsks: return "asks about the key";
    case SshSays::kNoPassword: return "no password";
    case SshSays::kPassword: return "password sent";
  }
  return "?";
}

// One trust option tried both ways on the same files: OpenSSH's client is run first and must give
// the verdict in ssh, then the library connects and must fail as failure says, with reason inside
// its reason text.
struct Row {
  const char* name;
  // The user's configuration and known_hosts; {P} is the simulator's port,
  // {Sk} its key (base64), {Ok} another key, {D} the test's folder.
  const char* config;
  const char* knownHosts;
  // The RevokedHostKeys file {D}/revoked, when not null; "KRL" makes it a
  // binary key revocation list of the router's key (ssh-keygen -k).
  const char* revoked;
  SshSays ssh;
  // kNone means the library's session went through and the remote command was sent; any other
  // value is the failure SshGetLastError must report.
  SshFailure failure;  // swKicker's; kNone: rebooted
  const char* reason;  // a part of swKicker's reason
  // When false, RunRows skips the row in the sshd run (TrustOptionsAgainstOpenSshsSshd) and runs
  // it only against the simulator.
  bool alsoOnSshd;
};

const Row kRows[] = {
    {"HostKeyAlias: another key under the alias",
     "Host r1\n HostName 127.0.0.1\n Port {P}\n HostKeyAlias router1\n",
     "router1 ssh-ed25519 {Ok}\n", nullptr, SshSays::kKeyRefused, SshFailure::kHostKeyRefused,
     "has changed", true},
    {"HostKeyAlias: the router's key under the alias",
     "Host r1\n HostName 127.0.0.1\n Port {P}\n HostKeyAlias Router1\n",
     "router1 ssh-ed25519 {Sk}\n[127.0.0.1]:{P} ssh-ed25519 {Ok}\n", nullptr, SshSays::kPassword,
     SshFailure::kNone, "", true},
    {"RevokedHostKeys holds the router's key",
     "Host r1\n HostName 127.0.0.1\n Port {P}\n RevokedHostKeys {D}/revoked\n", "",
     "# revoked\nssh-ed25519 {Sk} old\n", SshSays::kKeyRefused, SshFailure::kHostKeyRefused,
     "revoked: {D}/revoked line 2", true},
    {"RevokedHostKeys is a binary key revocation list holding the router's key",
     "Host r1\n HostName 127.0.0.1\n Port {P}\n RevokedHostKeys {D}/revoked\n", "", "KRL",
     SshSays::kKeyRefused, SshFailure::kHostKeyRefused,
     "is a binary key revocation list, which swKicker cannot read", true},
    {"RevokedHostKeys file missing",
     "Host r1\n HostName 127.0.0.1\n Port {P}\n RevokedHostKeys {D}/nothing\n", "", nullptr,
     SshSays::kKeyRefused, SshFailure::kHostKeyRefused, "{D}/nothing is missing", false},
    {"a byte order mark before StrictHostKeyChecking no",
     "\xEF\xBB\xBFHost r*\n HostName 127.0.0.1\n Port {P}\n StrictHostKeyChecking no\n"
     " UserKnownHostsFile /dev/null\n",
     "[127.0.0.1]:{P} ssh-ed25519 {Ok}\n", nullptr, SshSays::kNoStart, SshFailure::kOther,
     "config:1: unknown option \\xEF\\xBB\\xBFhost", false},
    {"a typo before StrictHostKeyChecking no",
     "Hots lab\nHost r1\n HostName 127.0.0.1\n Port {P}\n StrictHostKeyChecking no\n", "", nullptr,
     SshSays::kNoStart, SshFailure::kOther, "config:1: unknown option hots", true},
    {"PasswordAuthentication no under Host *",
     "Host r1\n HostName 127.0.0.1\n Port {P}\nHost *\n PasswordAuthentication no\n", kKnown,
     nullptr, SshSays::kNoPassword, SshFailure::kAuthenticationRefused,
     "excludes password authentication by PasswordAuthentication no at {D}/home/.ssh/config:5",
     true},
    {"PreferredAuthentications publickey",
     "Host r1\n HostName 127.0.0.1\n Port {P}\nHost *\n PreferredAuthentications publickey\n",
     kKnown, nullptr, SshSays::kNoPassword, SshFailure::kAuthenticationRefused,
     "PreferredAuthentications publickey at", true},
    {"NumberOfPasswordPrompts 0",
     "Host r1\n HostName 127.0.0.1\n Port {P}\nHost *\n NumberOfPasswordPrompts 0\n", kKnown,
     nullptr, SshSays::kNoPassword, SshFailure::kAuthenticationRefused,
     "NumberOfPasswordPrompts 0 at", true},
    {"BatchMode yes", "Host r1\n HostName 127.0.0.1\n Port {P}\nHost *\n BatchMode yes\n", kKnown,
     nullptr, SshSays::kNoPassword, SshFailure::kAuthenticationRefused, "BatchMode yes at", true},
    {"UserKnownHostsFile none beside a file",
     "Host r1\n HostName 127.0.0.1\n Port {P}\n UserKnownHostsFile none ~/.ssh/kh2\n", "", nullptr,
     SshSays::kNoStart, SshFailure::kOther, "\"none\" must stand alone", false},
    {"known_hosts2, read by default, holds another key",
     "Host r1\n HostName 127.0.0.1\n Port {P}\n", "KH2:[127.0.0.1]:{P} ssh-ed25519 {Ok}\n", nullptr,
     SshSays::kKeyRefused, SshFailure::kHostKeyRefused,
     "has changed: {D}/home/.ssh/known_hosts2 line 1", true},
    {"StrictHostKeyChecking ask, the router unknown",
     "Host r1\n HostName 127.0.0.1\n Port {P}\n StrictHostKeyChecking ask\n", "", nullptr,
     SshSays::kAsks, SshFailure::kHostKeyRefused, "StrictHostKeyChecking is ask", false},
};

// Where a server tells what it saw: the record after a mark taken before
// each client runs, and whether it holds a password.
struct Server {
  // Stays -1 until a server has started; both starters return false unless this ends up positive.
  int port = -1;
  std::string user;
  std::string password;
  // A position in the server's log, taken before a client runs. For the simulator it is a count of
  // lines; for sshd it is a count of bytes.
  std::function<size_t()> mark;
  // The server's record of the first connection after mark, waiting up to waitMs for it to appear.
  // Empty when none came in time.
  std::function<std::string(size_t mark, int waitMs)> seenSince;
  // Judges a record from seenSince. An empty record means nobody connected, and so no password was
  // seen.
  std::function<bool(const std::string&)> sawPassword;
};

// Each test gets a fresh temporary folder with its own HOME and .ssh, two ed25519 keys, a running
// router simulator and an initialized SSH library. TearDown undoes all of it, including any sshd
// and throwaway user a test started.
class ConfigInteropTest : public testing::Test {
 protected:
  // The order matters. HOME is pointed at the test's folder before the library is initialized or
  // any configuration is read. The keys exist before the simulator starts, because the simulator
  // is handed host_key.
  void SetUp() override {
    dir_ = MakeTempDir();
    ASSERT_FALSE(dir_.empty());
    home_ = dir_ + "/home";
    ASSERT_EQ(mkdir(home_.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((home_ + "/.ssh").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir_ + "/etc_ssh").c_str(), 0755), 0);
    SaveVariable("HOME", &savedHome_);
    setenv("HOME", home_.c_str(), 1);
    // ownEtc_ is true only when all of these succeed, and the chain stops at the first failure.
    // unshare gives this process its own mount namespace; marking / recursively private keeps the
    // next mount from reaching other namespaces; the bind then hides the real /etc/ssh. A non-root
    // run keeps the machine's /etc/ssh and leaves ownEtc_ false.
    ownEtc_ = geteuid() == 0 && unshare(CLONE_NEWNS) == 0 &&
              mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) == 0 &&
              mount((dir_ + "/etc_ssh").c_str(), kEtcSsh, "none", MS_BIND, nullptr) == 0;
    // host_key is the simulator's key and is written as {Sk} in rows. other_key is never served
    // and stands in rows as {Ok}, the key that does not match.
    for (const char* key : {"host_key", "other_key"}) {
      ASSERT_EQ(Shell("ssh-keygen -q -t ed25519 -N '' -C '' -f " + dir_ + "/" + key), 0);
    }
    ASSERT_TRUE(StartSimulator("sim", {}, &sim_, &sim_server_));
    port_ = sim_server_.port;
    // SshInitializeA reports success with a nonzero value. initialized_ is set only after that, so
    // TearDown uninitializes only a library that did start.
    ASSERT_NE(SshInitializeA("", nullptr), 0);
    initialized_ = true;
  }

  // Runs even after a failed SetUp. Stopping a child that never started, and removing a user that
  // was never added, are part of every teardown. The bind mount is detached before the folder
  // under it is removed, and HOME is restored before the removal.
  void TearDown() override {
    if (initialized_) SshUninitialize();
    StopChild(&sim_);
    StopChild(&interactiveSim_);
    StopChild(&sshd_);
    RemoveThrowawayUser(&sshdUser_);
    if (ownEtc_) umount2(kEtcSsh, MNT_DETACH);
    RestoreVariable(&savedHome_);
    RemoveTree(dir_);
  }

  // The simulator with the test's host key and extra arguments, logging to
  // dir_/NAME.log.
  bool StartSimulator(const std::string& name, const std::vector<std::string>& extra, Child* child,
                      Server* server) {
    // The simulator writes one JSON line per connection to this file; mark and seenSince read it.
    const std::string log = dir_ + "/" + name + ".log";
    std::vector<std::string> argv = {
        SWK_ROUTER_SIM, "--host-key", dir_ + "/host_key",     "--log", log, "--user", user_,
        "--lifetime",   "600",        "--connection-seconds", "30"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    std::string line;
    // The child's first output line is its port. std::atoi returns 0 for anything that is not a
    // number, which the port > 0 check at the end turns into failure.
    if (!StartChild(argv, child) || !ReadChildLine(child, 10000, &line)) return false;
    server->port = std::atoi(line.c_str());
    server->user = user_;
    server->password = password_;
    // One JSON line per connection, written when it ends.
    server->mark = [log] { return WaitForLines(log, 0, 0).size(); };
    // Waits for mark + 1 lines and returns the line at index mark, the first connection after the
    // mark. With mark 3 it waits for four lines and returns lines[3], or an empty string if fewer
    // arrived within waitMs.
    server->seenSince = [log](size_t mark, int waitMs) {
      const std::vector<std::string> lines = WaitForLines(log, mark + 1, waitMs);
      return lines.size() > mark ? lines[mark] : std::string();
    };
    // Either a password attempt count other than "0" or a password field that is not null counts
    // as a password seen.
    server->sawPassword = [](const std::string& seen) {
      return !seen.empty() &&
             (JsonField(seen, "password_attempts") != "0" || JsonField(seen, "password") != "null");
    };
    return server->port > 0;
  }

  // OpenSSH's sshd with a throwaway user, its log showing every
  // authentication attempt.
  bool StartSshd(Server* server) {
    // This password is given to the throwaway user and is the one sshpass and the library send.
    server->password = "Kick-7 pass";
    if (!AddThrowawayUser("swkci", dir_, server->password, &sshdUser_)) return false;
    server->user = sshdUser_.name;
    const std::string log = dir_ + "/sshd.log";
    // The :: calls the free StartSshd helper, not this member of the same name. LogLevel DEBUG1
    // makes sshd log the authentication attempts that SshdSawPassword looks for.
    server->port = ::StartSshd(dir_, sshdUser_.name, "/bin/true", "LogLevel DEBUG1\n", log, &sshd_);
    // For sshd the mark is the log's length in bytes, and SshdLogSince reads what was appended
    // after that offset.
    server->mark = [log] { return ReadAll(log).size(); };
    server->seenSince = [log](size_t mark, int waitMs) { return SshdLogSince(log, mark, waitMs); };
    server->sawPassword = SshdSawPassword;
    return server->port > 0;
  }

  // Fills a row's placeholders: {P} with the given port, {Sk} and {Ok} with the two public keys in
  // base64, and {D} with the test's folder.
  std::string Expand(std::string text, int port) {
    ReplaceAll(&text, "{P}", std::to_string(port));
    ReplaceAll(&text, "{Sk}", PublicBase64(dir_ + "/host_key.pub"));
    ReplaceAll(&text, "{Ok}", PublicBase64(dir_ + "/other_key.pub"));
    ReplaceAll(&text, "{D}", dir_);
    return text;
  }

  // The simulator's port, for tests that use sim_server_.
  std::string Expand(std::string text) { return Expand(text, port_); }

  // The simulator's line for the connection after mark; empty for none.
  std::string SeenSince(size_t mark, int waitMs) { return sim_server_.seenSince(mark, waitMs); }
  // The simulator's current line count; SeenSince pairs with it.
  size_t Mark() { return sim_server_.mark(); }

  // OpenSSH's client on the row's files, with the password to hand.
  // ssh takes "~" from the passwd entry, not from HOME: its two default
  // files are named. Its default for an unknown router is to ask; sshpass
  // then ends with status 6 and nothing is sent.
  SshSays AskSsh(const std::string& host, std::string* messages, const std::string& extra = "") {
    // Runs ssh against the simulator.
    return AskSsh(sim_server_, host, messages, extra);
  }
  SshSays AskSsh(const Server& server, const std::string& host, std::string* messages,
                 const std::string& extra) {
    // The mark is taken before ssh runs, so the record read afterwards is this run's connection
    // and not an earlier one.
    const size_t mark = server.mark();
    const std::string out = dir_ + "/ssh.out";
    // sshpass supplies the password to any prompt, and stdin is /dev/null. A question about an
    // unknown key therefore goes unanswered. Both default known_hosts files are named explicitly,
    // and all output goes to ssh.out.
    const int status =
        Shell("HOME=" + home_ + " sshpass -p '" + server.password + "' ssh -F " + home_ +
              "/.ssh/config -o ConnectTimeout=10 -o 'UserKnownHostsFile=" + home_ +
              "/.ssh/known_hosts " + home_ + "/.ssh/known_hosts2' " + extra + " -l " + server.user +
              " " + host + " true </dev/null >" + out + " 2>&1");
    *messages = ReadAll(out);
    // These messages mean ssh rejected its configuration before contacting anyone, so they are
    // checked first. A key refusal is checked next, then sshpass's status 6 for a host key
    // question, and only then the server's record of a password.
    if (messages->find("Bad configuration option") != std::string::npos ||
        messages->find("bad configuration options") != std::string::npos ||
        messages->find("Bad owner or permissions") != std::string::npos ||
        messages->find("expand: failed") != std::string::npos ||
        messages->find("invalid environment variable expansion") != std::string::npos) {
      return SshSays::kNoStart;
    }
    if (messages->find("Host key verification failed.") != std::string::npos) {
      return SshSays::kKeyRefused;
    }
    // Status 6 is sshpass's sign that ssh asked about the host key (see above), and nothing was
    // sent.
    if (WEXITSTATUS(status) == 6) return SshSays::kAsks;
    // Waits up to 15 s for the server's record of this connection.
    return server.sawPassword(server.seenSince(mark, 15000)) ? SshSays::kPassword
                                                             : SshSays::kNoPassword;
  }

  // One session of swKicker's to host (r1 in the configuration): how it
  // ended, and what the server saw of it (waiting up to waitMs).
  struct Attempt {
    // kNone when the session went through.
    SshFailure failure = SshFailure::kNone;
    // The library's reason text for the failure, read together with failure.
    std::string reason;
    // The server's record of this session; empty when nothing reached the server within the wait.
    std::string seen;
  };
  // A port of 0 leaves the port to the configuration's Port line. Rows write the server's port
  // there, and side rows with givePort pass it here instead.
  Attempt Connect(const Server& server, const char* host, int port, const std::string& user,
                  int waitMs = 15000) {
    // Zeroed so every option the test does not set stays at its default. size tells the library
    // how large this structure is.
    SshConnectOptions options = {};
    options.size = sizeof options;
    std::strcpy(options.remoteCommand, "/system reboot");
    const size_t mark = server.mark();
    const SshClient client =
        SshConnectA(host, port, user.c_str(), server.password.c_str(), 20, 512, &options, nullptr);
    char reason[kReasonTextBytes];
    Attempt attempt;
    // Read right after the connect and before SshDisconnect, so the failure and reason belong to
    // this connect.
    attempt.failure = SshGetLastError(reason, sizeof reason);
    attempt.reason = reason;
    // Only a client the connect returned is disconnected.
    if (client != kInvalidClient) SshDisconnect(client);
    // A short waitMs is passed where no connection is expected, so the check for an empty record
    // does not sit through the full 15 s.
    attempt.seen = server.seenSince(mark, waitMs);
    return attempt;
  }

  // Each row rewrites every file it depends on: the configuration, both known_hosts files and the
  // revocation file. No row's outcome then depends on the row before it.
  void RunRows(const Server& server, bool sshdRowsOnly) {
    for (const Row& row : kRows) {
      // sshdRowsOnly skips rows marked alsoOnSshd false.
      if (sshdRowsOnly && !row.alsoOnSshd) continue;
      SCOPED_TRACE(row.name);
      // The port comes from the server under test, so the same rows serve both the simulator and
      // sshd.
      ASSERT_TRUE(WriteFile(home_ + "/.ssh/config", Expand(row.config, server.port)));
      // "KH2:" puts the text in known_hosts2 instead.
      const std::string knownHosts = row.knownHosts;
      const bool second = knownHosts.rfind("KH2:", 0) == 0;
      ASSERT_TRUE(
          WriteFile(home_ + "/.ssh/known_hosts", second ? "" : Expand(knownHosts, server.port)));
      // Removed on every row, so a known_hosts2 written by an earlier row cannot decide this one.
      unlink((home_ + "/.ssh/known_hosts2").c_str());
      if (second) {
        ASSERT_TRUE(
            WriteFile(home_ + "/.ssh/known_hosts2", Expand(knownHosts.substr(4), server.port)));
      }
      // Cleared for the same reason. A row with revoked null then finds no revocation file.
      unlink((dir_ + "/revoked").c_str());
      // "KRL" is not file text. ssh-keygen -k builds a binary key revocation list from the
      // simulator's public key.
      if (row.revoked != nullptr && std::string(row.revoked) == "KRL") {
        ASSERT_EQ(Shell("ssh-keygen -q -k -f " + dir_ + "/revoked " + dir_ + "/host_key.pub"), 0);
      } else if (row.revoked != nullptr) {
        ASSERT_TRUE(WriteFile(dir_ + "/revoked", Expand(row.revoked, server.port)));
      }
      // Saved so that whatever ssh records in known_hosts is rolled back before the library reads
      // the same file.
      const std::string before = ReadAll(home_ + "/.ssh/known_hosts");

      std::string messages;
      const SshSays ssh = AskSsh(server, "r1", &messages, "");
      EXPECT_STREQ(Name(ssh), Name(row.ssh)) << messages;
      ASSERT_TRUE(WriteFile(home_ + "/.ssh/known_hosts", before));

      // 500 ms where ssh refused to start, since no connection should come; 15 s otherwise.
      const Attempt attempt =
          Connect(server, "r1", 0, server.user, row.ssh == SshSays::kNoStart ? 500 : 15000);
      EXPECT_EQ(static_cast<int>(attempt.failure), static_cast<int>(row.failure)) << attempt.reason;
      // The reason is expanded too, so a {D} in a row's expected reason matches the real folder.
      // Only a part of the reason has to match.
      EXPECT_NE(attempt.reason.find(Expand(row.reason, server.port)), std::string::npos)
          << attempt.reason;
      // A configuration ssh refuses is refused before anyone is contacted.
      const std::string& seen = attempt.seen;
      // A configuration ssh refuses must stop the library before it connects. The test checks both
      // servers' signs of a connection: sshd's "Connection from" and the simulator's "connection"
      // field.
      if (row.ssh == SshSays::kNoStart) {
        EXPECT_EQ(server.sawPassword(seen), false);
        EXPECT_EQ(seen.find("Connection from"), std::string::npos) << seen;
        EXPECT_EQ(seen.find("\"connection\""), std::string::npos) << seen;
      }
      // The library sends the password exactly where ssh did.
      EXPECT_EQ(server.sawPassword(seen), row.ssh == SshSays::kPassword) << seen;
    }
  }

  std::string dir_;
  std::string home_;
  // The simulator's login; StartSimulator hands both of these to it.
  std::string user_ = "admin";
  std::string password_ = "secret";
  // The main simulator's port, used by Expand's one-argument form.
  int port_ = -1;
  // True only when SetUp replaced /etc/ssh; tests that write a system-wide file check it first.
  bool ownEtc_ = false;
  Server sim_server_;
  // Started only by tests that run sshd; TearDown stops it either way.
  Child sshd_;
  ThrowawayUser sshdUser_;
  bool initialized_ = false;
  Child sim_;
  // The simulator that takes keyboard-interactive only, kept here so TearDown stops it too.
  Child interactiveSim_;
  SavedVariable savedHome_;
};

TEST_F(ConfigInteropTest, TrustOptionsSendThePasswordOnlyWhereSshWould) {
  RunRows(sim_server_, false);
}

// Without root, sshd and the throwaway user cannot be set up, so the test is skipped.
TEST_F(ConfigInteropTest, TrustOptionsAgainstOpenSshsSshd) {
  if (geteuid() != 0) GTEST_SKIP() << "sshd needs root";
  Server sshd;
  ASSERT_TRUE(StartSshd(&sshd));
  RunRows(sshd, true);
}

// A router that takes the password only by keyboard-interactive: the
// switch for that way (and its old spelling) keeps the password home, the
// password method's switch does not.
TEST_F(ConfigInteropTest, KeyboardInteractiveIsExcludedByItsOwnSwitch) {
  Server server;
  // A second simulator that takes the password only by keyboard-interactive. It logs to its own
  // interactive.log, so its records do not mix with the main simulator's.
  ASSERT_TRUE(StartSimulator("interactive", {"--keyboard-interactive"}, &interactiveSim_, &server));
  const struct {
    const char* line;
    bool sent;
  } kCases[] = {
      {"KbdInteractiveAuthentication no", false},
      {"ChallengeResponseAuthentication no", false},
      {"PasswordAuthentication no", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    ASSERT_TRUE(
        WriteFile(home_ + "/.ssh/config",
                  Expand(std::string("Host r1\n HostName 127.0.0.1\n Port {P}\n ") + c.line + "\n",
                         server.port)));
    // Written with the simulator's own key (both simulators serve host_key). The key check passes,
    // and only the authentication switch decides.
    ASSERT_TRUE(WriteFile(home_ + "/.ssh/known_hosts", Expand(kKnown, server.port)));
    std::string messages;
    EXPECT_STREQ(Name(AskSsh(server, "r1", &messages, "")),
                 Name(c.sent ? SshSays::kPassword : SshSays::kNoPassword))
        << messages;
    const Attempt attempt = Connect(server, "r1", 0, server.user);
    EXPECT_EQ(server.sawPassword(attempt.seen), c.sent);
    if (!c.sent) {
      EXPECT_EQ(attempt.failure, SshFailure::kAuthenticationRefused);
      // The switch is the configuration's fourth line, after Host, HostName and Port, hence ":4"
      // at the end of the reason.
      EXPECT_EQ(attempt.reason,
                "the password was not sent: the SSH configuration excludes "
                "keyboard-interactive by " +
                    std::string(c.line) + " at " + home_ + "/.ssh/config:4.");
    }
  }
}

// Under HostKeyAlias both clients record an unknown router by the alias
// alone, the same line.
TEST_F(ConfigInteropTest, HostKeyAliasIsRecordedAsSshRecordsIt) {
  // HashKnownHosts no keeps the recorded names readable, so the two clients' lines can be compared
  // as text.
  ASSERT_TRUE(WriteFile(home_ + "/.ssh/config",
                        Expand("Host r1\n HostName 127.0.0.1\n Port {P}\n HostKeyAlias Router1\n"
                               " HashKnownHosts no\n")));
  const std::string file = home_ + "/.ssh/known_hosts";
  std::string messages;
  // accept-new lets ssh record the unknown router. Its file is saved and then deleted, so the
  // library writes its own line from an empty start.
  AskSsh("r1", &messages, "-o StrictHostKeyChecking=accept-new");
  const std::string bySsh = ReadAll(file);
  ASSERT_EQ(unlink(file.c_str()), 0);
  SshConnectOptions options = {};
  options.size = sizeof options;
  std::strcpy(options.remoteCommand, "/system reboot");
  const SshClient client =
      SshConnectA("r1", 0, user_.c_str(), password_.c_str(), 20, 512, &options, nullptr);
  ASSERT_NE(client, kInvalidClient);
  SshDisconnect(client);
  EXPECT_EQ(ReadAll(file), bySsh);
  // A test that the file starts with the alias in lower case, even though the configuration wrote
  // Router1.
  EXPECT_EQ(bySsh.rfind("router1 ssh-ed25519 ", 0), 0u) << bySsh;
}

// An empty user is the configuration's User, else this process's user, as
// ssh takes it; a name the SSH library refuses gets a reason of our own.
TEST_F(ConfigInteropTest, UserAsSshFindsIt) {
  ASSERT_TRUE(
      WriteFile(home_ + "/.ssh/config", Expand("Host r1\n HostName 127.0.0.1\n Port {P}\n")));
  // No user is given and the configuration has no User line, so the name must be that of the
  // process's effective user.
  Attempt attempt = Connect(sim_server_, "r1", 0, "");
  // getpwuid is called twice; a null entry gives an empty expected name.
  const std::string local = getpwuid(geteuid()) != nullptr ? getpwuid(geteuid())->pw_name : "";
  EXPECT_EQ(JsonField(attempt.seen, "user"), local) << attempt.seen << attempt.reason;

  ASSERT_TRUE(WriteFile(home_ + "/.ssh/config",
                        Expand("Host r1\n HostName 127.0.0.1\n Port {P}\n User admin\n")));
  attempt = Connect(sim_server_, "r1", 0, "");
  EXPECT_EQ(attempt.failure, SshFailure::kNone) << attempt.reason;
  EXPECT_EQ(JsonField(attempt.seen, "user"), "admin") << attempt.seen;

  // ssh would try each of these; the SSH library refuses them, and nothing
  // reaches the router.
  for (const char* name : {"a;b", "-l", "a\\b", "$(x)", "a b'c"}) {
    SCOPED_TRACE(name);
    // 300 ms is enough to wait, since the simulator should record nothing.
    attempt = Connect(sim_server_, "r1", 0, name, 300);
    EXPECT_EQ(attempt.failure, SshFailure::kOther);
    EXPECT_EQ(attempt.seen, "");
    EXPECT_EQ(attempt.reason,
              "the user name \"" + std::string(name) +
                  "\" cannot be used: this program's SSH library refuses a name that starts "
                  "with - or holds any of \" $ & ' ( ) , ; < > \\ ` { | }.");
  }
}

// Rows found by setting ssh and swKicker side by side on the same files:
// which blocks apply, which files may be read, which tokens stand for what,
// how a line is cut into words. {H} is the test's home. The user's
// configuration reaches ssh through an Include, where ssh judges its owner
// and mode exactly as it judges its own ~/.ssh/config.
struct SideRow {
  const char* name;
  const char* config;
  const char* host;        // as given to both
  const char* user;        // as given to both (/user:, -l)
  // When true, both clients get the simulator's port (-p and port_), and the row's file has no
  // Port line.
  bool givePort;           // the simulator's port given (/port:, -p), not in the file
  // May hold {UID}, {MACHINE} or {H}, which the test's own expand fills in before Expand.
  const char* extraPath;   // one more file, when not null (a known_hosts or an included one)
  const char* extraText;
  // An octal mode such as 0644, applied with chmod after the file is written.
  int extraMode;           // its mode
  int configMode;          // the user's configuration's mode
  bool configOwnedByOther; // the user's configuration belongs to another user (as root)
  SshSays ssh;
};

// The plain route to the simulator, with nothing else set.
const char kRouterR1[] = "Host r1\n HostName 127.0.0.1\n Port {P}\n";
// The unserved key under both the address form and the name r1. A known_hosts file at this path,
// once read, refuses the router whichever name it is looked up by, so a kKeyRefused row shows that
// the path was expanded as ssh expands it.
const char kOtherKeyThere[] = "[127.0.0.1]:{P} ssh-ed25519 {Ok}\nr1 ssh-ed25519 {Ok}\n";

// Each row's ssh verdict is checked first. The library must then send the password exactly where
// ssh did; where ssh refused to start, the library must fail with kOther and contact no one; and
// where ssh refused the key, the library must fail with kHostKeyRefused.
const SideRow kSideRows[] = {
    // Permissions, as ssh checks them.
    {"an included file anyone may write, holding a ProxyCommand",
     "Include {D}/shared.conf\nHost r1\n HostName 127.0.0.1\n Port {P}\n", "r1", "admin", false,
     "{D}/shared.conf", "ProxyCommand sh -c \"id > {D}/ran-as; exit 1\"\n", 0666, 0600, false,
     SshSays::kNoStart},
    // Debian's ssh takes it where the group has the owner as its only member.
    {"an included file its group may write", "Include {D}/shared.conf\nHost r1\n HostName 127.0.0.1\n Port {P}\n",
     "r1", "admin", false, "{D}/shared.conf", "PasswordAuthentication no\n", 0620, 0600, false,
     SshSays::kNoPassword},
    {"an included file mode 644", "Include {D}/shared.conf\nHost r1\n HostName 127.0.0.1\n Port {P}\n",
     "r1", "admin", false, "{D}/shared.conf", "PasswordAuthentication no\n", 0644, 0600, false,
     SshSays::kNoPassword},
    {"the user's configuration mode 666", kRouterR1, "r1", "admin", false, nullptr, nullptr, 0,
     0666, false, SshSays::kNoStart},
    {"the user's configuration owned by another user", kRouterR1, "r1", "admin", false, nullptr,
     nullptr, 0, 0644, true, SshSays::kNoStart},
    // Match exec, final, canonical.
    {"Match exec true",
     "Match exec \"true\"\n PasswordAuthentication no\n KbdInteractiveAuthentication no\n"
     "Host r1\n HostName 127.0.0.1\n Port {P}\n",
     "r1", "admin", false, nullptr, nullptr, 0, 0600, false, SshSays::kNoPassword},
    {"Match exec with tokens, false",
     "Match exec \"test %h = nothing\"\n PasswordAuthentication no\n"
     "Host r1\n HostName 127.0.0.1\n Port {P}\n",
     "r1", "admin", false, nullptr, nullptr, 0, 0600, false, SshSays::kPassword},
    {"Match final",
     "Match final\n PasswordAuthentication no\n KbdInteractiveAuthentication no\n"
     "Host r1\n HostName 127.0.0.1\n Port {P}\n",
     "r1", "admin", false, nullptr, nullptr, 0, 0600, false, SshSays::kNoPassword},
    {"Match canonical, where a Match final asks for the second reading",
     "Match canonical\n PasswordAuthentication no\nMatch final\n BatchMode no\n"
     "Host r1\n HostName 127.0.0.1\n Port {P}\n",
     "r1", "admin", false, nullptr, nullptr, 0, 0600, false, SshSays::kNoPassword},
    {"Match final host on the HostName written later",
     "Match final host 127.0.0.1\n PasswordAuthentication no\n"
     "Host r1\n HostName 127.0.0.1\n Port {P}\n",
     "r1", "admin", false, nullptr, nullptr, 0, 0600, false, SshSays::kNoPassword},
    {"Match final's StrictHostKeyChecking no comes after Host *'s yes",
     "Match final\n StrictHostKeyChecking no\nHost r1\n HostName 127.0.0.1\n Port {P}\n"
     " UserKnownHostsFile {D}/empty_kh\nHost *\n StrictHostKeyChecking yes\n",
     "r1", "admin", false, "{D}/empty_kh", "", 0600, 0600, false, SshSays::kKeyRefused},
    // Tokens, in the keywords ssh expands them in.
    {"UserKnownHostsFile %k", "Host r1\n HostName 127.0.0.1\n Port {P}\n UserKnownHostsFile {D}/kh_%k\n",
     "r1", "admin", false, "{D}/kh_r1", kOtherKeyThere, 0600, 0600, false, SshSays::kKeyRefused},
    {"UserKnownHostsFile %i", "Host r1\n HostName 127.0.0.1\n Port {P}\n UserKnownHostsFile {D}/kh_%i\n",
     "r1", "admin", false, "{D}/kh_{UID}", kOtherKeyThere, 0600, 0600, false,
     SshSays::kKeyRefused},
    {"UserKnownHostsFile %l is this machine",
     "Host r1\n HostName 127.0.0.1\n Port {P}\n UserKnownHostsFile {D}/kh_%l\n", "r1", "admin",
     false, "{D}/kh_{MACHINE}", kOtherKeyThere, 0600, 0600, false, SshSays::kKeyRefused},
    {"UserKnownHostsFile %p with the port given",
     "Host r1\n HostName 127.0.0.1\n UserKnownHostsFile {D}/kh_%p\n", "r1", "admin", true,
     "{D}/kh_{P}", kOtherKeyThere, 0600, 0600, false, SshSays::kKeyRefused},
    {"UserKnownHostsFile %h written before HostName",
     "Host r1\n UserKnownHostsFile {D}/kh_%h\n HostName 127.0.0.1\n Port {P}\n", "r1", "admin",
     false, "{D}/kh_127.0.0.1", kOtherKeyThere, 0600, 0600, false, SshSays::kKeyRefused},
    {"UserKnownHostsFile ${VARIABLE}",
     "Host r1\n HostName 127.0.0.1\n Port {P}\n UserKnownHostsFile ${SWK_KH_DIR}/kh\n", "r1",
     "admin", false, "{D}/khdir/kh", kOtherKeyThere, 0600, 0600, false, SshSays::kKeyRefused},
    {"UserKnownHostsFile with a variable that is not set",
     "Host r1\n HostName 127.0.0.1\n Port {P}\n UserKnownHostsFile ${SWK_NOT_SET}/kh\n", "r1",
     "admin", false, nullptr, nullptr, 0, 0600, false, SshSays::kNoStart},
    {"UserKnownHostsFile %j, a token ssh 9.2 does not know",
     "Host r1\n HostName 127.0.0.1\n Port {P}\n UserKnownHostsFile {D}/kh_%j\n", "r1", "admin",
     false, nullptr, nullptr, 0, 0600, false, SshSays::kNoStart},
    {"GlobalKnownHostsFile is not expanded",
     "Host r1\n HostName 127.0.0.1\n Port {P}\n GlobalKnownHostsFile {D}/g_%h\n"
     " UserKnownHostsFile {D}/empty_kh\n",
     "r1", "admin",
     false, "{D}/g_%h", kOtherKeyThere, 0600, 0600, false, SshSays::kKeyRefused},
    // Quoting and escapes.
    {"UserKnownHostsFile in single quotes, with a space",
     "Host r1\n HostName 127.0.0.1\n Port {P}\n UserKnownHostsFile '{D}/my kh'\n", "r1", "admin",
     false, "{D}/my kh", kOtherKeyThere, 0600, 0600, false, SshSays::kKeyRefused},
    {"UserKnownHostsFile with an escaped space",
     "Host r1\n HostName 127.0.0.1\n Port {P}\n UserKnownHostsFile {D}/my\\ kh\n", "r1", "admin",
     false, "{D}/my kh", kOtherKeyThere, 0600, 0600, false, SshSays::kKeyRefused},
    {"Host pattern in single quotes",
     "Host 'r1'\n PasswordAuthentication no\nHost *\n HostName 127.0.0.1\n Port {P}\n", "r1",
     "admin", false, nullptr, nullptr, 0, 0600, false, SshSays::kNoPassword},
    // Case and commas.
    {"Host R1 for r1", "Host R1\n PasswordAuthentication no\nHost *\n HostName 127.0.0.1\n Port {P}\n",
     "r1", "admin", false, nullptr, nullptr, 0, 0600, false, SshSays::kPassword},
    {"Host r1 for R1", "Host r1\n PasswordAuthentication no\nHost *\n HostName 127.0.0.1\n Port {P}\n",
     "R1", "admin", false, nullptr, nullptr, 0, 0600, false, SshSays::kPassword},
    {"Host x,r1 is one pattern",
     "Host x,r1\n PasswordAuthentication no\nHost *\n HostName 127.0.0.1\n Port {P}\n", "r1",
     "admin", false, nullptr, nullptr, 0, 0600, false, SshSays::kPassword},
    {"Match host in any case, with commas",
     "Match host x,R1\n PasswordAuthentication no\nHost *\n HostName 127.0.0.1\n Port {P}\n",
     "r1", "admin", false, nullptr, nullptr, 0, 0600, false, SshSays::kNoPassword},
    {"Match user admin for Admin",
     "Match user admin\n PasswordAuthentication no\nHost *\n HostName 127.0.0.1\n Port {P}\n",
     "r1", "Admin", false, nullptr, nullptr, 0, 0600, false, SshSays::kPassword},
    {"Match localuser in capitals",
     "Match localuser ROOT,NOBODY\n PasswordAuthentication no\nHost *\n HostName 127.0.0.1\n"
     " Port {P}\n",
     "r1", "admin", false, nullptr, nullptr, 0, 0600, false, SshSays::kPassword},
    // Methods by their exact names.
    {"PreferredAuthentications in capitals",
     "Host r1\n HostName 127.0.0.1\n Port {P}\n PreferredAuthentications "
     "Password,Keyboard-Interactive\n",
     "r1", "admin", false, nullptr, nullptr, 0, 0600, false, SshSays::kNoPassword},
    // What ssh refuses to start on.
    {"StrictHostKeyChecking with two values",
     "Host r1\n HostName 127.0.0.1\n Port {P}\n StrictHostKeyChecking no yes\n", "r1", "admin",
     false, nullptr, nullptr, 0, 0600, false, SshSays::kNoStart},
    {"User with two words", "Host r1\n HostName 127.0.0.1\n Port {P}\n User a b\n", "r1", "",
     false, nullptr, nullptr, 0, 0600, false, SshSays::kNoStart},
    {"HostName with a word more", "Host r1\n HostName 127.0.0.1 extra\n Port {P}\n", "r1",
     "admin", false, nullptr, nullptr, 0, 0600, false, SshSays::kNoStart},
    {"Match all with another criterion after it",
     "Match all host x\n PasswordAuthentication no\n" "Host r1\n HostName 127.0.0.1\n Port {P}\n",
     "r1", "admin", false, nullptr, nullptr, 0, 0600, false, SshSays::kNoStart},
    {"an unknown cipher", "Host r1\n HostName 127.0.0.1\n Port {P}\n Ciphers aes128-ctr,bogus\n",
     "r1", "admin", false, nullptr, nullptr, 0, 0600, false, SshSays::kNoStart},
    {"an unknown MAC added", "Host r1\n HostName 127.0.0.1\n Port {P}\n MACs +hmac-bogus\n", "r1",
     "admin", false, nullptr, nullptr, 0, 0600, false, SshSays::kNoStart},
    {"an unknown key exchange", "Host r1\n HostName 127.0.0.1\n Port {P}\n KexAlgorithms bogus\n",
     "r1", "admin", false, nullptr, nullptr, 0, 0600, false, SshSays::kNoStart},
    {"an unknown host key type",
     "Host r1\n HostName 127.0.0.1\n Port {P}\n HostKeyAlgorithms ^bogus-key\n", "r1", "admin",
     false, nullptr, nullptr, 0, 0600, false, SshSays::kNoStart},
    {"an unknown key type for the user's keys",
     "Host r1\n HostName 127.0.0.1\n Port {P}\n PubkeyAcceptedAlgorithms nope\n", "r1", "admin",
     false, nullptr, nullptr, 0, 0600, false, SshSays::kNoStart},
    {"IPQoS bogus", "Host r1\n HostName 127.0.0.1\n Port {P}\n IPQoS bogus\n", "r1", "admin",
     false, nullptr, nullptr, 0, 0600, false, SshSays::kNoStart},
    {"ControlPersist bogus", "Host r1\n HostName 127.0.0.1\n Port {P}\n ControlPersist bogus\n",
     "r1", "admin", false, nullptr, nullptr, 0, 0600, false, SshSays::kNoStart},
    // What ssh runs with.
    {"RSAAuthentication, which ssh ignores",
     "Host r1\n HostName 127.0.0.1\n Port {P}\n RSAAuthentication yes\n", "r1", "admin", false,
     nullptr, nullptr, 0, 0600, false, SshSays::kPassword},
    {"ConnectTimeout 5s", "Host r1\n HostName 127.0.0.1\n Port {P}\n ConnectTimeout 5s\n", "r1",
     "admin", false, nullptr, nullptr, 0, 0600, false, SshSays::kPassword},
};

TEST_F(ConfigInteropTest, BlocksFilesTokensAndWordsAsSshReadsThem) {
  const bool root = geteuid() == 0;
  // The folder that SWK_KH_DIR names in the ${VARIABLE} row.
  ASSERT_EQ(mkdir((dir_ + "/khdir").c_str(), 0700), 0);
  SavedVariable savedDir;
  SaveVariable("SWK_KH_DIR", &savedDir);
  setenv("SWK_KH_DIR", (dir_ + "/khdir").c_str(), 1);
  // Made sure to be unset, so the row that reads ${SWK_NOT_SET} meets a variable that really has
  // no value.
  unsetenv("SWK_NOT_SET");
  // Zeroed, with one byte held back, so the name stays terminated even when gethostname truncates
  // it.
  char machine[256] = {};
  gethostname(machine, sizeof machine - 1);
  const auto expand = [&](std::string text) {
    ReplaceAll(&text, "{UID}", std::to_string(getuid()));
    ReplaceAll(&text, "{MACHINE}", machine);
    ReplaceAll(&text, "{H}", home_);
    return Expand(text);
  };
  const std::string config = home_ + "/.ssh/config";
  const std::string top = dir_ + "/top";
  // The user's configuration reaches ssh only through this Include, where ssh checks its owner and
  // mode as it does for its own file.
  ASSERT_TRUE(WriteFile(top, "Include " + config + "\n"));
  for (const SideRow& row : kSideRows) {
    SCOPED_TRACE(row.name);
    // Giving the file another owner needs root, so without root the row is skipped.
    if (row.configOwnedByOther && !root) continue;
    ASSERT_TRUE(WriteFile(home_ + "/.ssh/known_hosts", Expand(kKnown)));
    ASSERT_TRUE(WriteFile(config, expand(row.config)));
    ASSERT_EQ(chmod(config.c_str(), row.configMode), 0);
    // The configuration gets another user's uid only where the row asks; otherwise it is owned by
    // this process.
    ASSERT_EQ(chown(config.c_str(), row.configOwnedByOther ? 65534 : getuid(), getgid()), 0);
    std::string extra;
    if (row.extraPath != nullptr) {
      extra = expand(row.extraPath);
      ASSERT_TRUE(WriteFile(extra, expand(row.extraText)));
      ASSERT_EQ(chmod(extra.c_str(), row.extraMode), 0);
    }
    const std::string ranAs = dir_ + "/ran-as";
    // Removed beforehand, so a file left by an earlier run cannot count as this row's ProxyCommand
    // having run.
    unlink(ranAs.c_str());

    // ssh: its own known_hosts only where the row names none.
    const std::string user = row.user;
    // -l is passed only for a nonempty user, so an empty one is left to the configuration or the
    // local account, as it is for the library.
    std::string options = " -F " + top + (user.empty() ? "" : " -l " + user) +
                          (row.givePort ? " -p " + std::to_string(port_) : "");
    // The test's known_hosts is added only where the row sets no UserKnownHostsFile, since a
    // command-line option would take the row's place.
    if (std::string(row.config).find("UserKnownHostsFile") == std::string::npos) {
      options += " -o 'UserKnownHostsFile=" + home_ + "/.ssh/known_hosts'";
    }
    const size_t mark = Mark();
    const std::string out = dir_ + "/ssh.out";
    const int status = Shell("HOME=" + home_ + " sshpass -p '" + password_ +
                             "' ssh -o ConnectTimeout=10" + options + " " + row.host +
                             " true </dev/null >" + out + " 2>&1");
    const std::string messages = ReadAll(out);
    // Starts from a password sent and moves to another verdict on the first sign found, in the
    // same order AskSsh uses.
    SshSays ssh = SshSays::kPassword;
    if (messages.find("bad configuration option") != std::string::npos ||
        messages.find("Bad configuration option") != std::string::npos ||
        messages.find("Bad owner or permissions") != std::string::npos ||
        messages.find("expand: failed") != std::string::npos ||
        messages.find("invalid environment variable expansion") != std::string::npos) {
      ssh = SshSays::kNoStart;
    } else if (messages.find("Host key verification failed.") != std::string::npos) {
      ssh = SshSays::kKeyRefused;
    } else if (WEXITSTATUS(status) == 6) {
      ssh = SshSays::kAsks;
    } else if (!sim_server_.sawPassword(SeenSince(mark, 15000))) {
      ssh = SshSays::kNoPassword;
    }
    EXPECT_STREQ(Name(ssh), Name(row.ssh)) << messages;
    // The file exists only if the included ProxyCommand ran. Neither client may run it from a file
    // anyone may write.
    EXPECT_NE(access(ranAs.c_str(), F_OK), 0) << "ssh ran the included ProxyCommand";

    // The same host and user as ssh had, and the port only where ssh was given one.
    const Attempt attempt = Connect(sim_server_, row.host, row.givePort ? port_ : 0, user,
                                    row.ssh == SshSays::kNoStart ? 500 : 15000);
    EXPECT_EQ(sim_server_.sawPassword(attempt.seen), row.ssh == SshSays::kPassword)
        << attempt.reason << " / " << attempt.seen;
    EXPECT_NE(access(ranAs.c_str(), F_OK), 0) << "swKicker ran the included ProxyCommand";
    if (row.ssh == SshSays::kNoStart) {
      EXPECT_EQ(static_cast<int>(attempt.failure), static_cast<int>(SshFailure::kOther))
          << attempt.reason;
      EXPECT_EQ(attempt.seen, "") << attempt.reason;
      // A refused configuration gets this wording, whatever the row's cause.
      EXPECT_NE(attempt.reason.find("the SSH configuration cannot be used"), std::string::npos)
          << attempt.reason;
    } else if (row.ssh == SshSays::kKeyRefused) {
      EXPECT_EQ(static_cast<int>(attempt.failure), static_cast<int>(SshFailure::kHostKeyRefused))
          << attempt.reason;
    }
    // Removed so the next row's Include or known_hosts lookup cannot find it.
    if (!extra.empty()) unlink(extra.c_str());
  }
  RestoreVariable(&savedDir);
}

// A user certificate signed by a CA the router's sshd trusts: beside the
// key as KEY-cert.pub, or named by CertificateFile. ssh logs in with it and
// sends no password; so does swKicker (it tried the plain key, then sent
// the password).
TEST_F(ConfigInteropTest, UserCertificatesLogInAsWithSsh) {
  if (geteuid() != 0) GTEST_SKIP() << "sshd needs root";
  Server server;
  server.password = "Kick-7 pass";
  ASSERT_TRUE(AddThrowawayUser("swkci", dir_, server.password, &sshdUser_));
  server.user = sshdUser_.name;
  const auto keygen = [&](const std::string& args) {
    return Shell("ssh-keygen -q " + args + " >/dev/null 2>&1");
  };
  ASSERT_EQ(keygen("-t ed25519 -N '' -C '' -f " + dir_ + "/user_ca"), 0);
  const std::string beside = home_ + "/.ssh/id_ed25519";
  const std::string named = dir_ + "/k2";
  // Each key is signed by the CA for the throwaway user's name; ssh-keygen writes the certificate
  // beside the key as KEY-cert.pub.
  for (const std::string& key : {beside, named}) {
    ASSERT_EQ(keygen("-t ed25519 -N '' -C '' -f " + key), 0);
    ASSERT_EQ(keygen("-s " + dir_ + "/user_ca -I swk -n " + server.user + " " + key + ".pub"), 0);
  }
  // Moved away from its key, so only the CertificateFile line can lead a client to it.
  ASSERT_EQ(rename((named + "-cert.pub").c_str(), (dir_ + "/k2.cert").c_str()), 0);
  const std::string log = dir_ + "/sshd_ca.log";
  // sshd trusts certificates signed by user_ca, and its DEBUG1 log shows how each login was
  // accepted.
  server.port = ::StartSshd(dir_, server.user, "/bin/true",
                            "LogLevel DEBUG1\nTrustedUserCAKeys " + dir_ + "/user_ca.pub\n", log,
                            &sshd_);
  ASSERT_GT(server.port, 0);
  server.mark = [log] { return ReadAll(log).size(); };
  server.seenSince = [log](size_t mark, int waitMs) { return SshdLogSince(log, mark, waitMs); };
  server.sawPassword = SshdSawPassword;
  const struct {
    const char* name;
    const char* lines;
    std::string identity;
  } kCases[] = {
      {"the certificate beside the default key", "", beside},
      {"CertificateFile", " IdentityFile {D}/k2\n CertificateFile {D}/k2.cert\n", named},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // PreferredAuthentications puts publickey before password. A client that got in by certificate
    // therefore never sends the password.
    ASSERT_TRUE(WriteFile(home_ + "/.ssh/config",
                          Expand(std::string("Host r1\n HostName 127.0.0.1\n Port {P}\n") +
                                     c.lines + " PreferredAuthentications publickey,password\n",
                                 server.port)));
    ASSERT_TRUE(WriteFile(home_ + "/.ssh/known_hosts", Expand(kKnown, server.port)));
    std::string messages;
    // ssh is handed the identity with -i, and the library must find the same one from the
    // configuration alone.
    EXPECT_STREQ(Name(AskSsh(server, "r1", &messages, "-i " + c.identity)),
                 Name(SshSays::kNoPassword))
        << messages;
    const size_t mark = server.mark();
    const Attempt attempt = Connect(server, "r1", 0, server.user);
    EXPECT_EQ(attempt.failure, SshFailure::kNone) << attempt.reason;
    EXPECT_FALSE(server.sawPassword(attempt.seen)) << attempt.seen;
    const std::string seen = SshdLogSince(log, mark, 5000);
    EXPECT_NE(seen.find("Accepted publickey for " + server.user), std::string::npos) << seen;
    // An ED25519-CERT login shows that the certificate was used, not merely the plain key.
    EXPECT_NE(seen.find("ED25519-CERT"), std::string::npos) << seen;
  }
}

}  // namespace

namespace {

// Nothing is made that ssh would not make: a missing home stays missing,
// and the SSH folder is made only where accept-new records a router.
TEST_F(ConfigInteropTest, NothingIsCreatedThatSshWouldNotCreate) {
  SshConnectOptions options = {};
  options.size = sizeof options;
  std::strcpy(options.remoteCommand, "/system reboot");
  const auto run = [&] {
    const SshClient client = SshConnectA("127.0.0.1", port_, user_.c_str(), password_.c_str(), 20,
                                         512, &options, nullptr);
    EXPECT_NE(client, kInvalidClient);
    if (client != kInvalidClient) SshDisconnect(client);
  };
  const std::string missing = dir_ + "/no_home";
  // HOME names a folder that does not exist. The connect must still succeed, and the folder must
  // not exist afterwards.
  setenv("HOME", missing.c_str(), 1);
  run();
  struct stat info;
  EXPECT_NE(stat(missing.c_str(), &info), 0);

  const std::string bare = dir_ + "/bare_home";
  ASSERT_EQ(mkdir(bare.c_str(), 0700), 0);
  setenv("HOME", bare.c_str(), 1);
  // Possible only when /etc/ssh is the test's own. A system-wide StrictHostKeyChecking no records
  // nothing, so the bare home stays empty.
  if (ownEtc_) {
    ASSERT_TRUE(WriteFile(dir_ + "/etc_ssh/ssh_config", "StrictHostKeyChecking no\n"));
    run();
    EXPECT_EQ(ListDir(bare), std::vector<std::string>{});
    // Removed so the next run meets the default again.
    ASSERT_EQ(unlink((dir_ + "/etc_ssh/ssh_config").c_str()), 0);
  }
  run();
  // Without that line the router is recorded. Only .ssh/known_hosts is made, and the folder gets
  // mode 0700.
  EXPECT_EQ(ListDir(bare + "/.ssh"), std::vector<std::string>{"known_hosts"});
  ASSERT_EQ(stat((bare + "/.ssh").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

}  // namespace

namespace {

// The keyword table is OpenSSH's own: ssh takes every keyword of it (a bad
// value is another matter), and every option `ssh -G` prints is in it.
TEST(SshKeywordTableTest, EveryKeywordIsOneSshKnowsAndSshKnowsNoOther) {
  const std::string dir = MakeTempDir();
  ASSERT_FALSE(dir.empty());
  const std::string file = dir + "/config";
  const std::string out = dir + "/out";
  size_t count = 0;
  const SshOption* options = SshOptions(&count);
  std::vector<std::string> known;
  for (size_t i = 0; i < count; ++i) {
    SCOPED_TRACE(options[i].keyword);
    std::string lower;
    // Lowered so it can be compared with the names ssh -G prints.
    for (const char* c = options[i].keyword; *c != '\0'; ++c) {
      lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(*c))));
    }
    known.push_back(lower);
    // "x" may be a bad value for the keyword; only "Bad configuration option", an unknown keyword,
    // fails here.
    ASSERT_TRUE(WriteFile(file, std::string("Host zz\n ") + options[i].keyword + " x\n"));
    Shell("ssh -G -F " + file + " zz >/dev/null 2>" + out);
    EXPECT_EQ(ReadAll(out).find("Bad configuration option"), std::string::npos) << ReadAll(out);
  }
  // Where the table lists the values ssh takes, ssh takes them all (in
  // any case) and refuses another, and so does the parser.
  const auto sshTakes = [&](const std::string& line) {
    if (!WriteFile(file, "Host zz\n " + line + "\n")) return false;
    // A command, as ForkAfterAuthentication wants one.
    return Shell("ssh -G -F " + file + " zz true >/dev/null 2>" + out) == 0;
  };
  // The line sits under Host other, which zz does not match, so an empty error shows that the
  // parser checks values even in a block that does not apply.
  const auto parserTakes = [](const std::string& line) {
    SshConfigTarget target;
    target.host = "zz";
    return ParseSshConfig({"/c", true, "Host other\n " + line + "\n"}, {"/s", true, ""}, target,
                          nullptr)
        .error.empty();
  };
  for (size_t i = 0; i < count; ++i) {
    if (options[i].values == nullptr) continue;
    const std::string kind = options[i].values;
    // Values each kind must take. Flags are tried in mixed case; a time or persist value has
    // units.
    const std::vector<std::string> good =
        kind == "flag"    ? std::vector<std::string>{"yes", "No", "TRUE", "false"}
        : kind == "int"   ? std::vector<std::string>{"0", "7"}
        : kind == "count" ? std::vector<std::string>{"1", "7"}
        : kind == "time"  ? std::vector<std::string>{"90", "1h30m", "2W", "none"}
        : kind == "persist" ? std::vector<std::string>{"yes", "no", "10M", "90"}
        : kind == "ipqos"   ? std::vector<std::string>{"lowdelay", "AF21", "ef", "8"}
                          : std::vector<std::string>{};
    std::vector<std::string> values = good;
    // Any other kind is a list of words such as "yes|no|ask". Each word is tried, and so is the
    // last word in capitals: "ASK".
    if (values.empty()) {
      std::istringstream words(kind);
      for (std::string word; std::getline(words, word, '|');) values.push_back(word);
      values.push_back(values.back());
      for (char& c : values.back()) c = static_cast<char>(std::toupper(c));
    }
    for (const std::string& value : values) {
      const std::string line = std::string(options[i].keyword) + " " + value;
      SCOPED_TRACE(line);
      EXPECT_TRUE(sshTakes(line)) << ReadAll(out);
      EXPECT_TRUE(parserTakes(line));
    }
    // A count refuses 0; every other kind refuses "5x".
    const std::string bad = std::string(options[i].keyword) + (kind == "count" ? " 0" : " 5x");
    SCOPED_TRACE(bad);
    EXPECT_FALSE(sshTakes(bad));
    EXPECT_FALSE(parserTakes(bad));
  }

  // The check itself sees a keyword ssh does not know.
  ASSERT_TRUE(WriteFile(file, "Host zz\n Hots x\n"));
  Shell("ssh -G -F " + file + " zz >/dev/null 2>" + out);
  EXPECT_NE(ReadAll(out).find("Bad configuration option"), std::string::npos);

  // With an empty configuration, ssh -G prints every option it has. Each name it prints must be
  // one of the table's keywords.
  ASSERT_EQ(Shell("ssh -G -F /dev/null zz >" + out + " 2>/dev/null"), 0);
  std::istringstream printed(ReadAll(out));
  int lines = 0;
  for (std::string line; std::getline(printed, line); ++lines) {
    // ssh prints one of them in mixed case (canonicalizePermittedcnames).
    std::string keyword = line.substr(0, line.find(' '));
    for (char& c : keyword) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_NE(std::find(known.begin(), known.end(), keyword), known.end()) << keyword;
  }
  // More than 50 lines, so an empty or cut-off output cannot pass the loop above.
  EXPECT_GT(lines, 50);
  RemoveTree(dir);
}

}  // namespace

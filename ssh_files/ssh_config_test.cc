/*
 * Exercises ParseSshConfig and its helpers on configuration text held in memory, so no real files
 * are read and no real commands run. The Parse helper fills one fixed SshConfigTarget (local user
 * root, home /home/admin) and hands the parser the user's and the machine's file text. It also
 * passes ReadIncluded, which serves Include patterns from the shared Included map, while
 * RunCommand answers Match exec. Tests register included files in that map before parsing, and
 * since the map is static those entries remain for later tests. Other tests hold the option table
 * to the README and check algorithm list forms, ProxyJump commands and the reasons given when no
 * algorithm is shared.
 */
#include "ssh_files/ssh_config.h"

#include <gtest/gtest.h>

#include "ssh_files/ssh_files.h"

#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// The files Include may name, by pattern.
std::map<std::string, std::vector<KnownHostsText>>& Included() {
  // A function-local static, so every test and ReadIncluded see one map; entries are never erased,
  // so a key set in one test is still present in the next.
  static std::map<std::string, std::vector<KnownHostsText>> files;
  return files;
}

// The pattern is looked up exactly as the parser passes it, already joined to the including file's
// folder when relative; an unregistered pattern yields an empty list, so the Include reads
// nothing.
std::vector<KnownHostsText> ReadIncluded(const std::string& pattern) {
  const auto found = Included().find(pattern);
  return found == Included().end() ? std::vector<KnownHostsText>() : found->second;
}

// Match exec's commands, as the tests' shell: "true" holds, "false" does
// not, anything else cannot be run.
int RunCommand(const std::string& command, std::string* error) {
  if (command == "true") return 0;
  if (command == "false") return 1;
  *error = "no such command: " + command;
  // Returning -1 with the error filled is how a command that cannot run is reported; the parser
  // turns it into the "cannot be run" error checked in ReadAsSshReadsIt.
  return -1;
}

SshConfig Parse(const std::string& user, const std::string& system, const std::string& host,
                const std::string& givenUser = "") {
  SshConfigTarget target;
  target.run = RunCommand;
  target.host = host;
  target.user = givenUser;
  target.localUser = "root";
  target.home = "/home/admin";
  target.userFolder = "/home/admin/.ssh";
  target.systemFolder = "/etc/ssh";
  // The user's file goes first and the machine's second; the order matters because the first value
  // read for a keyword wins.
  return ParseSshConfig({"/home/admin/.ssh/config", true, user},
                        {"/etc/ssh/ssh_config", true, system}, target, ReadIncluded);
}

TEST(SshConfigTest, AliasTakesHostNameUserPortAndKeys) {
  const SshConfig config = Parse(
      "Host old-router-7\n"
      "  HostName 192.0.2.7\n"
      "  User admin\n"
      "  Port 2222\n"
      "  IdentityFile ~/.ssh/router_key\n"
      "  IdentityFile %d/.ssh/%h_%r\n"
      "  IdentitiesOnly yes\n"
      "  UserKnownHostsFile ~/.ssh/routers_known \"/tmp/with space\"\n"
      "  ConnectTimeout=7\n",
      "", "old-router-7");
  EXPECT_EQ(config.error, "");
  EXPECT_EQ(config.hostName, "192.0.2.7");
  EXPECT_EQ(config.user, "admin");
  EXPECT_EQ(config.port, 2222);
  EXPECT_EQ(config.identityFiles,
            (std::vector<std::string>{"/home/admin/.ssh/router_key",
                                      "/home/admin/.ssh/192.0.2.7_admin"}));
  EXPECT_TRUE(config.identitiesOnly);
  EXPECT_EQ(config.userKnownHostsFiles,
            (std::vector<std::string>{"/home/admin/.ssh/routers_known", "/tmp/with space"}));
  // ConnectTimeout=7 shows that the keyword=value form is read the same as keyword and value split
  // by a space.
  EXPECT_EQ(config.connectTimeoutSeconds, 7);
  // Another name takes none of it.
  const SshConfig other = Parse("Host old-router-7\n  HostName 192.0.2.7\n", "", "router-8");
  // With no matching block, hostName falls back to the host as given, and options nobody set keep
  // their defaults: set is false for algorithm lists and StrictHostKeyChecking is kAcceptNew.
  EXPECT_EQ(other.hostName, "router-8");
  EXPECT_FALSE(other.hostKeyAlgorithms.set);
  EXPECT_EQ(other.strictHostKeyChecking, StrictHostKeyChecking::kAcceptNew);
}

TEST(SshConfigTest, FirstValueWinsAcrossBlocksAndFiles) {
  struct Case {
    const char* name;
    const char* user;
    const char* system;
    int port;
    StrictHostKeyChecking strict;
    bool hashed;
  };
  const Case kCases[] = {
      {"user file before the machine's", "Port 2200\n", "Port 2300\nHashKnownHosts yes\n", 2200,
       StrictHostKeyChecking::kAcceptNew, true},
      {"the first block that matches", "Host 10.*\n Port 2201\nHost *\n Port 2202\n", "", 2201,
       StrictHostKeyChecking::kAcceptNew, false},
      {"a negated pattern skips the block", "Host 10.* !10.0.0.1\n Port 2203\n", "", 0,
       StrictHostKeyChecking::kAcceptNew, false},
      {"keywords without case, = form", "STRICTHOSTKEYCHECKING=no\nstricthostkeychecking yes\n",
       "", 0, StrictHostKeyChecking::kNo, false},
      {"off is no", "", "StrictHostKeyChecking off\n", 0, StrictHostKeyChecking::kNo, false},
      {"ask has nobody to answer: refused with its own reason", "StrictHostKeyChecking ask\n",
       "", 0, StrictHostKeyChecking::kAsk, false},
      {"Match host on the HostName given so far",
       "Host 10.0.0.1\n HostName gw.example\nMatch host gw.example\n Port 2204\n", "", 2204,
       StrictHostKeyChecking::kAcceptNew, false},
      {"Match originalhost and user", "Match originalhost 10.0.0.* user admin\n Port 2205\n", "",
       0, StrictHostKeyChecking::kAcceptNew, false},
      {"Match exec holds by the command's status",
       "Match exec false\n Port 2206\nMatch exec \"true\"\n Port 2209\n", "", 2209,
       StrictHostKeyChecking::kAcceptNew, false},
      {"Match all", "Match all\n Port 2207\n", "", 2207, StrictHostKeyChecking::kAcceptNew,
       false},
      {"comments and blank lines", "# Port 1\n\n   \nPort 2208 # trailing\n", "", 2208,
       StrictHostKeyChecking::kAcceptNew, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const SshConfig config = Parse(c.user, c.system, "10.0.0.1", "root");
    EXPECT_EQ(config.error, "");
    EXPECT_EQ(config.port, c.port);
    EXPECT_EQ(config.strictHostKeyChecking, c.strict);
    EXPECT_EQ(config.hashKnownHosts, c.hashed);
  }
}

TEST(SshConfigTest, IncludeReadsInPlaceAndItsBlocksEndWithIt) {
  // A relative path is taken from the file's folder, joined as the platform
  // joins paths.
  const std::string folder = std::string("/home/admin/.ssh") + PathSeparator();
  Included()[folder + "conf.d/*.conf"] = {
      {"/home/admin/.ssh/conf.d/a.conf", true, "Host 10.0.0.1\n Port 2301\n"},
      {"/home/admin/.ssh/conf.d/b.conf", true, "Host other\n User nobody\n"}};
  // An absolute pattern is registered unchanged, since it is not joined to any folder.
  Included()["/etc/ssh/ssh_config.d/*.conf"] = {
      {"/etc/ssh/ssh_config.d/x.conf", true, "User fromsystem\n"}};
  // The block in b.conf ends with the file: the User line after the Include
  // applies to every host.
  const SshConfig config = Parse("Include conf.d/*.conf\nUser admin\n",
                                 "Include /etc/ssh/ssh_config.d/*.conf\n", "10.0.0.1");
  EXPECT_EQ(config.error, "");
  EXPECT_EQ(config.port, 2301);
  EXPECT_EQ(config.user, "admin");
  // With the user's file empty, the machine's included x.conf is the first to supply User.
  const SshConfig system = Parse("", "Include /etc/ssh/ssh_config.d/*.conf\n", "10.0.0.1");
  EXPECT_EQ(system.user, "fromsystem");
  // An Include in a block for another router gives nothing, not even from
  // blocks of its own that match.
  Included()[folder + "other.conf"] = {
      {"/home/admin/.ssh/other.conf", true, "Port 2302\nHost 10.0.0.1\n User x\n"}};
  const SshConfig other = Parse("Host elsewhere\n Include other.conf\n", "", "10.0.0.1");
  EXPECT_EQ(other.error, "");
  EXPECT_EQ(other.port, 0);
  EXPECT_EQ(other.user, "");
  // A file that includes itself stops at the depth limit with a reason.
  Included()[folder + "loop"] = {{folder + "loop", true, "Include loop\n"}};
  // Only part of the message is looked for, so the path and line prefix in front of it are not
  // compared.
  EXPECT_NE(Parse("Include loop\n", "", "h").error.find("Include nested too deeply"),
            std::string::npos);
}

TEST(SshConfigTest, AlgorithmForms) {
  struct Case {
    const char* value;
    const char* defaults;
    const char* list;
  };
  const Case kCases[] = {
      {"+ssh-rsa", "ssh-ed25519,rsa-sha2-256", "ssh-ed25519,rsa-sha2-256,ssh-rsa"},
      // Added ones already there are not repeated, nor moved.
      {"+rsa-sha2-256,ssh-dss", "ssh-ed25519,rsa-sha2-256", "ssh-ed25519,rsa-sha2-256,ssh-dss"},
      {"-rsa-sha2-256", "ssh-ed25519,rsa-sha2-256", "ssh-ed25519"},
      {"-rsa-*", "ssh-ed25519,rsa-sha2-512,rsa-sha2-256", "ssh-ed25519"},
      {"^ssh-rsa,ssh-ed25519", "ssh-ed25519,rsa-sha2-256", "ssh-rsa,ssh-ed25519,rsa-sha2-256"},
      {"aes128-cbc,aes128-ctr", "chacha20-poly1305@openssh.com", "aes128-cbc,aes128-ctr"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    // "+" appends names missing from the defaults at the end, and "-" removes names, wildcards
    // included ("-rsa-*" drops both rsa-sha2 entries). "^" puts the names first and drops their
    // later duplicates, while a bare list replaces the defaults outright.
    EXPECT_EQ(ResolveAlgorithms(c.value, c.defaults), c.list);
  }
  const SshConfig config =
      Parse("Host r\n HostKeyAlgorithms +ssh-rsa\n PubkeyAcceptedKeyTypes +ssh-rsa\n"
            " KexAlgorithms diffie-hellman-group1-sha1\n",
            "Host *\n PubkeyAcceptedAlgorithms -ssh-ed25519\n Ciphers ^aes128-cbc\n", "r");
  // PubkeyAcceptedKeyTypes in the user's file sets the same option as PubkeyAcceptedAlgorithms.
  // The machine's "-ssh-ed25519" comes second and is therefore ignored, and each list resolves
  // against its own kDefault constant.
  EXPECT_EQ(config.hostKeyAlgorithms.list, std::string(kDefaultHostKeyAlgorithms) + ",ssh-rsa");
  EXPECT_EQ(config.pubkeyAcceptedAlgorithms.list,
            std::string(kDefaultPubkeyAcceptedAlgorithms) + ",ssh-rsa");
  EXPECT_EQ(config.kexAlgorithms.list, "diffie-hellman-group1-sha1");
  // Ciphers is named only in the machine's Host * block, so it applies there: ^aes128-cbc puts
  // that cipher ahead of kDefaultCiphers, whereas the bare KexAlgorithms value above replaced its
  // defaults.
  EXPECT_EQ(config.ciphers.list, std::string("aes128-cbc,") + kDefaultCiphers);
  // MACs is never named, so its set flag stays false.
  EXPECT_FALSE(config.macs.set);
}

TEST(SshConfigTest, BadLinesAreNamed) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case kCases[] = {
      {"Port 70000\n", "/home/admin/.ssh/config:1: bad value for Port: 70000"},
      {"\nStrictHostKeyChecking maybe\n",
       "/home/admin/.ssh/config:2: bad value for StrictHostKeyChecking: maybe"},
      {"HostName \"open\n", "/home/admin/.ssh/config:1: a quote is not closed"},
      {"Match host\n", "/home/admin/.ssh/config:1: Match host needs an argument"},
      {"User\n", "/home/admin/.ssh/config:1: user has no value"},
      // Inside a block for another router a bad value is still bad, as for ssh.
      {"Host other\n Port 0\n", "/home/admin/.ssh/config:2: bad value for Port: 0"},
      {"Host other\n BatchMode maybe\n",
       "/home/admin/.ssh/config:2: bad value for BatchMode: maybe"},
      // Options with no effect still have values ssh checks.
      {"Host other\n ServerAliveInterval 5x\n",
       "/home/admin/.ssh/config:2: bad value for ServerAliveInterval: 5x"},
      {"Compression on\n", "/home/admin/.ssh/config:1: bad value for Compression: on"},
      {"ConnectionAttempts 0\n", "/home/admin/.ssh/config:1: bad value for ConnectionAttempts: 0"},
      {"CanonicalizeHostname none\n",
       "/home/admin/.ssh/config:1: bad value for CanonicalizeHostname: none"},
      {"ServerAliveInterval 1h30m\nSetupTimeOut none\nControlMaster AutoAsk\nLogLevel DEBUG3\n"
       "ConnectionAttempts 2\nForwardAgent /tmp/agent\n",
       ""},
      // ssh refuses "none" beside a file, so the run does not record nothing.
      {"UserKnownHostsFile none ~/.ssh/kh2\n",
       "/home/admin/.ssh/config:1: \"none\" must stand alone: it names no file"},
      {"GlobalKnownHostsFile /etc/k NONE\n",
       "/home/admin/.ssh/config:1: \"none\" must stand alone: it names no file"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    // The whole error is compared; an empty expectation means the text parses cleanly.
    EXPECT_EQ(Parse(c.text, "", "h").error, c.error);
  }
}

// Wherever ssh refuses to start, so does the run: a keyword that is not
// OpenSSH's, a byte order mark, in any block. The broken line must never
// be skipped, or the lines after it apply to every router.
TEST(SshConfigTest, UnknownKeywordsRefuseTheRunAsSshDoes) {
  // This file is read from a Host other block in one row below; its error names bad.conf's own
  // path and line rather than the including file's.
  Included()[std::string("/home/admin/.ssh") + PathSeparator() + "bad.conf"] = {
      {"/home/admin/.ssh/bad.conf", true, "Hots x\n"}};
  struct Case {
    const char* name;
    const char* text;
    const char* error;  // empty: fine
  };
  const Case kCases[] = {
      {"a typo", "Hots lab\nStrictHostKeyChecking no\n",
       "/home/admin/.ssh/config:1: unknown option hots; ssh refuses it too (IgnoreUnknown lets "
       "both pass it by)"},
      {"a byte order mark", "\xEF\xBB\xBFHost lab-*\nUserKnownHostsFile /dev/null\n",
       "/home/admin/.ssh/config:1: unknown option \\xEF\\xBB\\xBFhost (the file starts with a "
       "byte order mark; save it without one)"},
      {"in a block for another router", "Host other\n Frobnicate yes\n",
       "/home/admin/.ssh/config:2: unknown option frobnicate; ssh refuses it too (IgnoreUnknown "
       "lets both pass it by)"},
      // ssh reads an Include that does not apply as well: none of it is
      // taken, and its bad lines count.
      {"in a file an Include for another router reads", "Host other\n Include bad.conf\n",
       "/home/admin/.ssh/bad.conf:1: unknown option hots; ssh refuses it too (IgnoreUnknown lets "
       "both pass it by)"},
      {"IgnoreUnknown before it", "IgnoreUnknown frob*,hots\nHots lab\nFrobx 1\n", ""},
      {"IgnoreUnknown after it does not count", "Hots lab\nIgnoreUnknown hots\n",
       "/home/admin/.ssh/config:1: unknown option hots; ssh refuses it too (IgnoreUnknown lets "
       "both pass it by)"},
      {"IgnoreUnknown in a block for another router does not count",
       "Host other\n IgnoreUnknown foo\nHost *\n foo 1\n",
       "/home/admin/.ssh/config:4: unknown option foo; ssh refuses it too (IgnoreUnknown lets "
       "both pass it by)"},
      {"old spellings ssh still reads", "ChallengeResponseAuthentication yes\nUseRoaming no\n"
       "Protocol 2\nKeepAlive yes\nSetupTimeOut 5\n", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Parse(c.text, "", "h").error, c.error);
  }
  // A zero byte ends the line, as ssh reads it.
  const SshConfig zero = Parse(std::string("Port 2200\0junk\n", 16), "", "h");
  EXPECT_EQ(zero.error, "");
  EXPECT_EQ(zero.port, 2200);
}

// Options that would change which router is reached or which key is
// trusted, and are not built, refuse the run where they apply, naming the
// line; the values that change nothing pass.
TEST(SshConfigTest, RefusedOptionsNameTheirLine) {
  struct Case {
    const char* text;
    const char* error;  // empty: fine
  };
  // A refused option fails only for the value that takes effect: in the CanonicalizeHostname pair
  // the first value, no, wins, so the later yes is never judged. Values such as no or none that
  // change nothing pass everywhere.
  const Case kCases[] = {
      {"CheckHostIP yes\n",
       "/home/admin/.ssh/config:1: CheckHostIP yes is not supported: it would check the "
       "router's address in known_hosts as well; no (the default) is fine; remove the line for "
       "this router"},
      {"Host h\n BindAddress 127.0.0.2\n",
       "/home/admin/.ssh/config:2: BindAddress 127.0.0.2 is not supported: it would choose the "
       "local address the router sees; remove the line for this router"},
      {"KnownHostsCommand /bin/echo %H\n",
       "/home/admin/.ssh/config:1: KnownHostsCommand /bin/echo %H is not supported: it would "
       "take known hosts from a command's output; remove the line for this router"},
      {"CheckHostIP no\nAddressFamily any\nCanonicalizeHostname no\nVerifyHostKeyDNS no\n"
       "KnownHostsCommand none\n", ""},
      // Only where it applies, and only the value that counts.
      {"Host other\n VerifyHostKeyDNS yes\n", ""},
      {"CanonicalizeHostname no\nCanonicalizeHostname yes\n", ""},
      {"IdentityAgent /tmp/agent.sock\n",
       "/home/admin/.ssh/config:1: IdentityAgent /tmp/agent.sock is not supported: only \"none\" "
       "or SSH_AUTH_SOCK's agent can be used"},
      {"Host other\n IdentityAgent /tmp/agent.sock\n", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Parse(c.text, "", "h").error, c.error);
  }
}

// The password leaves only by a way the configuration allows; a way that
// is excluded names every line that excludes it.
TEST(SshConfigTest, PasswordWaysNameTheLinesThatExcludeThem) {
  struct Case {
    const char* text;
    bool password;
    const char* passwordBy;
    bool interactive;
    const char* interactiveBy;
    bool interactiveFirst;
    bool keys;
  };
  // Each row gives whether password and keyboard-interactive stay allowed, which lines excluded
  // them, whether keyboard-interactive is tried first, and whether keys are used. BatchMode yes
  // excludes both ways and names itself for each. When two lines exclude password, they are joined
  // with "and", and PasswordAuthentication is listed first although it is on the later line. A
  // PreferredAuthentications list without publickey turns keys off, and putting
  // keyboard-interactive first sets keyboardInteractiveFirst.
  const Case kCases[] = {
      {"", true, "", true, "", false, true},
      {"Host *\n PasswordAuthentication no\n", false,
       "PasswordAuthentication no at /home/admin/.ssh/config:2", true, "", false, true},
      {"ChallengeResponseAuthentication no\n", true, "", false,
       "ChallengeResponseAuthentication no at /home/admin/.ssh/config:1", false, true},
      {"BatchMode yes\n", false, "BatchMode yes at /home/admin/.ssh/config:1", false,
       "BatchMode yes at /home/admin/.ssh/config:1", false, true},
      {"NumberOfPasswordPrompts 0\nPasswordAuthentication no\n", false,
       "PasswordAuthentication no at /home/admin/.ssh/config:2 and NumberOfPasswordPrompts 0 at "
       "/home/admin/.ssh/config:1",
       false, "NumberOfPasswordPrompts 0 at /home/admin/.ssh/config:1", false, true},
      {"PreferredAuthentications publickey\n", false,
       "PreferredAuthentications publickey at /home/admin/.ssh/config:1", false,
       "PreferredAuthentications publickey at /home/admin/.ssh/config:1", false, true},
      {"PreferredAuthentications keyboard-interactive,password\n", true, "", true, "", true,
       false},
      {"PubkeyAuthentication no\n", true, "", true, "", false, false},
      // The first value wins: a later "no" changes nothing.
      {"BatchMode no\nBatchMode yes\n", true, "", true, "", false, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    const SshConfig config = Parse(c.text, "", "h");
    EXPECT_EQ(config.error, "");
    EXPECT_EQ(config.password.allowed, c.password);
    EXPECT_EQ(config.password.excludedBy, c.passwordBy);
    EXPECT_EQ(config.keyboardInteractive.allowed, c.interactive);
    EXPECT_EQ(config.keyboardInteractive.excludedBy, c.interactiveBy);
    EXPECT_EQ(config.keyboardInteractiveFirst, c.interactiveFirst);
    EXPECT_EQ(config.pubkeyAuthentication, c.keys);
  }
}

TEST(SshConfigTest, HostKeyAliasAndRevokedKeys) {
  const SshConfig config =
      Parse("Host r1\n HostKeyAlias Router1\n RevokedHostKeys ~/.ssh/revoked_%n\n", "", "r1");
  EXPECT_EQ(config.hostKeyAlias, "router1");  // looked up in lower case, as by ssh
  // %n is the host as given (r1), and ~ expands to the home.
  EXPECT_EQ(config.revokedHostKeys, "/home/admin/.ssh/revoked_r1");
  // The value none leaves revokedHostKeys empty rather than naming a file.
  EXPECT_EQ(Parse("RevokedHostKeys none\n", "", "r1").revokedHostKeys, "");
}

TEST(SshConfigTest, RevokedKeysFileReadsAsRevokedLines) {
  const KnownHostsText revoked = RevokedKeysAsKnownHosts(
      {"/r", true, "# old ones\n\nssh-ed25519 AAAA x\r\n  ssh-rsa BBBB"});
  EXPECT_EQ(revoked.text,
            "# old ones\n\n@revoked * ssh-ed25519 AAAA x\r\n@revoked *   ssh-rsa BBBB\n");
  // The explicit length keeps the zero bytes in the string; the header text on its own is not
  // judged a revocation list.
  EXPECT_TRUE(IsKeyRevocationList(std::string("SSHKRL\n\0\0\0\1", 11)));
  EXPECT_FALSE(IsKeyRevocationList("SSHKRL\n"));
}

// Every keyword once, each old spelling pointing at a keyword of the table,
// and a reason for every row: the README's table is made from it.
TEST(SshConfigTest, OptionTableIsWhole) {
  size_t count = 0;
  const SshOption* options = SshOptions(&count);
  std::set<std::string> seen;
  for (size_t i = 0; i < count; ++i) {
    SCOPED_TRACE(options[i].keyword);
    std::string lower;
    for (const char* c = options[i].keyword; *c != '\0'; ++c) {
      lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(*c))));
    }
    // Keywords are compared in lower case, so two rows differing only in case count as one keyword
    // seen twice.
    EXPECT_TRUE(seen.insert(lower).second);
    EXPECT_NE(std::string(options[i].why), "");
    // harmless may be set only on a refused row.
    EXPECT_EQ(options[i].harmless != nullptr && options[i].use != OptionUse::kRefused, false);
    // sameAs must equal some row's keyword exactly, case included, for the alias to resolve.
    if (options[i].sameAs != nullptr) {
      bool found = false;
      for (size_t j = 0; j < count; ++j) {
        found = found || std::string(options[j].keyword) == options[i].sameAs;
      }
      EXPECT_TRUE(found);
    }
  }
}

// The README's table of keywords is this table, row for row, so the two
// cannot drift apart.
TEST(SshConfigTest, ReadmeTableIsTheKeywordTable) {
  std::ifstream readme(SWK_README);
  ASSERT_TRUE(readme.good());
  std::vector<std::string> documented;
  for (std::string line; std::getline(readme, line);) {
    // Only lines that start with "| `" and carry one of the three use words are collected, so
    // other tables and the README's prose are left out.
    if (line.rfind("| `", 0) == 0 &&
        (line.find("` | honoured |") != std::string::npos ||
         line.find("` | no effect |") != std::string::npos ||
         line.find("` | refused |") != std::string::npos)) {
      documented.push_back(line);
    }
  }
  static const char* const kWords[] = {"honoured", "no effect", "refused"};
  size_t count = 0;
  const SshOption* options = SshOptions(&count);
  std::vector<std::string> table;
  for (size_t i = 0; i < count; ++i) {
    table.push_back(std::string("| `") + options[i].keyword + "` | " +
                    kWords[static_cast<int>(options[i].use)] + " | " + options[i].why + " |");
  }
  EXPECT_EQ(documented, table);
}

// An honoured keyword whose row names no case would be read and then
// silently dropped; a case on a row that is not honoured would take a value
// the README says is left alone or refused.
TEST(SshConfigTest, EveryHonouredKeywordIsTakenAndNoOtherIs) {
  size_t count = 0;
  const SshOption* options = SshOptions(&count);
  for (size_t i = 0; i < count; ++i) {
    const SshOption& option = options[i];
    SCOPED_TRACE(option.keyword);
    const std::string keyword = option.keyword;
    // Host, Match and Include decide which lines are read rather than setting a value, and old
    // spellings defer to the keyword named in sameAs, so neither kind takes a value itself.
    const bool block = keyword == "Host" || keyword == "Match" || keyword == "Include";
    const bool takes = option.use == OptionUse::kHonoured && option.sameAs == nullptr && !block;
    // take must be kNone exactly when the row is not an honoured keyword that is neither an alias
    // nor a block keyword.
    EXPECT_EQ(option.take != OptionTake::kNone, takes);
  }
}

TEST(SshConfigTest, ProxyJumpRunsSshThroughTheHops) {
  // A single hop becomes ssh -W with the target written as %h and %p. With several comma-separated
  // hops, the last is the one -W runs through and the rest go to -J. Every argument is
  // single-quoted, and a quote inside a name is written as '\'' so it closes, escapes and reopens
  // the quoting.
  const struct {
    const char* jump;
    const char* command;
  } kCases[] = {
      {"gw", "ssh -W '[%h]:%p' 'ssh://gw'"},
      {"admin@gw:2222", "ssh -W '[%h]:%p' 'ssh://admin@gw:2222'"},
      {"a,b@c:22,ssh://d", "ssh -J 'a,b@c:22' -W '[%h]:%p' 'ssh://d'"},
      // A quote in a name cannot end the quoting.
      {"it's", "ssh -W '[%h]:%p' 'ssh://it'\\''s'"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.jump);
    EXPECT_EQ(ProxyJumpCommand(c.jump), c.command);
  }
  const SshConfig config = Parse("Host r\n ProxyJump gw\n ProxyCommand nc %h %p\n", "", "r");
  EXPECT_EQ(config.proxyJump, "gw");
  EXPECT_EQ(config.proxyCommand, "");  // the first of the two wins
}

// Reports every name usable except ssh-dss, so AlgorithmToAllow can be shown an offer that leaves
// nothing to allow.
bool AllButDss(AlgorithmKind, const std::string& name) { return name != "ssh-dss"; }

TEST(SshConfigTest, ReasonNamesTheOfferAndTheLines) {
  // Each entry gives the kind, the router's offer and the algorithm to allow. The reason lists the
  // offers by kind in the order given, then one config line per kind after Host <router>,
  // separated by " / ".
  EXPECT_EQ(NoSharedAlgorithmReason("192.168.88.1", "~/.ssh/config",
                                    {{AlgorithmKind::kHostKey, "ssh-rsa", "ssh-rsa"}}),
            "the router offers only old host key types (ssh-rsa); to allow them for this "
            "router, add to ~/.ssh/config: Host 192.168.88.1 / HostKeyAlgorithms +ssh-rsa");
  EXPECT_EQ(NoSharedAlgorithmReason(
                "r", "~/.ssh/config",
                {{AlgorithmKind::kKex, "diffie-hellman-group1-sha1", "diffie-hellman-group1-sha1"},
                 {AlgorithmKind::kHostKey, "ssh-rsa", "ssh-rsa"},
                 {AlgorithmKind::kCipher, "aes128-cbc,3des-cbc", "aes128-cbc"}}),
            "the router offers only old key exchanges (diffie-hellman-group1-sha1), host key "
            "types (ssh-rsa) and ciphers (aes128-cbc,3des-cbc); to allow them for this router, "
            "add to ~/.ssh/config: Host r / KexAlgorithms +diffie-hellman-group1-sha1 / "
            "HostKeyAlgorithms +ssh-rsa / Ciphers +aes128-cbc");
  // An empty algorithm to allow means the library can use none of the offer, and the reason then
  // says so instead of suggesting a line.
  EXPECT_EQ(NoSharedAlgorithmReason("r", "~/.ssh/config",
                                    {{AlgorithmKind::kHostKey, "ssh-dss", ""}}),
            "the router offers only host key types (ssh-dss) that this program's SSH library "
            "cannot use");
  // A modern algorithm the configuration removed is not called old.
  EXPECT_EQ(NoSharedAlgorithmReason("r", "~/.ssh/config",
                                    {{AlgorithmKind::kKex, "curve25519-sha256",
                                      "curve25519-sha256"}}),
            "the router offers only key exchanges (curve25519-sha256); to allow them for this "
            "router, add to ~/.ssh/config: Host r / KexAlgorithms +curve25519-sha256");
  // The strongest old one first, whatever the router's order.
  EXPECT_EQ(AlgorithmToAllow("3des-cbc,aes128-cbc", AllButDss, AlgorithmKind::kCipher),
            "aes128-cbc");
  EXPECT_EQ(AlgorithmToAllow("ssh-dss", AllButDss, AlgorithmKind::kHostKey), "");
}

}  // namespace

namespace {

// Files another user may write, as the tests' judge of them.
bool TrustedUnlessShared(const std::string& path) {
  // Any path containing "shared" is judged writable by another user, which is what drives the
  // permission rows below.
  return path.find("shared") == std::string::npos;
}

// The reader as ssh reads: each row was a difference from `ssh -G` on the
// same text (the differential check finds such rows; these keep them).
TEST(SshConfigTest, ReadAsSshReadsIt) {
  // Registered so the first row's Include resolves; since its path contains "shared",
  // TrustedUnlessShared rejects it.
  Included()["/etc/ssh/shared.conf"] = {{"/etc/ssh/shared.conf", true, "Port 2400\n"}};
  // The rows show that Host patterns and Match user compare with case while Match host ignores it,
  // and that the host is lower-cased (R1 gives hostName r1). When Match final is present the text
  // is read a second time; Host lines are then matched against the HostName, and HostName lines no
  // longer change it.
  const struct {
    const char* name;
    const char* text;
    const char* host;
    int port;  // given, as /port:
    const char* error;  // a part of it; empty: none
    const char* hostName;
    const char* knownHosts;  // the first UserKnownHostsFile, when not null
    bool password;
  } kRows[] = {
      // Permissions: the user's file and whatever it includes.
      {"an included file another user may write", "Include /etc/ssh/shared.conf\n", "r1", 0,
       "bad owner or permissions on /etc/ssh/shared.conf", "r1", nullptr, true},
      // Blocks.
      {"Host R1 is not r1", "Host R1\n PasswordAuthentication no\n", "r1", 0, "", "r1", nullptr,
       true},
      {"Host x,r1 is one pattern", "Host x,r1\n PasswordAuthentication no\n", "r1", 0, "", "r1",
       nullptr, true},
      {"Host 'r1' in quotes", "Host 'r1'\n PasswordAuthentication no\n", "r1", 0, "", "r1",
       nullptr, false},
      {"Match host in any case, commas separating", "Match host x,R1\n PasswordAuthentication no\n",
       "r1", 0, "", "r1", nullptr, false},
      {"Match user is case counting", "Match user ROOT\n PasswordAuthentication no\n", "r1", 0, "",
       "r1", nullptr, true},
      {"Match final is read after the rest",
       "Match final\n StrictHostKeyChecking no\n PasswordAuthentication no\nHost *\n"
       " StrictHostKeyChecking yes\n",
       "r1", 0, "", "r1", nullptr, false},
      {"the second reading judges Host lines by the HostName",
       "Match final\nHost r1\n HostName 127.0.0.1\nHost 127.0.0.1\n PasswordAuthentication no\n",
       "r1", 0, "", "127.0.0.1", nullptr, false},
      {"no second reading without Match final",
       "Host r1\n HostName 127.0.0.1\nHost 127.0.0.1\n PasswordAuthentication no\n", "r1", 0, "",
       "127.0.0.1", nullptr, true},
      {"a HostName in the second reading changes nothing", "Match final\n HostName %h.lan\n", "R1",
       0, "", "r1", nullptr, true},
      {"Match canonical holds in the second reading",
       "Match canonical\n PasswordAuthentication no\nMatch final\n", "r1", 0, "", "r1", nullptr,
       false},
      {"Match exec runs the command", "Match exec \"true\"\n PasswordAuthentication no\n", "r1", 0,
       "", "r1", nullptr, false},
      {"Match exec skipped after a criterion that fails",
       "Match host x exec \"anything\"\n PasswordAuthentication no\n", "r1", 0, "", "r1", nullptr,
       true},
      {"Match exec that cannot run", "Match exec \"anything\"\n", "r1", 0,
       "Match exec \"anything\" cannot be run: no such command", "r1", nullptr, true},
      {"'all' after two criteria", "Match host r1 user root all\n", "r1", 0,
       "'all' cannot be combined", "r1", nullptr, true},
      // Tokens: expanded once every file is read, with ssh's set.
      {"%h before HostName, %p given",
       "Host r1\n UserKnownHostsFile /kh/%h_%p_%n_%k\n HostName GW\n HostKeyAlias Al\n", "r1", 2222,
       "", "GW", "/kh/gw_2222_r1_al", true},
      {"%l is this machine, %L its first part, %u the local user",
       "UserKnownHostsFile /kh/%l/%L/%u/%d/%i\n", "r1", 0, "", "r1",
       "/kh/vm.lan/vm/root//home/admin/7", true},
      {"an unknown token", "UserKnownHostsFile /kh/%j\n", "r1", 0, "unknown token %j", "r1",
       nullptr, true},
      {"GlobalKnownHostsFile and a HostName token other than %h", "HostName %p\n", "r1", 0,
       "unknown token %p", "r1", nullptr, true},
      {"single quotes, escaped space", "UserKnownHostsFile '/kh/my kh' /kh/my\\ kh2\n", "r1", 0,
       "", "r1", "/kh/my kh", true},
      {"ProxyCommand keeps its quotes", "ProxyCommand sh -c \"exit 1\"\n", "r1", 0, "", "r1",
       nullptr, true},
      // Values as ssh takes them.
      {"PreferredAuthentications in capitals names no method",
       "PreferredAuthentications Password,Keyboard-Interactive\n", "r1", 0, "", "r1", nullptr,
       false},
      {"a word more", "StrictHostKeyChecking no yes\n", "r1", 0,
       "StrictHostKeyChecking takes one value", "r1", nullptr, true},
      {"an unknown cipher, also for another host", "Host x\n Ciphers +aes128-cbc,bogus\n", "r1", 0,
       "unknown algorithm bogus", "r1", nullptr, true},
      {"a removed pattern is not judged", "Ciphers -bogus*\n", "r1", 0, "", "r1", nullptr, true},
      {"RSAAuthentication, which ssh ignores", "RSAAuthentication yes\n", "r1", 0, "", "r1",
       nullptr, true},
      {"ConnectTimeout 1m5s", "ConnectTimeout 1m5s\n", "r1", 0, "", "r1", nullptr, true},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    SshConfigTarget target;
    target.host = row.host;
    // port feeds %p. In the %h row, /kh/%h_%p_%n_%k becomes /kh/gw_2222_r1_al: %h is the HostName
    // GW and %k the HostKeyAlias Al, both lower-cased, and %n is the host as typed.
    target.port = row.port;
    target.localUser = "root";
    target.home = "/home/admin";
    target.userFolder = "/home/admin/.ssh";
    target.systemFolder = "/etc/ssh";
    // machine and userId feed %l (vm.lan), %L (vm, its first part) and %i (7). With %u root and %d
    // /home/admin, /kh/%l/%L/%u/%d/%i expands to /kh/vm.lan/vm/root//home/admin/7, the double
    // slash coming from %d's own leading slash.
    target.machine = "vm.lan";
    target.userId = "7";
    target.trusted = TrustedUnlessShared;
    target.run = RunCommand;
    const SshConfig config = ParseSshConfig({"/home/admin/.ssh/config", true, row.text},
                                            {"/etc/ssh/ssh_config", true, ""}, target,
                                            ReadIncluded);
    // An expected error is matched as a substring and ends the row, so the other columns of an
    // error row are never checked.
    if (row.error[0] == '\0') {
      EXPECT_EQ(config.error, "");
    } else {
      EXPECT_NE(config.error.find(row.error), std::string::npos) << config.error;
      continue;
    }
    EXPECT_EQ(config.hostName, row.hostName);
    // A null knownHosts leaves the known hosts files unchecked for that row.
    if (row.knownHosts != nullptr) {
      ASSERT_FALSE(config.userKnownHostsFiles.empty());
      EXPECT_EQ(config.userKnownHostsFiles[0], row.knownHosts);
    }
    EXPECT_EQ(config.password.allowed, row.password);
  }
  // ProxyCommand as written, quotes and all.
  SshConfigTarget target;
  target.host = "r1";
  // No loader is passed and no trusted check is set on this fresh target. The trailing spaces
  // after the command are dropped, while its inner quotes stay.
  EXPECT_EQ(ParseSshConfig({"/c", true, "ProxyCommand sh -c \"exit 1\"  \n"}, {"/s", true, ""},
                           target, nullptr)
                .proxyCommand,
            "sh -c \"exit 1\"");
  // The user's own file is judged; the machine's is not.
  target.trusted = TrustedUnlessShared;
  // The user's file path contains "shared", so it fails the check even with empty text and no
  // Include.
  EXPECT_NE(ParseSshConfig({"/home/shared/.ssh/config", true, ""}, {"/s", true, ""}, target,
                           nullptr)
                .error.find("bad owner or permissions on /home/shared/.ssh/config"),
            std::string::npos);
  // The machine's path also contains "shared", but the machine's file is not judged, so the parse
  // returns no error.
  EXPECT_EQ(ParseSshConfig({"/c", true, ""}, {"/etc/shared/ssh_config", true, ""}, target,
                           nullptr)
                .error,
            "");
}

}  // namespace

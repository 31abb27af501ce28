// The known_hosts reader on small files: each row names the fault it guards.
// The same forms against real servers and OpenSSH's own verdict are in
// host_key_interop_test.cc, and generated files beside ssh's verdict in
// known_hosts_differential.py; the rows it found are marked so.

#include "ssh_files/known_hosts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ssh_files/sha1.h"

namespace {

// Lower-case hex of a digest, high nibble first: a byte 0xa9 becomes "a9", so a 20-byte SHA-1
// digest gives the 40 characters the cases compare against.
std::string Hex(const Sha1Digest& digest) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t byte : digest) {
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 15]);
  }
  return out;
}

// Views a string's bytes as the unsigned buffer Sha1 and HmacSha1 take; the pointer is valid only
// while that string lives, so each call passes a case field that is still in scope.
const uint8_t* Bytes(const std::string& text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

// The cases run from an empty input and one short block, past a 56-byte input whose padding and
// length spill into a second 64-byte block, to a million bytes hashed over many blocks.
TEST(Sha1Test, KnownDigestsAcrossBlockBoundaries) {
  const struct {
    std::string data;
    const char* digest;
  } kCases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      // 56 bytes: the length no longer fits the first block.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const auto& c : kCases) {
    // Only the first 20 characters label a failure, so the million-byte case does not flood the
    // log.
    SCOPED_TRACE(c.data.substr(0, 20));
    EXPECT_EQ(Hex(Sha1(Bytes(c.data), c.data.size())), c.digest);
  }
}

// The keys are 20 bytes, 4 bytes and 80 bytes; only the last is longer than SHA-1's 64-byte block,
// so it must be hashed before use.
TEST(Sha1Test, HmacVectorsIncludingAKeyLongerThanABlock) {
  const struct {
    std::string key;
    std::string data;
    const char* digest;
  } kCases[] = {
      {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.data);
    EXPECT_EQ(Hex(HmacSha1(Bytes(c.key), c.key.size(), Bytes(c.data), c.data.size())), c.digest);
  }
}

// Standard Base64 with '=' padding, three input bytes to four characters; a tail of one byte gives
// two '=' and a tail of two gives one, so "a" becomes "YQ==".
std::string Base64(const std::string& bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // The cast to uint8_t keeps a byte such as '\xaa' from sign-extending into the high bits of
    // the 24-bit group.
    uint32_t group = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<uint8_t>(bytes[i + 2]);
    out.push_back(kAlphabet[group >> 18 & 63]);
    out.push_back(kAlphabet[group >> 12 & 63]);
    out.push_back(i + 1 < bytes.size() ? kAlphabet[group >> 6 & 63] : '=');
    out.push_back(i + 2 < bytes.size() ? kAlphabet[group & 63] : '=');
  }
  return out;
}

// The SSH wire form of a string: a 4-byte big-endian length, then the bytes, so "ssh-ed25519" (11
// bytes) is prefixed 00 00 00 0b.
std::string SshString(const std::string& text) {
  const uint32_t n = static_cast<uint32_t>(text.size());
  return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                     static_cast<char>(n >> 8), static_cast<char>(n)} +
         text;
}

// A public key blob of the given type filled with one byte value.
std::string Key(const std::string& type, char fill) {
  // The type and the 32 fill bytes each go in as an SSH string: for ssh-ed25519 that is 15 + 36 =
  // 51 bytes, 68 Base64 characters without padding; for ecdsa-sha2-nistp256, 23 + 36 = 59 bytes,
  // ending in one '='.
  return Base64(SshString(type) + SshString(std::string(32, fill)));
}

// These names serve both as a line's type field and inside each blob, so a row pairing one name
// with another type's blob (ssh-rsa with kServer) tests that the two must agree.
const std::string kEd = "ssh-ed25519";
const std::string kEcdsa = "ecdsa-sha2-nistp256";
// The server's key, another key of its type, and one of another type.
const std::string kServer = Key(kEd, '\x11');
// kOther shares the server's type, so listing it for the host yields kChanged; kEcdsaKey's other
// type yields kOtherType instead.
const std::string kOther = Key(kEd, '\x22');
const std::string kEcdsaKey = Key(kEcdsa, '\x33');
// Made by ssh-keygen -H from "[127.0.0.1]:2222" and "router.lan" listed with
// kServer.
const char kHashedPort2222[] = "|1|b+9cYotBQFFVooz9fEvLbSW5/Rs=|BojKc5A9RKB850aOGRqAelNwnuQ=";
const char kHashedRouterLan[] = "|1|amyvH5c8Twlcblbzbfw/1uVb3GU=|NJMi9KYOOMvx1zEhhUnigWyHjOY=";

// Labels only: CheckHostKey is handed each file's text in memory, and these names come back as the
// verdict's file.
const char kUser[] = "/home/u/.ssh/known_hosts";
const char kGlobal[] = "/etc/ssh/ssh_known_hosts";

// One case of the verdict table: the two files' contents, the host and port being reached, and the
// expected status with the file and 1-based line that decided it.
struct Row {
  const char* fault;
  std::string user;    // the user's file
  std::string global;  // the global file
  std::string host;
  // A plain name in a file matches port 22 only; any other port needs the [host]:port form.
  int port;
  HostKeyStatus status;
  const char* file;  // the deciding file, nullptr for none
  int line;
};

TEST(KnownHostsTest, EachFormGivesOpenSshsVerdictOrFailsClosed) {
  using S = HostKeyStatus;
  // The three line bodies after the host field: the server's own key, another ed25519 key, and an
  // ecdsa key.
  const std::string a = kEd + " " + kServer;
  const std::string b = kEd + " " + kOther;
  const std::string e = kEcdsa + " " + kEcdsaKey;
  const std::vector<Row> kRows = {
      {"nothing listed: unknown, accepted", "", "", "127.0.0.1", 22, S::kUnknown, nullptr, 0},
      {"TAB between fields is a separator", "127.0.0.1\tssh-ed25519\t" + kOther + "\n", "",
       "127.0.0.1", 22, S::kChanged, kUser, 1},
      {"blanks and TABs before and between fields",
       " \t127.0.0.1 \t ssh-ed25519\t \t" + kServer + "  \t\n", "", "127.0.0.1", 22, S::kKnown,
       kUser, 1},
      {"same key on a CR LF line is known, not unknown", "127.0.0.1 " + a + "\r\n", "",
       "127.0.0.1", 22, S::kKnown, kUser, 1},
      {"key of another type on a CR LF line is refused", "127.0.0.1 " + e + "\r\n", "",
       "127.0.0.1", 22, S::kOtherType, kUser, 1},
      {"CR before a comment does not spoil the key", "127.0.0.1 " + a + "\r comment\r\n", "",
       "127.0.0.1", 22, S::kKnown, kUser, 1},
      {"several entries: any line with the key makes it known",
       "127.0.0.1 " + e + "\n127.0.0.1 " + b + "\n127.0.0.1 " + a + "\n", "", "127.0.0.1", 22,
       S::kKnown, kUser, 3},
      {"several entries: a changed key outweighs one of another type",
       "127.0.0.1 " + e + "\n127.0.0.1 " + b + "\n", "", "127.0.0.1", 22, S::kChanged, kUser, 2},
      {"comments and blank lines still count as lines",
       "# routers\n\n   \n\t# more\n127.0.0.1 " + b + "\n", "", "127.0.0.1", 22, S::kChanged,
       kUser, 5},
      {"@revoked with the server's own key outweighs a listing",
       "127.0.0.1 " + a + "\n@revoked * " + a + "\n", "", "127.0.0.1", 22, S::kRevoked, kUser, 2},
      // ssh reads @revoked for the hosts it names only (found by the
      // differential check: the key was refused for every host).
      {"@revoked for another host leaves the key alone",
       "@revoked somewhere.else " + a + "\r\n", "", "127.0.0.1", 2222, S::kUnknown, nullptr,
       0},
      {"@revoked for another host does not outweigh a listing",
       "127.0.0.1 " + a + "\n@revoked 10.0.0.6,[127.0.0.1]:2223 " + a + "\n", "", "127.0.0.1",
       22, S::kKnown, kUser, 1},
      {"@revoked for the host with its port", "@revoked [127.0.0.1]:2222 " + a + "\n", "",
       "127.0.0.1", 2222, S::kRevoked, kUser, 1},
      {"@revoked for a hashed name of the host",
       "@revoked " + std::string(kHashedRouterLan) + " " + a + "\n", "", "router.lan", 22,
       S::kRevoked, kUser, 1},
      {"@revoked negated for the host leaves the key alone",
       "@revoked *,!127.0.0.1 " + a + "\n", "", "127.0.0.1", 22, S::kUnknown, nullptr, 0},
      // ssh takes a marker up to the line's first space, and only on a line
      // without spaces up to its first TAB (found by the differential check:
      // the reader took any blank).
      {"@revoked, TAB, then TABs only: revoked", "@revoked\t127.0.0.1\tssh-ed25519\t" + kServer +
       "\n", "", "127.0.0.1", 22, S::kRevoked, kUser, 1},
      {"@revoked, TAB, and a space later is no marker ssh knows: refused as unreadable",
       "127.0.0.1 " + a + "\n@revoked\t127.0.0.1 " + a + "\n", "", "127.0.0.1", 22,
       S::kUnreadable, kUser, 2},
      {"@cert-authority, TAB, and a space later is no marker: unreadable, not a CA",
       "@cert-authority\t127.0.0.* " + b + "\n", "", "127.0.0.1", 22, S::kUnreadable, kUser,
       1},
      {"@revoked, TAB, a space later, for another host: ignored as ssh ignores it",
       "@revoked\tother " + a + "\n127.0.0.1 " + a + "\n", "", "127.0.0.1", 22, S::kKnown,
       kUser, 2},
      {"@revoked of another host whose key cannot be read is ignored",
       "127.0.0.1 " + a + "\n@revoked other ssh-ed25519 AAAA%%%%\n", "", "127.0.0.1", 22,
       S::kKnown, kUser, 1},
      {"@revoked with another key leaves this one known",
       "@revoked * " + b + "\n127.0.0.1 " + a + "\n", "", "127.0.0.1", 22, S::kKnown, kUser, 2},
      {"@revoked whose key cannot be read may hold this key",
       "127.0.0.1 " + a + "\n@revoked * ssh-ed25519 AAAA%%%%\n", "", "127.0.0.1", 22,
       S::kUnreadable, kUser, 2},
      {"@cert-authority naming the host is refused: certificates are not verified",
       "@cert-authority 127.0.0.* " + b + "\n", "", "127.0.0.1", 22, S::kCertAuthority, kUser, 1},
      // ssh skips a @cert-authority line without a key (found by the
      // differential check: it was read as a certificate authority).
      {"@cert-authority without a key is unreadable, not a CA",
       "@cert-authority 127.0.0.*\n", "", "127.0.0.1", 22, S::kUnreadable, kUser, 1},
      {"@cert-authority with a key that cannot be read is unreadable",
       "@cert-authority * ssh-ed25519 AAAA%%%%\n", "", "127.0.0.1", 22, S::kUnreadable, kUser,
       1},
      {"@cert-authority yields to a line with the very key",
       "@cert-authority * " + b + "\n127.0.0.1 " + a + "\n", "", "127.0.0.1", 22, S::kKnown,
       kUser, 2},
      {"@cert-authority is no key of the host: a plain other key is still changed",
       "@cert-authority * " + a + "\n127.0.0.1 " + b + "\n", "", "127.0.0.1", 22, S::kChanged,
       kUser, 2},
      {"hashed name with its port matches", std::string(kHashedPort2222) + " " + b + "\n", "",
       "127.0.0.1", 2222, S::kChanged, kUser, 1},
      {"hashed name is compared without case", std::string(kHashedRouterLan) + " " + a + "\n", "",
       "Router.LAN", 22, S::kKnown, kUser, 1},
      {"hashed name of another port does not match", std::string(kHashedPort2222) + " " + b + "\n",
       "", "127.0.0.1", 2223, S::kUnknown, nullptr, 0},
      {"hashed name that cannot be decoded cannot be judged: refused",
       "|1|not-base64|x= " + a + "\n", "", "127.0.0.1", 22, S::kUnreadable, kUser, 1},
      {"hash of another scheme cannot be judged: refused",
       "|2|b+9cYotBQFFVooz9fEvLbSW5/Rs=|BojKc5A9RKB850aOGRqAelNwnuQ= " + a + "\n", "",
       "127.0.0.1", 22, S::kUnreadable, kUser, 1},
      {"a plain name matches port 22 only", "127.0.0.1 " + b + "\n", "", "127.0.0.1", 2222,
       S::kUnknown, nullptr, 0},
      {"[host]:port matches that port", "[127.0.0.1]:2222 " + b + "\n", "", "127.0.0.1", 2222,
       S::kChanged, kUser, 1},
      {"[host]:port matches no other port", "[127.0.0.1]:2222 " + b + "\n", "", "127.0.0.1",
       22, S::kUnknown, nullptr, 0},
      {"comma list: a later name matches", "router,127.0.0.1 " + b + "\n", "", "127.0.0.1", 22,
       S::kChanged, kUser, 1},
      {"wildcard ? and *", "127.0.0.? " + b + "\n[127.*]:22?? " + a + "\n", "", "127.0.0.1",
       2222, S::kKnown, kUser, 2},
      {"* matches a bracketed name too", "* " + b + "\n", "", "127.0.0.1", 2222, S::kChanged,
       kUser, 1},
      {"names are compared without case", "ROUTER.lan " + b + "\n", "", "router.LAN", 22,
       S::kChanged, kUser, 1},
      {"negation cancels the line", "*,!127.0.0.1 " + b + "\n", "", "127.0.0.1", 22,
       S::kUnknown, nullptr, 0},
      {"negation cancels even after a positive match", "127.0.0.1,!127.0.0.* " + b + "\n", "",
       "127.0.0.1", 22, S::kUnknown, nullptr, 0},
      {"negated other name leaves the line in force", "*,!10.0.0.1 " + b + "\n", "",
       "127.0.0.1", 22, S::kChanged, kUser, 1},
      {"garbage key on a line naming the host refuses, even beside the right key",
       "127.0.0.1 " + a + "\n127.0.0.1 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5*garbage\n", "",
       "127.0.0.1", 22, S::kUnreadable, kUser, 2},
      {"a host with no key field refuses", "127.0.0.1\n", "", "127.0.0.1", 22, S::kUnreadable,
       kUser, 1},
      {"a type name its blob contradicts refuses", "127.0.0.1 ssh-rsa " + kServer + "\n", "",
       "127.0.0.1", 22, S::kUnreadable, kUser, 1},
      {"an unknown marker on a line naming the host refuses",
       "@trusted 127.0.0.1 " + a + "\n", "", "127.0.0.1", 22, S::kUnreadable, kUser, 1},
      {"garbage naming other hosts is ignored",
       "other ssh-ed25519 @@@\n\x01\x02\xff binary\n@trusted other " + a + "\n127.0.0.1 " + a +
           "\n",
       "", "127.0.0.1", 22, S::kKnown, kUser, 4},
      {"the global file alone is read", "", "127.0.0.1 " + b + "\n", "127.0.0.1", 22,
       S::kChanged, kGlobal, 1},
      {"both files count together", "127.0.0.1 " + b + "\n", "127.0.0.1 " + a + "\n",
       "127.0.0.1", 22, S::kKnown, kGlobal, 1},
      {"a file without a final line feed", "127.0.0.1 " + b, "", "127.0.0.1", 22, S::kChanged,
       kUser, 1},
  };
  // Each row feeds the user's file first and the global file second, both readable; an empty
  // string lists nothing, so a row with one empty side tests the other file alone.
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.fault);
    const std::vector<KnownHostsText> files = {{kUser, true, row.user},
                                               {kGlobal, true, row.global}};
    // The server always offers kServer as ssh-ed25519, so the rows differ only in what the files
    // list and in the host and port asked about.
    const HostKeyVerdict verdict = CheckHostKey(files, row.host, row.port, kEd, kServer);
    EXPECT_EQ(verdict.status, row.status);
    // A row with no deciding file expects an empty name in the verdict.
    EXPECT_EQ(verdict.file, row.file != nullptr ? row.file : "");
    EXPECT_EQ(verdict.line, row.line);
    // Only kKnown and kUnknown may be let through; every other status, kUnreadable included, must
    // be refused.
    EXPECT_EQ(HostKeyAccepted(verdict), row.status == S::kKnown || row.status == S::kUnknown);
  }
}

TEST(KnownHostsTest, AFileThatCannotBeReadRefusesAndAMissingOneListsNothing) {
  namespace fs = std::filesystem;
  // The steady clock's tick count gives each run its own directory, so create_directory below
  // succeeds instead of meeting a leftover.
  const fs::path base =
      fs::temp_directory_path() /
      ("known_hosts_test." +
       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  ASSERT_TRUE(fs::create_directory(base));
  const std::string dir = base.string();
  // The temporary stream is closed at the end of this statement, so the line is on disk before the
  // files are read.
  std::ofstream(dir + "/known_hosts") << "127.0.0.1 ssh-ed25519 " + kServer + "\n";
  ASSERT_TRUE(fs::create_directory(dir + "/a_folder"));
  const std::vector<KnownHostsText> files =
      ReadKnownHostsFiles({dir + "/missing", dir + "/known_hosts", dir + "/a_folder"});
  // One entry per path in the order given: the missing file is expected to come back readable and
  // empty, and the folder unreadable.
  ASSERT_EQ(files.size(), 3u);
  EXPECT_TRUE(files[0].readable);
  EXPECT_TRUE(files[1].readable);
  EXPECT_FALSE(files[2].readable);
  // The one unreadable file refuses the whole check, although the file before it lists the very
  // key.
  const HostKeyVerdict verdict = CheckHostKey(files, "127.0.0.1", 22, kEd, kServer);
  EXPECT_EQ(verdict.status, HostKeyStatus::kUnreadable);
  EXPECT_EQ(HostKeyReason(verdict),
            "the router's host key is unverifiable, a known_hosts file cannot be read: " + dir +
                "/a_folder");
  // Without the folder the same two files give kKnown, so the refusal above comes from the folder
  // alone.
  EXPECT_EQ(CheckHostKey({files[0], files[1]}, "127.0.0.1", 22, kEd, kServer).status,
            HostKeyStatus::kKnown);
  // remove_all also takes the file and folder made inside base.
  fs::remove_all(base);
}

// A fleet of some 7,000 routers fills 4 MiB of known_hosts by its own
// appends; ssh reads a file of any size, and a larger one was refused as
// unreadable (exit 5) with the router listed at its end.
TEST(KnownHostsTest, AFileOfManyRoutersIsReadToItsEnd) {
  namespace fs = std::filesystem;
  const fs::path path =
      fs::temp_directory_path() /
      ("known_hosts_test.large." +
       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  {
    std::ofstream out(path);
    for (int i = 0; i < 100000; ++i) {
      out << "[10." << (i >> 16) << '.' << ((i >> 8) & 255) << '.' << (i & 255)
          << "]:22 ssh-ed25519 " << kOther << "\n";
    }
    // The server's own key comes last, so kKnown can only come from reading the file to its end.
    out << "127.0.0.1 ssh-ed25519 " << kServer << "\n";
  }
  // At roughly 95 to 99 bytes a line the file is near 9.7 MB; the check keeps it past 8 MiB
  // (8,388,608 bytes), twice kSshFileMaxBytes.
  ASSERT_GT(fs::file_size(path), 8u << 20);
  const std::vector<KnownHostsText> files = ReadKnownHostsFiles({path.string()});
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].readable);
  EXPECT_EQ(CheckHostKey(files, "127.0.0.1", 22, kEd, kServer).status, HostKeyStatus::kKnown);
  fs::remove(path);
}

// Every refusing status must name the file and line in its reason; the two accepted statuses give
// an empty reason.
TEST(KnownHostsTest, ReasonNamesTheFileAndLine) {
  const struct {
    HostKeyStatus status;
    const char* reason;
  } kCases[] = {
      {HostKeyStatus::kKnown, ""},
      {HostKeyStatus::kUnknown, ""},
      {HostKeyStatus::kChanged, "the router's host key has changed: /root/.ssh/known_hosts line 3"},
      {HostKeyStatus::kOtherType,
       "the router's host key is of another type than listed: /root/.ssh/known_hosts line 3"},
      {HostKeyStatus::kRevoked, "the router's host key is revoked: /root/.ssh/known_hosts line 3"},
      {HostKeyStatus::kCertAuthority,
       "the router's host key is unverifiable, a certificate authority is listed: "
       "/root/.ssh/known_hosts line 3"},
      {HostKeyStatus::kUnreadable,
       "the router's host key is unverifiable, an entry cannot be read: "
       "/root/.ssh/known_hosts line 3"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(HostKeyReason(HostKeyVerdict{c.status, "/root/.ssh/known_hosts", 3}), c.reason);
  }
}

TEST(KnownHostsTest, ServerKeyThatCannotBeReadIsRefused) {
  const std::vector<KnownHostsText> files = {{kUser, true, ""}};
  // "%%%%" is not Base64, so no key can be read from it; in the second check the blob's own type,
  // ssh-ed25519, contradicts the offered type name.
  EXPECT_EQ(CheckHostKey(files, "127.0.0.1", 22, kEd, "%%%%").status, HostKeyStatus::kUnreadable);
  EXPECT_EQ(CheckHostKey(files, "127.0.0.1", 22, kEcdsa, kServer).status,
            HostKeyStatus::kUnreadable);
}

TEST(KnownHostsTest, KnownTypesAreListedInFileOrderForTheKeyExchange) {
  const std::vector<KnownHostsText> files = {
      {kUser, true,
       "@revoked * ssh-rsa x\n127.0.0.1\t" + kEcdsa + " " + kEcdsaKey + "\r\n" +
           "@cert-authority 127.0.0.1 " + kEd + " " + kServer + "\nother " + kEd + " " +
           kServer + "\n"},
      {kGlobal, true, "127.0.0.1 " + kEd + " " + kOther + "\n127.0.0.1 " + kEcdsa + " " +
                          kEcdsaKey + "\n"},
  };
  // Each type appears once, in the order first met across the files, user file first: the user's
  // ecdsa line, with a TAB after its host and a CR LF end, puts kEcdsa ahead of kEd, and the
  // revoked ssh-rsa line adds no type.
  EXPECT_EQ(KnownHostKeyTypes(files, "127.0.0.1", 22), (std::vector<std::string>{kEcdsa, kEd}));
  // No plain entry matches port 2222, and the revoked ssh-rsa line, though its * matches any host,
  // still adds no type.
  EXPECT_TRUE(KnownHostKeyTypes(files, "127.0.0.1", 2222).empty());
}

// The line recording a new host: ssh-keygen's hashing from the same salt,
// [host]:port for another port than 22, and found again by the reader.
TEST(KnownHostsTest, RecordedEntryIsOpenSshsAndReadsBack) {
  // A fixed salt makes the hash reproducible; the expectation below requires it to be the salt
  // behind kHashedPort2222.
  const uint8_t salt[kHashSaltBytes] = {0x6f, 0xef, 0x5c, 0x62, 0x8b, 0x41, 0x40, 0x51, 0x55, 0xa2,
                                         0x8c, 0xfd, 0x7c, 0x4b, 0xcb, 0x6d, 0x25, 0xb9, 0xfd, 0x1b};
  const std::string hashed = KnownHostsEntry("127.0.0.1", 2222, kEd, kServer, salt);
  EXPECT_EQ(hashed, std::string(kHashedPort2222) + " " + kEd + " " + kServer + "\n");
  // Without a salt the name is written plainly and lower-cased, and port 22 needs no brackets.
  EXPECT_EQ(KnownHostsEntry("Router.LAN", 22, kEd, kServer, nullptr),
            "router.lan " + kEd + " " + kServer + "\n");
  EXPECT_EQ(KnownHostsEntry("10.0.0.1", 2200, kEd, kServer, nullptr),
            "[10.0.0.1]:2200 " + kEd + " " + kServer + "\n");
  // Both the hashed and the plain record must be found again by the reader as known for the same
  // host and port.
  for (const std::string& text : {hashed, KnownHostsEntry("127.0.0.1", 2222, kEd, kServer,
                                                          nullptr)}) {
    EXPECT_EQ(CheckHostKey({{kUser, true, text}}, "127.0.0.1", 2222, kEd, kServer).status,
              HostKeyStatus::kKnown);
  }
}

}  // namespace

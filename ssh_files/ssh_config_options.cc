/*
 * Holds the table of every ssh client keyword the reader accepts, and the small lookups the reader
 * runs against it. Each row gives a keyword and whether it is honoured, has no effect or is
 * refused. Going by the rows' texts, a row may also give the keyword an old spelling stands for,
 * the values with which a refused keyword still passes, a line of explanation, the kind of value
 * ssh checks, and the case that takes an honoured value. FindOption turns a lower-cased keyword
 * into its row and ValueTaken checks a lower-cased value against that row's kind. Shown makes a
 * keyword printable for a message, and SshOptions hands out the whole table.
 */
#include "ssh_files/ssh_config.h"

#include <cstdint>
#include <iterator>
#include <string_view>

#include "base/numbers.h"
#include "ssh_files/ssh_config_reading.h"
#include "ssh_files/ssh_words.h"

namespace {

// Every keyword OpenSSH's client (9.2, as Debian 12 ships it) accepts, and
// what this program does with it. Anything else is a bad line, as for ssh.
// Checked against `ssh -G` on the same files; the README's table is made
// from this one.
constexpr OptionUse kH = OptionUse::kHonoured;
// The three uses a row can have, abbreviated so the rows stay short: kH honoured, kN accepted
// without effect here, kR refused.
constexpr OptionUse kN = OptionUse::kNoEffect;
constexpr OptionUse kR = OptionUse::kRefused;
using Take = OptionTake;
// Rows are filled by position and leave out the trailing fields they do not need. An honoured row
// ends with its take case, while a no-effect or refused row usually stops after its text or its
// value kind. As a static array, the table and any pointer into it live for the whole run.
const SshOption kOptions[] = {
    // Which router, and as whom.
    {"Host", kH, nullptr, nullptr,
     "starts a block for the routers named in `/ip:` as given, case counting (patterns with `*`, "
     "`?`, `!`; a comma is no separator here)"},
    {"Match", kH, nullptr, nullptr,
     "starts a block: `host`, `originalhost`, `user`, `localuser`, `exec` (the command run by "
     "the user's shell; refused on Windows), `all`, `final` and `canonical` (both read again as "
     "ssh does)"},
    {"Include", kH, nullptr, nullptr,
     "reads more files in place (globs; relative paths from `~/.ssh` or `/etc/ssh`), at most 16 "
     "deep; a file another user may write is refused, as ssh refuses it"},
    {"IgnoreUnknown", kH, nullptr, nullptr,
     "keywords (patterns) that may follow although neither ssh nor swKicker knows them", nullptr,
     Take::kIgnoreUnknown},
    {"HostName", kH, nullptr, nullptr,
     "where to connect, so `/ip:` may be an alias (`%h` is the name given, no other token)",
     nullptr,
     Take::kHostName},
    {"User", kH, nullptr, nullptr,
     "used when `/user:` is empty or left out of a fleet line; else the local user name, as ssh "
     "does; verbose mode, the log line and the report say the user used",
     nullptr, Take::kUser},
    {"Port", kH, nullptr, nullptr,
     "used when `/port:` is empty or 0, or left out of a fleet line; verbose mode, the log line "
     "and the report say the port used",
     nullptr, Take::kPort},
    {"ConnectTimeout", kH, nullptr, nullptr,
     "bounds connecting and the key exchange instead of the 20 s step, never past the 45 s "
     "session",
     nullptr, Take::kConnectTimeout},
    {"ProxyCommand", kH, nullptr, nullptr,
     "the session goes through the command (not on Windows: refused there)", nullptr,
     Take::kProxyCommand},
    {"ProxyJump", kH, nullptr, nullptr,
     "the session goes through `ssh -W` over the hops, as ssh does (not on Windows: refused "
     "there)",
     nullptr, Take::kProxyJump},
    {"AddressFamily", kR, nullptr, "any",
     "would limit the addresses tried; `any` (the default) is fine", "any|inet|inet6"},
    {"BindAddress", kR, nullptr, nullptr, "would choose the local address the router sees"},
    {"BindInterface", kR, nullptr, nullptr,
     "would choose the local interface the router is reached by"},
    {"CanonicalizeHostname", kR, nullptr, "no|false",
     "would rewrite the router's name before the blocks are chosen; `no` (the default) is fine",
     "yes|no|true|false|always"},
    {"CanonicalDomains", kN, nullptr, nullptr,
     "acts only under `CanonicalizeHostname`, which is refused"},
    {"CanonicalizeFallbackLocal", kN, nullptr, nullptr,
     "acts only under `CanonicalizeHostname`, which is refused", "flag"},
    {"CanonicalizeMaxDots", kN, nullptr, nullptr,
     "acts only under `CanonicalizeHostname`, which is refused", "int"},
    {"CanonicalizePermittedCNAMEs", kN, nullptr, nullptr,
     "acts only under `CanonicalizeHostname`, which is refused"},
    {"ProxyUseFdpass", kR, nullptr, "no|false",
     "would take the connection from the proxy command as a passed socket", "flag"},
    // Which key the router must show.
    {"UserKnownHostsFile", kH, nullptr, nullptr,
     "the user's known_hosts files instead of `~/.ssh/known_hosts` and `~/.ssh/known_hosts2` "
     "(`none` alone: no file); `~`, ssh's tokens and `${VARIABLES}` expanded",
     nullptr, Take::kUserKnownHostsFile},
    {"GlobalKnownHostsFile", kH, nullptr, nullptr,
     "the machine's known_hosts files instead of `/etc/ssh/ssh_known_hosts` and "
     "`/etc/ssh/ssh_known_hosts2` (`none` alone: no file); nothing expanded, as in ssh",
     nullptr, Take::kGlobalKnownHostsFile},
    {"StrictHostKeyChecking", kH, nullptr, nullptr,
     "an unknown router: `accept-new` (default) records it, `yes` and `ask` refuse it, `no` "
     "accepts it",
     nullptr, Take::kStrictHostKeyChecking},
    {"HashKnownHosts", kH, nullptr, nullptr, "a recorded router's name is hashed", nullptr,
     Take::kHashKnownHosts},
    {"HostKeyAlias", kH, nullptr, nullptr,
     "known_hosts is read and written under this name (without the port), as ssh does", nullptr,
     Take::kHostKeyAlias},
    {"RevokedHostKeys", kH, nullptr, nullptr,
     "a file of public keys the router must not show (refused with exit 5); a binary key "
     "revocation list is refused with a reason, a missing file too",
     nullptr, Take::kRevokedHostKeys},
    {"HostKeyAlgorithms", kH, nullptr, nullptr,
     "a list, or `+list` added to the defaults, `-list` removed, `^list` put first; a name "
     "ssh does not know is refused",
     nullptr,
     Take::kHostKeyAlgorithms},
    {"KexAlgorithms", kH, nullptr, nullptr, "as `HostKeyAlgorithms`", nullptr,
     Take::kKexAlgorithms},
    {"Ciphers", kH, nullptr, nullptr, "as `HostKeyAlgorithms`", nullptr, Take::kCiphers},
    {"MACs", kH, nullptr, nullptr, "as `HostKeyAlgorithms`", nullptr, Take::kMacs},
    {"RequiredRSASize", kH, nullptr, nullptr,
     "the smallest RSA key taken, from the router and of the user's keys", nullptr,
     Take::kRequiredRsaSize},
    {"CheckHostIP", kR, nullptr, "no|false",
     "would check the router's address in known_hosts as well; `no` (the default) is fine", "flag"},
    {"VerifyHostKeyDNS", kR, nullptr, "no|false",
     "would trust host keys published in DNS; `no` (the default) is fine", "yes|no|true|false|ask"},
    {"KnownHostsCommand", kR, nullptr, "none", "would take known hosts from a command's output"},
    {"NoHostAuthenticationForLocalhost", kR, nullptr, "no|false",
     "would accept any host key on this machine; `no` (the default) is fine", "flag"},
    {"GSSAPIKeyExchange", kR, nullptr, "no|false",
     "would authenticate the router by Kerberos instead of its host key; `no` (the default) is "
     "fine",
     "flag"},
    {"UpdateHostKeys", kN, nullptr, nullptr,
     "swKicker records only the key the router proved in the key exchange and learns no others",
     "yes|no|true|false|ask"},
    {"FingerprintHash", kN, nullptr, nullptr, "only how fingerprints are shown", "md5|sha256"},
    {"VisualHostKey", kN, nullptr, nullptr, "only how fingerprints are shown", "flag"},
    {"CASignatureAlgorithms", kN, nullptr, nullptr,
     "certificates are not verified: a router known only by `@cert-authority` is refused"},
    // How swKicker proves who it is, and where the password may go.
    {"PasswordAuthentication", kH, nullptr, nullptr,
     "`no`: the password is never sent by the password method", nullptr,
     Take::kPasswordAuthentication},
    {"KbdInteractiveAuthentication", kH, nullptr, nullptr,
     "`no`: the password is never sent by keyboard-interactive", nullptr,
     Take::kKbdInteractiveAuthentication},
    {"ChallengeResponseAuthentication", kH, "KbdInteractiveAuthentication", nullptr,
     "old spelling of `KbdInteractiveAuthentication`"},
    {"SKeyAuthentication", kH, "KbdInteractiveAuthentication", nullptr,
     "old spelling of `KbdInteractiveAuthentication`"},
    {"TISAuthentication", kH, "KbdInteractiveAuthentication", nullptr,
     "old spelling of `KbdInteractiveAuthentication`"},
    {"PreferredAuthentications", kH, nullptr, nullptr,
     "a method not listed is not used; `password` and `keyboard-interactive` are tried in the "
     "listed order (names in lower case, as ssh knows them)",
     nullptr, Take::kPreferredAuthentications},
    {"NumberOfPasswordPrompts", kH, nullptr, nullptr,
     "0: the password is never sent (swKicker sends it at most once)", nullptr,
     Take::kNumberOfPasswordPrompts},
    {"BatchMode", kH, nullptr, nullptr,
     "`yes`: the password is never sent (only keys are used), as with ssh", nullptr,
     Take::kBatchMode},
    {"PubkeyAuthentication", kH, nullptr, nullptr, "`no`: no key is tried", nullptr,
     Take::kPubkeyAuthentication},
    {"DSAAuthentication", kH, "PubkeyAuthentication", nullptr,
     "old spelling of `PubkeyAuthentication`"},
    {"PubkeyAcceptedAlgorithms", kH, nullptr, nullptr,
     "as `HostKeyAlgorithms`, for the user's keys", nullptr, Take::kPubkeyAcceptedAlgorithms},
    {"PubkeyAcceptedKeyTypes", kH, "PubkeyAcceptedAlgorithms", nullptr,
     "old spelling of `PubkeyAcceptedAlgorithms`"},
    {"IdentityFile", kH, nullptr, nullptr,
     "the keys tried, in order (`~`, ssh's tokens and `${VARIABLES}` expanded)", nullptr,
     Take::kIdentityFile},
    {"IdentityFile2", kH, "IdentityFile", nullptr, "old spelling of `IdentityFile`"},
    {"IdentitiesOnly", kH, nullptr, nullptr, "only the `IdentityFile` keys, not the agent's",
     nullptr, Take::kIdentitiesOnly},
    {"IdentityAgent", kH, nullptr, nullptr,
     "`none`: no agent; `SSH_AUTH_SOCK`: the usual one; another socket is refused", nullptr,
     Take::kIdentityAgent},
    {"CertificateFile", kH, nullptr, nullptr,
     "a certificate offered with the identity whose key it certifies (as is `KEY-cert.pub` "
     "beside an identity file); expanded as `IdentityFile`",
     nullptr, Take::kCertificateFile},
    {"PKCS11Provider", kN, nullptr, nullptr,
     "token keys are not offered; a scheduled run has nobody to enter a PIN"},
    {"SmartcardDevice", kN, "PKCS11Provider", nullptr, "old spelling of `PKCS11Provider`"},
    {"SecurityKeyProvider", kN, nullptr, nullptr,
     "security keys need a touch, which a scheduled run cannot give"},
    {"AddKeysToAgent", kN, nullptr, nullptr, "nothing is added to the agent"},
    {"HostbasedAuthentication", kN, nullptr, nullptr,
     "host-based login is not built; the password and keys go as configured", "flag"},
    {"HostbasedAcceptedAlgorithms", kN, nullptr, nullptr, "host-based login is not built"},
    {"HostbasedKeyTypes", kN, "HostbasedAcceptedAlgorithms", nullptr,
     "old spelling of `HostbasedAcceptedAlgorithms`"},
    {"EnableSSHKeysign", kN, nullptr, nullptr, "host-based login is not built", "flag"},
    {"KbdInteractiveDevices", kN, nullptr, nullptr,
     "a hint to the server; swKicker answers only a round that asks for the password alone"},
    {"GSSAPIAuthentication", kN, nullptr, nullptr, "Kerberos login is not built", "flag"},
    {"GSSAPIClientIdentity", kN, nullptr, nullptr, "Kerberos login is not built"},
    {"GSSAPIDelegateCredentials", kN, nullptr, nullptr, "Kerberos login is not built", "flag"},
    {"GSSAPIKexAlgorithms", kN, nullptr, nullptr,
     "acts only under `GSSAPIKeyExchange`, which is refused"},
    {"GSSAPIRenewalForcesRekey", kN, nullptr, nullptr, "Kerberos login is not built", "flag"},
    {"GSSAPIServerIdentity", kN, nullptr, nullptr, "Kerberos login is not built"},
    {"GSSAPITrustDns", kN, nullptr, nullptr, "Kerberos login is not built", "flag"},
    // The session itself: nothing a reboot's one command uses.
    {"ForwardAgent", kN, nullptr, nullptr, "nothing is forwarded"},
    {"ForwardX11", kN, nullptr, nullptr, "nothing is forwarded", "flag"},
    {"ForwardX11Timeout", kN, nullptr, nullptr, "nothing is forwarded", "time"},
    {"ForwardX11Trusted", kN, nullptr, nullptr, "nothing is forwarded", "flag"},
    {"XAuthLocation", kN, nullptr, nullptr, "nothing is forwarded"},
    {"LocalForward", kN, nullptr, nullptr, "nothing is forwarded"},
    {"RemoteForward", kN, nullptr, nullptr, "nothing is forwarded"},
    {"DynamicForward", kN, nullptr, nullptr, "nothing is forwarded"},
    {"GatewayPorts", kN, nullptr, nullptr, "nothing is forwarded", "flag"},
    {"ClearAllForwardings", kN, nullptr, nullptr, "nothing is forwarded", "flag"},
    {"ExitOnForwardFailure", kN, nullptr, nullptr, "nothing is forwarded", "flag"},
    {"PermitRemoteOpen", kN, nullptr, nullptr, "nothing is forwarded"},
    {"StreamLocalBindMask", kN, nullptr, nullptr, "nothing is forwarded"},
    {"StreamLocalBindUnlink", kN, nullptr, nullptr, "nothing is forwarded", "flag"},
    {"Tunnel", kN, nullptr, nullptr, "nothing is forwarded",
     "yes|no|true|false|point-to-point|ethernet"},
    {"TunnelDevice", kN, nullptr, nullptr, "nothing is forwarded"},
    {"ControlMaster", kN, nullptr, nullptr, "every session is a connection of its own",
     "yes|no|true|false|ask|auto|autoask"},
    {"ControlPath", kN, nullptr, nullptr, "every session is a connection of its own"},
    {"ControlPersist", kN, nullptr, nullptr, "every session is a connection of its own",
     "persist"},
    {"ServerAliveInterval", kN, nullptr, nullptr,
     "the session has its own bounds (20 s a step, 45 s in all)", "time"},
    {"ServerAliveCountMax", kN, nullptr, nullptr, "the session has its own bounds", "int"},
    {"ProtocolKeepAlives", kN, "ServerAliveInterval", nullptr,
     "Debian's spelling of `ServerAliveInterval`", "time"},
    {"SetupTimeOut", kN, "ServerAliveInterval", nullptr,
     "Debian's spelling of `ServerAliveInterval`", "time"},
    {"TCPKeepAlive", kN, nullptr, nullptr, "the session has its own bounds", "flag"},
    {"KeepAlive", kN, "TCPKeepAlive", nullptr, "old spelling of `TCPKeepAlive`", "flag"},
    {"RekeyLimit", kN, nullptr, nullptr, "a reboot's session is far too short to rekey"},
    {"Compression", kN, nullptr, nullptr, "a few bytes are sent", "yes|no"},
    {"IPQoS", kN, nullptr, nullptr, "only the packets' priority", "ipqos"},
    {"ConnectionAttempts", kN, nullptr, nullptr, "one attempt; a fleet's `/wait:` retries",
     "count"},
    {"RemoteCommand", kN, nullptr, nullptr, "swKicker runs its own command"},
    {"RequestTTY", kN, nullptr, nullptr, "swKicker runs its own command without a terminal",
     "yes|no|true|false|force|auto"},
    {"SessionType", kN, nullptr, nullptr, "swKicker runs its own command",
     "none|subsystem|default"},
    {"StdinNull", kN, nullptr, nullptr, "the router's input is the answer alone", "flag"},
    {"ForkAfterAuthentication", kN, nullptr, nullptr, "swKicker waits for the answer itself",
     "flag"},
    {"SendEnv", kN, nullptr, nullptr, "no environment is sent"},
    {"SetEnv", kN, nullptr, nullptr, "no environment is sent"},
    {"EscapeChar", kN, nullptr, nullptr, "no interactive session"},
    {"EnableEscapeCommandline", kN, nullptr, nullptr, "no interactive session", "flag"},
    {"LocalCommand", kN, nullptr, nullptr, "no local command is run"},
    {"PermitLocalCommand", kN, nullptr, nullptr, "no local command is run", "flag"},
    {"LogLevel", kN, nullptr, nullptr, "swKicker keeps its own log",
     "quiet|fatal|error|info|verbose|debug|debug1|debug2|debug3"},
    {"LogVerbose", kN, nullptr, nullptr, "swKicker keeps its own log"},
    {"SyslogFacility", kN, nullptr, nullptr, "swKicker keeps its own log",
     "daemon|user|auth|local0|local1|local2|local3|local4|local5|local6|local7"},
    // Spellings ssh still reads and ignores.
    {"Cipher", kN, nullptr, nullptr, "ignored by ssh too (protocol 1)"},
    {"Protocol", kN, nullptr, nullptr, "ignored by ssh too"},
    {"CompressionLevel", kN, nullptr, nullptr, "ignored by ssh too"},
    {"FallBackToRsh", kN, nullptr, nullptr, "ignored by ssh too"},
    {"UseRsh", kN, nullptr, nullptr, "ignored by ssh too"},
    {"UsePrivilegedPort", kN, nullptr, nullptr, "ignored by ssh too"},
    {"UseRoaming", kN, nullptr, nullptr, "ignored by ssh too"},
    {"UseBlacklistedKeys", kN, nullptr, nullptr, "ignored by ssh too"},
    {"RhostsAuthentication", kN, nullptr, nullptr, "ignored by ssh too"},
    {"RSAAuthentication", kN, nullptr, nullptr, "ignored by ssh too"},
    {"RhostsRSAAuthentication", kN, nullptr, nullptr, "ignored by ssh too"},
    {"AFSTokenPassing", kN, nullptr, nullptr, "ignored by ssh too"},
    {"KerberosAuthentication", kN, nullptr, nullptr, "ignored by ssh too"},
    {"KerberosTGTPassing", kN, nullptr, nullptr, "ignored by ssh too"},
    {"GlobalKnownHostsFile2", kN, nullptr, nullptr, "ignored by ssh too"},
    {"UserKnownHostsFile2", kN, nullptr, nullptr, "ignored by ssh too"},
};

}  // namespace

namespace ssh_config_reading {

// Scans the rows in table order and returns the first one whose keyword, lowered one character at
// a time, equals keyword. Only the table side is lowered, so keyword must already be lower case or
// nothing matches.
const SshOption* FindOption(const std::string& keyword) {
  for (const SshOption& option : kOptions) {
    // i counts the characters matched so far; the loop stops at the first difference or when
    // either string ends.
    size_t i = 0;
    // Lowering the table's character in place means no lowered copy of each row's keyword is
    // built.
    while (i < keyword.size() && option.keyword[i] != '\0' &&
           Lower(option.keyword[i]) == keyword[i]) {
      ++i;
    }
    // A match needs both strings to end together. "host" against HostName stops with the table
    // still at 'N', and "hostname" against Host stops with keyword left over, so each finds only
    // its own row.
    if (i == keyword.size() && option.keyword[i] == '\0') return &option;
  }
  // An empty keyword also ends here, as no row's keyword is empty.
  return nullptr;
}

// Copies keyword, keeping every byte from 0x21 to 0x7e and turning every other byte, space
// included, into \x and two upper-case hex digits. Example: a tab gives \x09 and the byte 0xE9
// gives \xE9.
std::string Shown(const std::string& keyword) {
  // Upper-case digits, indexed by a nibble from 0 to 15.
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : keyword) {
    // The cast keeps bytes above 0x7f from going negative where char is signed, so byte >> 4 stays
    // within 0 to 15 and indexes kHex.
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte >= 0x21 && byte < 0x7f) {
      out.push_back(c);
    } else {
      out += "\\x";
      // High nibble first: 0xE9 >> 4 is 14, giving 'E', and 0xE9 & 15 is 9, giving '9'.
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 15]);
    }
  }
  return out;
}

// Walks list one '|'-separated word at a time and compares each word exactly, case included, with
// value; an empty list gives false. Example: for "yes|no" and "no", "yes" differs, the prefix
// through the bar is dropped, and "no" then matches.
bool InList(std::string_view list, const std::string& value) {
  while (!list.empty()) {
    // bar is npos on the last word, and substr(0, npos) then takes all that is left.
    const size_t bar = list.find('|');
    if (list.substr(0, bar) == value) return true;
    // After the last word there is no separator left to skip.
    if (bar == std::string_view::npos) break;
    // bar + 1 skips the separator itself. "a|" leaves an empty list and ends the loop without
    // comparing an empty word.
    list.remove_prefix(bar + 1);
  }
  return false;
}

// Decides by the kind that the row's values field names. A null field takes anything. The kinds
// flag, int, count, time, persist and ipqos have tests of their own, and any other text is itself
// the list of words allowed. raw is the value as written and is read only for persist.
bool ValueTaken(const SshOption& option, const std::string& value, const std::string& raw) {
  if (option.values == nullptr) return true;
  const std::string_view kind = option.values;
  // Scratch space for the parsers: only whether the value parsed matters, never the number.
  int64_t number = 0;
  // The flag words are compared with the lower-cased value, so a YES written in the file passes.
  if (kind == "flag") return InList("yes|no|true|false", value);
  // int takes 0 to INT32_MAX and count the same range from 1. So ConnectionAttempts 0 is refused
  // while ServerAliveCountMax 0 passes.
  if (kind == "int") return ParseDecimal(value, 0, INT32_MAX, &number);
  if (kind == "count") return ParseDecimal(value, 1, INT32_MAX, &number);
  // The time format is left entirely to ParseSshTime.
  if (kind == "time") return ParseSshTime(value, &number);
  // ssh knows these words in lower case only.
  if (kind == "persist") return InList("yes|no|true|false", raw) || ParseSshTime(value, &number);
  // IPQoS ef and IPQoS 46 pass; IPQoS 256 fails both tests.
  if (kind == "ipqos") {
    // A code point's name, or a number up to 255.
    return InList("af11|af12|af13|af21|af22|af23|af31|af32|af33|af41|af42|af43|cs0|cs1|cs2|cs3|"
                  "cs4|cs5|cs6|cs7|ef|le|lowdelay|throughput|reliability|none",
                  value) ||
           ParseDecimal(value, 0, 255, &number);
  }
  // Any other kind is a literal word list such as yes|no|true|false|ask, matched against the
  // lower-cased value.
  return InList(kind, value);
}

}  // namespace ssh_config_reading

// Sets *count to the number of rows and returns the first row; count must not be null. Unlike the
// lookups above, it lies outside ssh_config_reading.
const SshOption* SshOptions(size_t* count) {
  *count = std::size(kOptions);
  return kOptions;
}

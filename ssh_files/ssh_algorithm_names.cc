/*
 * Checks an algorithm setting's value against fixed name lists. Each comma-separated name must be
 * one of the known ciphers, MACs or key exchange methods, or, for key types, match a known type
 * through MatchPatternList. A value starting with '-' passes unchecked, and one leading '+' or '^'
 * is stripped before the names are checked. The first name that fails is written to bad.
 */
#include "ssh_files/ssh_algorithm_names.h"

#include <string_view>

#include "ssh_files/ssh_match.h"

namespace {

// `ssh -Q cipher`, `-Q mac`, `-Q kex` and `-Q key-sig` of OpenSSH 9.2.
const char kCiphers[] =
    "3des-cbc,aes128-cbc,aes192-cbc,aes256-cbc,aes128-ctr,aes192-ctr,aes256-ctr,"
    "aes128-gcm@openssh.com,aes256-gcm@openssh.com,chacha20-poly1305@openssh.com";
const char kMacs[] =
    "hmac-sha1,hmac-sha1-96,hmac-sha2-256,hmac-sha2-512,hmac-md5,hmac-md5-96,"
    "umac-64@openssh.com,umac-128@openssh.com,hmac-sha1-etm@openssh.com,"
    "hmac-sha1-96-etm@openssh.com,hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,"
    "hmac-md5-etm@openssh.com,hmac-md5-96-etm@openssh.com,umac-64-etm@openssh.com,"
    "umac-128-etm@openssh.com";
const char kKex[] =
    "diffie-hellman-group1-sha1,diffie-hellman-group14-sha1,diffie-hellman-group14-sha256,"
    "diffie-hellman-group16-sha512,diffie-hellman-group18-sha512,"
    "diffie-hellman-group-exchange-sha1,diffie-hellman-group-exchange-sha256,"
    "ecdh-sha2-nistp256,ecdh-sha2-nistp384,ecdh-sha2-nistp521,curve25519-sha256,"
    "curve25519-sha256@libssh.org,sntrup761x25519-sha512,sntrup761x25519-sha512@openssh.com";
const char kKeyTypes[] =
    "ssh-ed25519,ssh-ed25519-cert-v01@openssh.com,sk-ssh-ed25519@openssh.com,"
    "sk-ssh-ed25519-cert-v01@openssh.com,ecdsa-sha2-nistp256,"
    "ecdsa-sha2-nistp256-cert-v01@openssh.com,ecdsa-sha2-nistp384,"
    "ecdsa-sha2-nistp384-cert-v01@openssh.com,ecdsa-sha2-nistp521,"
    "ecdsa-sha2-nistp521-cert-v01@openssh.com,sk-ecdsa-sha2-nistp256@openssh.com,"
    "sk-ecdsa-sha2-nistp256-cert-v01@openssh.com,webauthn-sk-ecdsa-sha2-nistp256@openssh.com,"
    "ssh-dss,ssh-dss-cert-v01@openssh.com,ssh-rsa,ssh-rsa-cert-v01@openssh.com,rsa-sha2-256,"
    "rsa-sha2-256-cert-v01@openssh.com,rsa-sha2-512,rsa-sha2-512-cert-v01@openssh.com";

// Exact, case-sensitive comparison with each comma-separated entry; find's npos makes substr take
// the rest, so the last entry is compared too: InNames("a,b", "b") is true.
bool InNames(std::string_view names, std::string_view name) {
  while (!names.empty()) {
    const size_t comma = names.find(',');
    if (names.substr(0, comma) == name) return true;
    if (comma == std::string_view::npos) break;
    names.remove_prefix(comma + 1);
  }
  return false;
}

// Key types may be written as patterns: one that matches a known type is
// taken, as ssh takes it.
bool KeyTypeKnown(std::string_view name) {
  std::string_view names = kKeyTypes;
  while (!names.empty()) {
    const size_t comma = names.find(',');
    // Each known type is passed with name to MatchPatternList; any nonzero result counts as known.
    if (MatchPatternList(names.substr(0, comma), name, false) != 0) return true;
    if (comma == std::string_view::npos) break;
    names.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

bool AlgorithmValueValid(AlgorithmList list, const std::string& value, std::string* bad) {
  std::string_view names = value;
  if (!names.empty() && names[0] == '-') return true;
  // "+aes128-ctr" is checked as aes128-ctr; only one leading sign is removed.
  if (!names.empty() && (names[0] == '+' || names[0] == '^')) names.remove_prefix(1);
  bool any = false;
  for (;;) {
    const size_t comma = names.find(',');
    const std::string_view name = names.substr(0, comma);
    // An empty name, whether between commas, after a trailing comma or as the whole value, matches
    // none of the lists; key types test for it before MatchPatternList. So "aes128-ctr," fails
    // with "an empty name".
    const bool known = list == AlgorithmList::kKeyTypes ? !name.empty() && KeyTypeKnown(name)
                       : list == AlgorithmList::kCiphers ? InNames(kCiphers, name)
                       : list == AlgorithmList::kMacs    ? InNames(kMacs, name)
                                                         : InNames(kKex, name);
    if (!known) {
      *bad = name.empty() ? std::string("an empty name") : std::string(name);
      return false;
    }
    any = true;
    if (comma == std::string_view::npos) break;
    names.remove_prefix(comma + 1);
  }
  return any;
}

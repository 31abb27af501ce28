/*
 * Holds the default lists of each algorithm option and the ways to work with them.
 * SplitAlgorithmList and JoinList turn comma lists into vectors and back; ResolveAlgorithms
 * applies a configured value's OpenSSH form to a default list. When a router shares nothing,
 * AlgorithmToAllow picks one of its offered names, preferring kOldByStrength's order, and
 * NoSharedAlgorithmReason turns the kinds found into a message, using the same table to decide
 * whether to call them old.
 */
#include "ssh_files/ssh_config.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "ssh_files/known_hosts.h"
#include "ssh_files/ssh_config_reading.h"

const char* const kDefaultHostKeyAlgorithms =
    "ssh-ed25519,ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,ecdsa-sha2-nistp256,"
    "sk-ssh-ed25519@openssh.com,sk-ecdsa-sha2-nistp256@openssh.com,rsa-sha2-512,rsa-sha2-256";
const char* const kDefaultKexAlgorithms =
    "curve25519-sha256,curve25519-sha256@libssh.org,ecdh-sha2-nistp256,ecdh-sha2-nistp384,"
    "ecdh-sha2-nistp521,diffie-hellman-group18-sha512,diffie-hellman-group16-sha512,"
    "diffie-hellman-group-exchange-sha256,diffie-hellman-group14-sha256";
const char* const kDefaultCiphers =
    "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes128-gcm@openssh.com,"
    "aes256-ctr,aes192-ctr,aes128-ctr";
const char* const kDefaultMacs =
    "hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,hmac-sha2-256,hmac-sha2-512";
const char* const kDefaultPubkeyAcceptedAlgorithms =
    "ssh-ed25519-cert-v01@openssh.com,ecdsa-sha2-nistp521-cert-v01@openssh.com,"
    "ecdsa-sha2-nistp384-cert-v01@openssh.com,ecdsa-sha2-nistp256-cert-v01@openssh.com,"
    "sk-ecdsa-sha2-nistp256-cert-v01@openssh.com,rsa-sha2-512-cert-v01@openssh.com,"
    "rsa-sha2-256-cert-v01@openssh.com,ssh-ed25519,ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,"
    "ecdsa-sha2-nistp256,sk-ssh-ed25519@openssh.com,sk-ecdsa-sha2-nistp256@openssh.com,"
    "rsa-sha2-512,rsa-sha2-256";

namespace {

using ssh_config_reading::Contains;
using ssh_config_reading::Enumerate;

// Old algorithms in the order to prefer them, the strongest first.
const std::string kOldByStrength[] = {
    "diffie-hellman-group14-sha1", "diffie-hellman-group-exchange-sha1",
    "diffie-hellman-group1-sha1", "ssh-rsa", "ssh-dss", "aes256-cbc", "aes192-cbc",
    "aes128-cbc", "3des-cbc", "hmac-sha1-etm@openssh.com", "hmac-sha1"};

// The reverse of SplitAlgorithmList: an empty vector gives an empty string.
std::string JoinList(const std::vector<std::string>& items) {
  std::string list;
  for (const std::string& item : items) {
    if (!list.empty()) list += ',';
    list += item;
  }
  return list;
}

}  // namespace

// Empty names are dropped, so "a,,b," yields a and b; the final comma leaves the view empty, which
// ends the loop.
std::vector<std::string> SplitAlgorithmList(std::string_view list) {
  std::vector<std::string> items;
  while (!list.empty()) {
    const size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    if (!item.empty()) items.emplace_back(item);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return items;
}

// An empty value keeps the defaults. With defaults "a,b,c": "+d,a" gives a,b,c,d; "^c,x" gives
// c,x,a,b; a plain "x,x,y" gives x,y with no defaults; repeats are kept once, at their first
// place.
std::string ResolveAlgorithms(const std::string& value, const std::string& defaults) {
  if (value.empty()) return defaults;
  const char form = value[0];
  const bool marked = form == '+' || form == '-' || form == '^';
  const std::vector<std::string> given = SplitAlgorithmList(marked ? value.substr(1) : value);
  const std::vector<std::string> base = SplitAlgorithmList(defaults);
  std::vector<std::string> result;
  // Each given name is used as a pattern list against each default, and a default is dropped when
  // any of them matches.
  if (form == '-') {
    for (const std::string& item : base) {
      bool removed = false;
      for (const std::string& pattern : given) removed = removed || PatternListMatch(item, pattern);
      if (!removed) result.push_back(item);
    }
    return JoinList(result);
  }
  // "+" keeps the defaults' order ahead of the given names; "^" and the plain form start with the
  // given names.
  const std::vector<std::string>& first = form == '+' ? base : given;
  const std::vector<std::string>& second = form == '+' ? given : base;
  for (const std::string& item : first) {
    if (!Contains(result, item)) result.push_back(item);
  }
  if (form == '+' || form == '^') {
    for (const std::string& item : second) {
      if (!Contains(result, item)) result.push_back(item);
    }
  }
  return JoinList(result);
}

std::string AlgorithmToAllow(const std::string& offered,
                             bool (*supported)(AlgorithmKind kind, const std::string& name),
                             AlgorithmKind kind) {
  const std::vector<std::string> offer = SplitAlgorithmList(offered);
  // Old names are tried in strength order, whatever the router's order. Offered "ssh-dss,ssh-rsa"
  // gives ssh-rsa when both are supported; an empty offer gives an empty result.
  for (const std::string& name : kOldByStrength) {
    if (Contains(offer, name) && supported(kind, name)) return name;
  }
  for (const std::string& name : offer) {
    if (supported(kind, name)) return name;
  }
  return std::string();
}

std::string NoSharedAlgorithmReason(const std::string& host, const std::string& configPath,
                                    const std::vector<AlgorithmNeed>& needs) {
  // Both tables are indexed by AlgorithmKind's value, so their order must stay kKex, kHostKey,
  // kCipher, kMac.
  static const char* const kWords[] = {"key exchanges", "host key types", "ciphers", "MACs"};
  static const char* const kKeywords[] = {"KexAlgorithms", "HostKeyAlgorithms", "Ciphers",
                                          "MACs"};
  std::vector<std::string> old;
  std::vector<std::string> cannot;
  std::string lines;
  for (const AlgorithmNeed& need : needs) {
    const int kind = static_cast<int>(need.kind);
    (need.allow.empty() ? cannot : old)
        .push_back(std::string(kWords[kind]) + " (" + need.offered + ")");
    // Builds the config lines to suggest, such as " / Ciphers +aes128-cbc", appended after "Host "
    // and the host.
    if (!need.allow.empty()) lines += std::string(" / ") + kKeywords[kind] + " +" + need.allow;
  }
  // A kind the library cannot do decides the message: only those kinds are named, and no lines are
  // suggested.
  if (!cannot.empty()) {
    return "the router offers only " + Enumerate(cannot) +
           " that this program's SSH library cannot use";
  }
  // Named old only when every algorithm to allow is one of the old ones;
  // a modern one can be missing because the configuration removed it.
  bool allOld = true;
  for (const AlgorithmNeed& need : needs) {
    allOld = allOld && std::find(std::begin(kOldByStrength), std::end(kOldByStrength),
                                 need.allow) != std::end(kOldByStrength);
  }
  return std::string("the router offers only ") + (allOld ? "old " : "") + Enumerate(old) +
         "; to allow them for this router, add to " +
         configPath + ": Host " + host + lines;
}

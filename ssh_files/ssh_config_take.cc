/*
 * Takes the value of one honoured option line into the reading state the way ssh does. Values of a
 * fixed form, such as yes/no words, numbers, algorithm names and the none rule, are checked before
 * FirstTime, so a bad one is refused even in a block that does not apply. FirstTime then lets a
 * value in only in an applying block and only for the first line of its keyword, recording that
 * keyword in reading->seen. IdentityFile and CertificateFile instead gather every distinct line.
 * The user's path options are kept raw with their FILE:LINE for expansion once every file is read.
 */
#include <cstdint>
#include <string>
#include <vector>

#include "base/numbers.h"
#include "ssh_files/ssh_algorithm_names.h"
#include "ssh_files/ssh_config.h"
#include "ssh_files/ssh_config_reading.h"
#include "ssh_files/ssh_files.h"
#include "ssh_files/ssh_words.h"

namespace ssh_config_reading {

namespace {

using Take = OptionTake;

// Whether paths holds text, which ssh takes once.
bool HasPath(const std::vector<RawPath>& paths, const std::string& text) {
  // Compares the text as written, before expansion, so ~/.ssh/id and the same path spelled out in
  // full count as two entries.
  for (const RawPath& path : paths) {
    if (path.text == text) return true;
  }
  return false;
}

// Claims the keyword's slot. It returns false in a block that does not apply or once a line has
// already set the keyword; otherwise it records the keyword so every later line of it is ignored.
// The cases call it after their value checks, so a bad line is refused whether or not it would
// have been taken.
bool FirstTime(Reading* reading, const std::string& keyword) {
  if (!reading->apply || Contains(reading->seen, keyword)) return false;
  reading->seen.push_back(keyword);
  return true;
}

// The list is resolved against the defaults only when the line is taken, and set records that a
// line chose it.
void SetAlgorithms(Reading* reading, const std::string& keyword, const std::string& value,
                   AlgorithmOption* option, const char* defaults) {
  if (!FirstTime(reading, keyword)) return;
  option->set = true;
  option->list = ResolveAlgorithms(value, defaults);
}

// Case-insensitive: Yes, TRUE and no all parse. Any other word, such as on or 1, leaves *out alone
// and returns false.
bool ParseYesNo(const std::string& value, bool* out) {
  const std::string lower = LowerText(value);
  if (lower == "yes" || lower == "true") {
    *out = true;
  } else if (lower == "no" || lower == "false") {
    *out = false;
  } else {
    return false;
  }
  return true;
}

// A yes/no option that may decide the password's ways: taken, and where.
bool TakeSwitch(Reading* reading, const std::string& keyword, const std::string& value,
                bool* out, std::string* at) {
  bool on = false;
  if (!ParseYesNo(value, &on)) return false;
  // The note keeps the keyword as the table spells it and the value as written, for example
  // "BatchMode yes at FILE:LINE".
  if (FirstTime(reading, keyword)) {
    *out = on;
    *at = reading->spelled + " " + value + " at " + reading->where;
  }
  return true;
}

}  // namespace

bool TakeOption(Reading* reading, Take take, const std::string& keyword,
                const std::vector<std::string>& args, std::string* problem) {
  SshConfig& config = reading->config;
  // args must hold at least one word. value is its first; only the known_hosts cases read the
  // others, and the proxy cases read reading->rest instead.
  const std::string& value = args[0];
  switch (take) {
    case Take::kIgnoreUnknown: {
      if (FirstTime(reading, keyword)) reading->ignoreUnknown = LowerText(value);
      break;
    }
    case Take::kHostKeyAlias: {
      // ssh looks the alias up in lower case, as every name.
      if (FirstTime(reading, keyword)) config.hostKeyAlias = LowerText(value);
      break;
    }
    case Take::kRevokedHostKeys: {
      // FirstTime runs before the none test, so RevokedHostKeys none still uses up the keyword and
      // any later line is ignored; revokedRaw thus gets at most one path.
      if (FirstTime(reading, keyword) && LowerText(value) != "none") {
        reading->revokedRaw.push_back({value, reading->where});
      }
      break;
    }
    case Take::kBatchMode: {
      return TakeSwitch(reading, keyword, value, &reading->batchMode, &reading->batchModeAt);
    }
    case Take::kPasswordAuthentication: {
      return TakeSwitch(reading, keyword, value, &config.password.allowed,
                        &reading->passwordAuthenticationAt);
    }
    case Take::kKbdInteractiveAuthentication: {
      return TakeSwitch(reading, keyword, value, &config.keyboardInteractive.allowed,
                        &reading->kbdInteractiveAt);
    }
    case Take::kPubkeyAuthentication: {
      // "unbound" and "host-bound" are yes with a detail of the protocol.
      const std::string lower = LowerText(value);
      bool on = lower == "unbound" || lower == "host-bound";
      // unbound and host-bound turn keys on without ParseYesNo; any other word must be a yes/no
      // word.
      if (!on && !ParseYesNo(value, &on)) return false;
      if (FirstTime(reading, keyword)) config.pubkeyAuthentication = on;
      break;
    }
    case Take::kPreferredAuthentications: {
      if (FirstTime(reading, keyword)) {
        // ssh knows the methods by their names exactly.
        reading->preferred = SplitAlgorithmList(value);
        reading->preferredAt = reading->spelled + " " + value + " at " + reading->where;
      }
      break;
    }
    case Take::kNumberOfPasswordPrompts: {
      int64_t prompts = 0;
      // 0 passes and means the password is never sent; the bound of 1000000 keeps the int cast
      // below in range.
      if (!ParseDecimal(value, 0, 1000000, &prompts)) return false;
      if (FirstTime(reading, keyword)) {
        reading->passwordPrompts = static_cast<int>(prompts);
        reading->promptsAt = reading->spelled + " " + value + " at " + reading->where;
      }
      break;
    }
    case Take::kRequiredRsaSize: {
      int64_t bits = 0;
      if (!ParseDecimal(value, 0, 16384, &bits)) return false;
      if (FirstTime(reading, keyword)) config.requiredRsaSize = static_cast<int>(bits);
      break;
    }
    case Take::kIdentityAgent: {
      const std::string lower = LowerText(value);
      if (lower != "none" && lower != "ssh_auth_sock" && lower != "$ssh_auth_sock") {
        // Checked only where it applies: another agent is not built.
        if (!reading->apply || Contains(reading->seen, keyword)) return true;
        *problem = "IdentityAgent " + value +
                   " is not supported: only \"none\" or SSH_AUTH_SOCK's agent can be used";
        return false;
      }
      if (FirstTime(reading, keyword)) config.useAgent = lower != "none";
      break;
    }
    case Take::kHostName: {
      // ssh expands %h alone in the value it takes, and refuses any other
      // token there.
      if (!reading->apply || Contains(reading->seen, keyword)) break;
      // Only the target's host is filled in and only h is allowed. So HostName %h.lan for /ip: r1
      // gives r1.lan, while any other token makes the line fail with *problem set.
      std::string expanded;
      TokenValues tokens;
      tokens.host = reading->target->host;
      if (!ExpandTokens(value, tokens, "h", false, &expanded, problem)) return false;
      // The result is not needed, since the tests above already decided this line is taken; the
      // call only records the keyword.
      FirstTime(reading, keyword);
      config.hostName = expanded;
      reading->hostNameSet = true;
      break;
    }
    case Take::kUser: {
      if (FirstTime(reading, keyword)) config.user = value;
      break;
    }
    case Take::kPort: {
      int64_t port = 0;
      if (!ParseDecimal(value, 1, 65535, &port)) return false;
      if (FirstTime(reading, keyword)) config.port = static_cast<int>(port);
      break;
    }
    case Take::kHostKeyAlgorithms: {
      if (!AlgorithmValueValid(AlgorithmList::kKeyTypes, value, problem)) {
        *problem = "unknown algorithm " + *problem + " in " + reading->spelled + " " + value +
                   "; ssh refuses it too";
        return false;
      }
      SetAlgorithms(reading, keyword, value, &config.hostKeyAlgorithms, kDefaultHostKeyAlgorithms);
      break;
    }
    case Take::kKexAlgorithms: {
      if (!AlgorithmValueValid(AlgorithmList::kKex, value, problem)) {
        *problem = "unknown algorithm " + *problem + " in " + reading->spelled + " " + value +
                   "; ssh refuses it too";
        return false;
      }
      SetAlgorithms(reading, keyword, value, &config.kexAlgorithms, kDefaultKexAlgorithms);
      break;
    }
    case Take::kCiphers: {
      if (!AlgorithmValueValid(AlgorithmList::kCiphers, value, problem)) {
        *problem = "unknown algorithm " + *problem + " in " + reading->spelled + " " + value +
                   "; ssh refuses it too";
        return false;
      }
      SetAlgorithms(reading, keyword, value, &config.ciphers, kDefaultCiphers);
      break;
    }
    case Take::kMacs: {
      if (!AlgorithmValueValid(AlgorithmList::kMacs, value, problem)) {
        *problem = "unknown algorithm " + *problem + " in " + reading->spelled + " " + value +
                   "; ssh refuses it too";
        return false;
      }
      SetAlgorithms(reading, keyword, value, &config.macs, kDefaultMacs);
      break;
    }
    case Take::kPubkeyAcceptedAlgorithms: {
      if (!AlgorithmValueValid(AlgorithmList::kKeyTypes, value, problem)) {
        *problem = "unknown algorithm " + *problem + " in " + reading->spelled + " " + value +
                   "; ssh refuses it too";
        return false;
      }
      // A fixed name rather than keyword, so PubkeyAcceptedAlgorithms and the old
      // PubkeyAcceptedKeyTypes share one slot, whichever spelling arrives.
      SetAlgorithms(reading, "pubkeyacceptedalgorithms", value, &config.pubkeyAcceptedAlgorithms,
                    kDefaultPubkeyAcceptedAlgorithms);
      break;
    }
    case Take::kIdentityFile: {
      // Every IdentityFile line counts, in order, as in ssh.
      // Every IdentityFile line counts, in order, as in ssh; a repeated
      // one once.
      if (reading->apply && !HasPath(reading->identityFilesRaw, value)) {
        // Not first-wins: every distinct path from an applying block is kept in line order, with
        // its FILE:LINE for a later expansion error.
        reading->identityFilesRaw.push_back({value, reading->where});
      }
      break;
    }
    case Take::kCertificateFile: {
      // Gathered like IdentityFile, with the same rule for repeated text.
      if (reading->apply && !HasPath(reading->certificateFilesRaw, value)) {
        reading->certificateFilesRaw.push_back({value, reading->where});
      }
      break;
    }
    case Take::kIdentitiesOnly: {
      bool only = false;
      if (!ParseYesNo(value, &only)) return false;
      if (FirstTime(reading, keyword)) config.identitiesOnly = only;
      break;
    }
    case Take::kUserKnownHostsFile:
    case Take::kGlobalKnownHostsFile: {
      // "none" names no file, and only alone: ssh refuses it beside others.
      for (const std::string& arg : args) {
        // A lone none passes; none beside another word fails, even in a block that does not apply.
        if (LowerText(arg) == "none" && args.size() > 1) {
          *problem = "\"none\" must stand alone: it names no file";
          return false;
        }
      }
      // The words were already checked, so a non-applying or later line still counts as good.
      if (!FirstTime(reading, keyword)) return true;
      std::vector<std::string>* files = take == Take::kUserKnownHostsFile
                                            ? &config.userKnownHostsFiles
                                            : &config.globalKnownHostsFiles;
      // The user's files are expanded once everything is read; the
      // machine's files never are.
      for (const std::string& arg : args) {
        // User paths stay raw with FILE:LINE until ExpandPaths expands them and turns none into
        // NullPath; the machine's paths are stored now, with none already as NullPath.
        if (take == Take::kUserKnownHostsFile) {
          reading->userKnownHostsRaw.push_back({arg, reading->where});
        } else {
          files->push_back(LowerText(arg) == "none" ? NullPath() : arg);
        }
      }
      break;
    }
    case Take::kStrictHostKeyChecking: {
      const std::string lower = LowerText(value);
      StrictHostKeyChecking strict;
      if (lower == "yes" || lower == "true") {
        strict = StrictHostKeyChecking::kYes;
      } else if (lower == "ask") {
        strict = StrictHostKeyChecking::kAsk;
      } else if (lower == "accept-new") {
        strict = StrictHostKeyChecking::kAcceptNew;
      } else if (lower == "no" || lower == "off" || lower == "false") {
        // off counts as no here, alongside false.
        strict = StrictHostKeyChecking::kNo;
      } else {
        return false;
      }
      if (FirstTime(reading, keyword)) config.strictHostKeyChecking = strict;
      break;
    }
    case Take::kHashKnownHosts: {
      bool hashed = false;
      if (!ParseYesNo(value, &hashed)) return false;
      if (FirstTime(reading, keyword)) config.hashKnownHosts = hashed;
      break;
    }
    case Take::kConnectTimeout: {
      int64_t seconds = 0;
      if (!ParseSshTime(LowerText(value), &seconds)) return false;
      // "none" leaves it unset, for a later line to set.
      if (LowerText(value) == "none") break;
      if (FirstTime(reading, keyword)) config.connectTimeoutSeconds = static_cast<int>(seconds);
      break;
    }
    case Take::kProxyCommand:
    case Take::kProxyJump: {
      // One of the two: whichever comes first.
      if (!reading->apply || Contains(reading->seen, "proxy")) return true;
      // The shared key "proxy" lets whichever of ProxyCommand and ProxyJump comes first win over
      // both.
      reading->seen.push_back("proxy");
      // ssh takes the rest of the line as it stands, quotes and all.
      std::string text(reading->rest);
      while (!text.empty() && IsBlank(text.back())) text.pop_back();
      // none has already used up the proxy slot, so it leaves both unset and any later
      // ProxyCommand or ProxyJump is ignored.
      if (LowerText(text) == "none") return true;
      (take == Take::kProxyCommand ? config.proxyCommand : config.proxyJump) = text;
      break;
    }
    // Rows with no take case arrive here and take nothing.
    case Take::kNone:
      break;
  }
  return true;
}

}  // namespace ssh_config_reading

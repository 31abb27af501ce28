#include "ssh_files/ssh_config.h"

#include <algorithm>
#include <string_view>

#include "ssh_files/known_hosts.h"
#include "ssh_files/ssh_config_reading.h"
#include "ssh_files/ssh_files.h"
#include "ssh_files/ssh_words.h"

namespace ssh_config_reading {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerText(std::string_view text) {
  std::string lower;
  for (char c : text) lower.push_back(Lower(c));
  return lower;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

bool Contains(const std::vector<std::string>& items, const std::string& item) {
  for (const std::string& each : items) {
    if (each == item) return true;
  }
  return false;
}

// "a", "a and b", "a, b and c".
std::string Enumerate(const std::vector<std::string>& items) {
  std::string text;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += i + 1 == items.size() ? " and " : ", ";
    text += items[i];
  }
  return text;
}

}  // namespace ssh_config_reading

namespace {

using namespace ssh_config_reading;

// OpenSSH's own limit on nested Include.
constexpr int kMaxIncludeDepth = 16;

bool IsAbsolute(const std::string& path) {
  return (!path.empty() && (path[0] == '/' || path[0] == '\\')) ||
         (path.size() > 2 && path[1] == ':');
}

void ReadText(Reading* reading, const KnownHostsText& file, const std::string& includeFolder,
              int depth, bool checkOwner);

void ReadLine(Reading* reading, const std::string& keyword, const std::vector<std::string>& args,
              const std::string& includeFolder, int depth, bool* active) {
  SshConfig& config = reading->config;
  const std::string& where = reading->where;
  if (keyword == "host") {
    ReadHostLine(reading, args, active);
    return;
  }
  if (keyword == "match") {
    ReadMatchLine(reading, active);
    return;
  }
  const SshOption* option = FindOption(keyword);
  if (option == nullptr) {
    // ssh refuses to start here, in any block, unless IgnoreUnknown
    // (taken earlier, where it applied) names the keyword.
    if (!reading->ignoreUnknown.empty() && PatternListMatch(keyword, reading->ignoreUnknown)) {
      return;
    }
    const bool bom = keyword.rfind("\xEF\xBB\xBF", 0) == 0;
    config.error = where + ": unknown option " + Shown(keyword) +
                   (bom ? " (the file starts with a byte order mark; save it without one)"
                        : "; ssh refuses it too (IgnoreUnknown lets both pass it by)");
    return;
  }
  const std::string name = option->sameAs != nullptr ? option->sameAs : option->keyword;
  const std::string current = LowerText(name);
  // ssh refuses words left over after a keyword's value; these take
  // several, or the rest of the line, and those it ignores take anything.
  static const char kSeveral[] =
      "include|userknownhostsfile|globalknownhostsfile|proxycommand|proxyjump|localcommand|"
      "remotecommand|knownhostscommand|canonicaldomains|canonicalizepermittedcnames|sendenv|"
      "setenv|logverbose|permitremoteopen|localforward|remoteforward|ipqos";
  if (args.size() > 1 && !InList(kSeveral, current) &&
      std::string_view(option->why) != "ignored by ssh too") {
    config.error = where + ": " + option->keyword + " takes one value, not " + std::string(reading->rest) +
                   "; ssh refuses the line too";
    return;
  }
  if (!ValueTaken(*option, LowerText(args[0]), args[0])) {
    config.error = where + ": bad value for " + option->keyword + ": " + args[0];
    return;
  }
  if (option->use == OptionUse::kNoEffect) return;
  if (option->use == OptionUse::kRefused) {
    // Only the value that counts for this router: the first one set where
    // a block applies.
    if (!*active || Contains(reading->seen, current)) return;
    reading->seen.push_back(current);
    if (option->harmless != nullptr && InList(option->harmless, LowerText(args[0]))) return;
    std::string text = where + ": " + name;
    for (const std::string& arg : args) text += " " + arg;
    text += " is not supported: it ";
    // The README's words, without its code marks.
    for (const char* c = option->why; *c != '\0'; ++c) {
      if (*c != '`') text.push_back(*c);
    }
    config.error = text + "; remove the line for this router";
    return;
  }
  if (keyword == "include") {
    // ssh reads the files of an Include that does not apply too, and
    // refuses to start on their bad lines.
    if (depth >= kMaxIncludeDepth) {
      config.error = where + ": Include nested too deeply";
      return;
    }
    const bool userFiles = includeFolder == reading->target->userFolder;
    for (const std::string& arg : args) {
      // ssh expands "~" in the user's files only, and no tokens.
      std::string pattern = arg;
      if (userFiles && !pattern.empty() && pattern[0] == '~' &&
          (pattern.size() == 1 || pattern[1] == '/' || pattern[1] == '\\')) {
        pattern = reading->target->home + pattern.substr(1);
      }
      if (!IsAbsolute(pattern)) pattern = includeFolder + PathSeparator() + pattern;
      const bool neverMatch = reading->neverMatch;
      reading->neverMatch = neverMatch || !*active;
      for (const KnownHostsText& file : reading->reader(pattern)) {
        // Blocks in the included file end with it.
        ReadText(reading, file, includeFolder, depth + 1, true);
        if (!config.error.empty()) break;
      }
      reading->neverMatch = neverMatch;
      if (!config.error.empty()) return;
    }
    return;
  }
  reading->apply = *active;
  reading->spelled = option->keyword;
  std::string problem;
  const bool good = TakeOption(reading, FindOption(current)->take, current, args, &problem);
  reading->apply = true;
  if (!good) {
    if (problem.empty()) problem = "bad value for " + reading->spelled + ": " + args[0];
    config.error = where + ": " + problem;
  }
}

void ReadText(Reading* reading, const KnownHostsText& file, const std::string& includeFolder,
              int depth, bool checkOwner) {
  if (!file.readable) {
    reading->config.error = file.path + " cannot be read";
    return;
  }
  if (checkOwner && reading->target->trusted != nullptr && !reading->target->trusted(file.path)) {
    reading->config.error =
        "bad owner or permissions on " + file.path +
        ": it must belong to you or to the system (root; on Windows SYSTEM or the "
        "Administrators) and nobody else may write it, as ssh refuses it too";
    return;
  }
  bool active = !reading->neverMatch;
  std::string_view text = file.text;
  std::vector<std::string> args;
  for (int lineNumber = 1; !text.empty() && reading->config.error.empty(); ++lineNumber) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // ssh reads a line as C text: a zero byte ends it.
    line = line.substr(0, line.find('\0'));
    reading->where = file.path + ":" + std::to_string(lineNumber);
    // ssh drops the blanks that end a line.
    while (!line.empty() && IsBlank(line.back())) line.remove_suffix(1);
    std::string_view rest;
    const std::string keyword = LineKeyword(line, &rest);
    if (keyword.empty()) continue;
    reading->rest = rest;
    if (!SplitArguments(rest, &args)) {
      reading->config.error = reading->where + ": a quote is not closed";
      return;
    }
    if (args.empty()) {
      reading->config.error = reading->where + ": " + keyword + " has no value";
      return;
    }
    ReadLine(reading, keyword, args, includeFolder, depth, &active);
  }
}

// The password's ways once every file is read: a way is excluded by its own
// switch, by BatchMode, by no prompts allowed, or by a method list without
// it; each line that excludes it is named.
void SettlePasswordWays(Reading* reading) {
  SshConfig& config = reading->config;
  const auto settle = [&](PasswordWay* way, const std::string& method, const std::string& ownAt) {
    std::vector<std::string> by;
    if (!way->allowed) by.push_back(ownAt);
    if (reading->batchMode) by.push_back(reading->batchModeAt);
    if (reading->passwordPrompts == 0) by.push_back(reading->promptsAt);
    if (!reading->preferred.empty() && !Contains(reading->preferred, method)) {
      by.push_back(reading->preferredAt);
    }
    way->allowed = by.empty();
    way->excludedBy = Enumerate(by);
  };
  settle(&config.password, "password", reading->passwordAuthenticationAt);
  settle(&config.keyboardInteractive, "keyboard-interactive", reading->kbdInteractiveAt);
  const auto at = [&](const char* method) {
    return std::find(reading->preferred.begin(), reading->preferred.end(), method);
  };
  config.keyboardInteractiveFirst = at("keyboard-interactive") < at("password");
  if (!reading->preferred.empty() && !Contains(reading->preferred, "publickey")) {
    config.pubkeyAuthentication = false;
  }
}

}  // namespace

std::string ProxyJumpCommand(const std::string& jump) {
  // Quoted for the shell the command runs in.
  const auto quoted = [](const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  };
  const size_t lastComma = jump.rfind(',');
  std::string last = lastComma == std::string::npos ? jump : jump.substr(lastComma + 1);
  // A hop may be [user@]host[:port], which ssh takes only as a URI.
  if (last.rfind("ssh://", 0) != 0) last = "ssh://" + last;
  std::string command = "ssh";
  if (lastComma != std::string::npos) command += " -J " + quoted(jump.substr(0, lastComma));
  return command + " -W '[%h]:%p' " + quoted(last);
}

SshConfig ParseSshConfig(const KnownHostsText& userFile, const KnownHostsText& systemFile,
                         const SshConfigTarget& target, SshConfigReader reader) {
  Reading reading;
  reading.target = &target;
  reading.reader = reader;
  reading.config.hostName = target.host;
  reading.config.hostKeyAlgorithms.list = kDefaultHostKeyAlgorithms;
  reading.config.kexAlgorithms.list = kDefaultKexAlgorithms;
  reading.config.ciphers.list = kDefaultCiphers;
  reading.config.macs.list = kDefaultMacs;
  reading.config.pubkeyAcceptedAlgorithms.list = kDefaultPubkeyAcceptedAlgorithms;
  // A Match final asks ssh to read everything again, values already set
  // kept, with Host lines judging the HostName.
  for (int pass = 0; pass < 2; ++pass) {
    ReadText(&reading, userFile, target.userFolder, 0, true);
    if (reading.config.error.empty()) {
      ReadText(&reading, systemFile, target.systemFolder, 0, false);
    }
    if (!reading.config.error.empty() || !reading.wantsFinalPass || reading.finalPass) break;
    reading.finalPass = true;
    // ssh reads again for the host it has by then, in lower case, and a
    // HostName line can no longer change it.
    reading.config.hostName = LowerText(reading.config.hostName);
    if (!Contains(reading.seen, "hostname")) reading.seen.push_back("hostname");
  }
  ExpandPaths(&reading);
  SettlePasswordWays(&reading);
  return reading.config;
}

SshConfig ReadSshConfig(const std::string& host, const std::string& user, int port) {
  SshConfigTarget target;
  target.host = host;
  target.user = user;
  target.port = port;
  target.machine = MachineName();
  target.userId = UserIdText();
  target.trusted = ConfigFileTrusted;
  target.run = RunShellCommand;
  target.localUser = LocalUserName();
  target.home = HomeFolder();
  target.userFolder = UserSshFolder();
  target.systemFolder = SystemSshFolder();
  const std::string userPath =
      target.userFolder.empty() ? NullPath() : target.userFolder + PathSeparator() + "config";
  const std::vector<KnownHostsText> files = ReadKnownHostsFiles(
      {userPath, target.systemFolder + PathSeparator() + "ssh_config"});
  return ParseSshConfig(files[0], files[1], target, ReadMatchingFiles);
}

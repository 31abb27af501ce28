// For the tests only: the configuration as the reader resolves it, printed
// as `ssh -G` prints the same values, so that a test can compare the two on
// generated files. Reads CONFIG as ssh -F reads it (the file itself is not
// judged by its owner, what it includes is; no machine-wide file).
//
//   ssh_config_dump CONFIG HOST USER PORT
//
// USER and PORT as ssh's -l and -p; "-" for none. Exit 255 with the reason
// on stderr where the reader refuses the configuration.

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ssh_files/ssh_config.h"
#include "ssh_files/ssh_files.h"

namespace {

std::string g_topFile;

bool TrustedBelowTop(const std::string& path) {
  return path == g_topFile || ConfigFileTrusted(path);
}

const char* StrictName(StrictHostKeyChecking strict) {
  switch (strict) {
    case StrictHostKeyChecking::kYes: return "true";
    case StrictHostKeyChecking::kAsk: return "ask";
    case StrictHostKeyChecking::kAcceptNew: return "accept-new";
    case StrictHostKeyChecking::kNo: return "false";
  }
  return "?";
}

// A list of files as ssh prints it: the null path as "none".
std::string Joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) {
    text += (text.empty() ? "" : " ") + (item == NullPath() ? std::string("none") : item);
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: ssh_config_dump CONFIG HOST USER PORT\n");
    return 2;
  }
  g_topFile = argv[1];
  SshConfigTarget target;
  target.host = argv[2];
  target.user = std::string(argv[3]) == "-" ? "" : argv[3];
  target.port = std::string(argv[4]) == "-" ? 0 : std::atoi(argv[4]);
  target.localUser = LocalUserName();
  target.home = HomeFolder();
  target.userFolder = UserSshFolder();
  target.systemFolder = SystemSshFolder();
  target.machine = MachineName();
  target.userId = UserIdText();
  target.trusted = TrustedBelowTop;
  target.run = RunShellCommand;
  const std::vector<KnownHostsText> files = ReadKnownHostsFiles({g_topFile});
  const SshConfig config = ParseSshConfig(files[0], {NullPath(), true, ""}, target,
                                          ReadMatchingFiles);
  if (!config.error.empty()) {
    std::fprintf(stderr, "%s\n", config.error.c_str());
    return 255;
  }
  std::string host = config.hostName;
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const int port = target.port != 0 ? target.port : config.port != 0 ? config.port : 22;
  const std::string user = !target.user.empty()   ? target.user
                           : !config.user.empty() ? config.user
                                                  : target.localUser;
  std::string out;
  out += "hostname " + host + "\n";
  out += "user " + user + "\n";
  out += "port " + std::to_string(port) + "\n";
  const std::string home = HomeFolder();
  out += "userknownhostsfile " +
         (config.userKnownHostsFiles.empty()
              ? home + "/.ssh/known_hosts " + home + "/.ssh/known_hosts2"
              : Joined(config.userKnownHostsFiles)) +
         "\n";
  out += "globalknownhostsfile " +
         (config.globalKnownHostsFiles.empty()
              ? std::string("/etc/ssh/ssh_known_hosts /etc/ssh/ssh_known_hosts2")
              : Joined(config.globalKnownHostsFiles)) +
         "\n";
  out += std::string("stricthostkeychecking ") + StrictName(config.strictHostKeyChecking) + "\n";
  out += std::string("password ") + (config.password.allowed ? "yes" : "no") + "\n";
  out += std::string("keyboard-interactive ") +
         (config.keyboardInteractive.allowed ? "yes" : "no") + "\n";
  out += std::string("pubkeyauthentication ") + (config.pubkeyAuthentication ? "yes" : "no") +
         "\n";
  out += "hostkeyalias " + config.hostKeyAlias + "\n";
  out += "connecttimeout " + std::to_string(config.connectTimeoutSeconds) + "\n";
  out += "proxycommand " + config.proxyCommand + "\n";
  for (const std::string& file : config.identityFiles) out += "identityfile " + file + "\n";
  std::fputs(out.c_str(), stdout);
  return 0;
}

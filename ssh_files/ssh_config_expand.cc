#include <string>
#include <vector>

#include "ssh_files/ssh_config.h"
#include "ssh_files/ssh_config_reading.h"
#include "ssh_files/ssh_files.h"
#include "ssh_files/ssh_words.h"

namespace ssh_config_reading {

// The user the router is asked for: the one given, else User, else ours.
std::string RemoteUser(const Reading& reading) {
  const SshConfigTarget& target = *reading.target;
  return !target.user.empty()           ? target.user
         : !reading.config.user.empty() ? reading.config.user
                                        : target.localUser;
}

// What the % tokens stand for, with what has been read so far.
TokenValues Tokens(const Reading& reading, const std::string& host) {
  const SshConfigTarget& target = *reading.target;
  TokenValues values;
  values.home = target.home;
  values.host = host;
  values.userId = target.userId;
  values.keyAlias =
      !reading.config.hostKeyAlias.empty() ? reading.config.hostKeyAlias : target.host;
  values.machine = target.machine;
  values.shortMachine = target.machine.substr(0, target.machine.find('.'));
  values.originalHost = target.host;
  const int port = target.port != 0 ? target.port : reading.config.port != 0 ? reading.config.port : 22;
  values.port = std::to_string(port);
  values.remoteUser = RemoteUser(reading);
  values.localUser = target.localUser;
  values.connectionHash = ConnectionHash(values.machine, host, values.port, values.remoteUser);
  return values;
}

namespace {

// A path as ssh expands it once the files are read: "~", then the tokens
// and ${VARIABLES}.
bool ExpandPath(const Reading& reading, const std::string& path, std::string* out,
                std::string* error) {
  std::string text = path;
  if (!text.empty() && text[0] == '~' && (text.size() == 1 || text[1] == '/' || text[1] == '\\')) {
    text = reading.target->home + text.substr(1);
  }
  return ExpandTokens(text, Tokens(reading, LowerText(reading.config.hostName)), kClientTokens,
                      true, out, error);
}

}  // namespace

// The paths ssh expands once every file is read, with the final host,
// port and user.
void ExpandPaths(Reading* reading) {
  SshConfig& config = reading->config;
  if (!config.error.empty()) return;
  std::string path;
  std::string problem;
  const auto expand = [&](const std::vector<RawPath>& raws, const char* keyword,
                          std::vector<std::string>* paths) {
    for (const RawPath& raw : raws) {
      if (LowerText(raw.text) == "none" && paths == &config.userKnownHostsFiles) {
        paths->push_back(NullPath());
      } else if (ExpandPath(*reading, raw.text, &path, &problem)) {
        paths->push_back(path);
      } else {
        config.error = raw.where + ": " + keyword + " " + raw.text + ": " + problem +
                       "; ssh refuses it too";
        return false;
      }
    }
    return true;
  };
  std::vector<std::string> revoked;
  if (expand(reading->userKnownHostsRaw, "UserKnownHostsFile", &config.userKnownHostsFiles) &&
      expand(reading->identityFilesRaw, "IdentityFile", &config.identityFiles) &&
      expand(reading->certificateFilesRaw, "CertificateFile", &config.certificateFiles) &&
      expand(reading->revokedRaw, "RevokedHostKeys", &revoked) && !revoked.empty()) {
    config.revokedHostKeys = revoked[0];
  }
}

}  // namespace ssh_config_reading

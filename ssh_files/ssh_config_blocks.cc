#include <string>
#include <vector>

#include "ssh_files/ssh_config.h"
#include "ssh_files/ssh_config_reading.h"
#include "ssh_files/ssh_match.h"

namespace ssh_config_reading {

namespace {

// The host Host lines and Match host judge: in the second reading the
// HostName in lower case, as ssh has it then.
std::string JudgedHost(const Reading& reading) {
  return reading.finalPass ? LowerText(reading.config.hostName) : reading.config.hostName;
}

}  // namespace

void ReadHostLine(Reading* reading, const std::vector<std::string>& args, bool* active) {
  SshConfig& config = reading->config;
  const std::string& where = reading->where;
  for (const std::string& arg : args) {
    if (arg.empty()) {
      config.error = where + ": Host has an empty pattern";
      return;
    }
  }
  // In the first reading the name as given, its case counting.
  const std::string host = reading->finalPass ? JudgedHost(*reading) : reading->target->host;
  *active = HostLineMatches(args, host) && !reading->neverMatch;
}

void ReadMatchLine(Reading* reading, bool* active) {
  SshConfig& config = reading->config;
  const std::string& where = reading->where;
  MatchFacts facts;
  facts.host = JudgedHost(*reading);
  facts.originalHost = reading->target->host;
  facts.remoteUser = RemoteUser(*reading);
  facts.localUser = reading->target->localUser;
  facts.finalPass = reading->finalPass;
  facts.tokens = Tokens(*reading, facts.host);
  facts.run = reading->target->run;
  const MatchVerdict verdict = JudgeMatchLine(reading->rest, facts);
  if (!verdict.error.empty()) {
    config.error = where + ": " + verdict.error;
    return;
  }
  reading->wantsFinalPass = reading->wantsFinalPass || verdict.wantsFinalPass;
  *active = verdict.holds && !reading->neverMatch;
}

}  // namespace ssh_config_reading

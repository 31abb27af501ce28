#ifndef SSH_FILES_SSH_CONFIG_READING_H_
#define SSH_FILES_SSH_CONFIG_READING_H_

// What the configuration reader keeps while it reads the files, and the
// parts it is made of, one job a file: the lines and files themselves
// (ssh_config.cc), the keyword table and the values ssh takes
// (ssh_config_options.cc), an honoured option's value taken
// (ssh_config_take.cc), the Host and Match lines (ssh_config_blocks.cc), the
// tokens expanded once every file is read (ssh_config_expand.cc), and the
// algorithm lists (ssh_config_algorithms.cc). Only those files include it.

#include <string>
#include <string_view>
#include <vector>

#include "ssh_files/ssh_config.h"
#include "ssh_files/ssh_words.h"

namespace ssh_config_reading {

// A path as written, expanded once every file is read; where names its
// line for the reason when it cannot be.
struct RawPath {
  std::string text;
  std::string where;
};

struct Reading {
  const SshConfigTarget* target = nullptr;
  SshConfigReader reader = nullptr;
  SshConfig config;
  // Option keywords whose value has been taken: the first one wins.
  std::vector<std::string> seen;
  bool identityFileSeen = false;
  bool userKnownHostsSeen = false;
  bool globalKnownHostsSeen = false;
  bool hostNameSet = false;
  // False while a block that does not apply is read: its values are still
  // checked, as ssh checks them, and nothing is taken.
  bool apply = true;
  std::string ignoreUnknown;  // IgnoreUnknown's patterns
  // Where the options that decide the password's ways were set:
  // "Keyword value at FILE:LINE".
  std::string batchModeAt;
  std::string passwordAuthenticationAt;
  std::string kbdInteractiveAt;
  std::string promptsAt;
  std::string preferredAt;
  bool batchMode = false;
  int passwordPrompts = 3;
  std::vector<std::string> preferred;  // empty: every method
  std::string where;                   // the line being read, FILE:LINE
  std::string spelled;                 // its keyword, as the table spells it
  // Reading a file that an Include in a block that does not apply named:
  // it is checked as ssh checks it, and none of its blocks applies.
  bool neverMatch = false;
  // The second reading, which a Match final asks for: Host lines then see
  // the HostName, and final and canonical hold.
  bool finalPass = false;
  bool wantsFinalPass = false;
  std::string_view rest;  // the line after its keyword, as ssh takes a command
  // Values expanded once every file is read, as ssh expands them.
  std::vector<RawPath> userKnownHostsRaw;
  std::vector<RawPath> identityFilesRaw;
  std::vector<RawPath> certificateFilesRaw;
  std::vector<RawPath> revokedRaw;  // one at most
};

char Lower(char c);
std::string LowerText(std::string_view text);
bool IsBlank(char c);
bool Contains(const std::vector<std::string>& items, const std::string& item);
// "a", "a and b", "a, b and c".
std::string Enumerate(const std::vector<std::string>& items);

// The table's row for a keyword (lower case); nullptr for none.
const SshOption* FindOption(const std::string& keyword);
// A keyword as it can be shown: bytes outside printable ASCII as \xNN.
std::string Shown(const std::string& keyword);
// Whether value (lower case) is a word of list ("a|b|c").
bool InList(std::string_view list, const std::string& value);
// Whether value (lower case) is one ssh takes for the row; see
// SshOption::values.
bool ValueTaken(const SshOption& option, const std::string& value, const std::string& raw);

// One honoured option's line: take is its row's case, keyword its current
// spelling in lower case. Its value is checked in every block; it is taken
// only in one that applies. False when the value is bad; *problem may then
// say why.
bool TakeOption(Reading* reading, OptionTake take, const std::string& keyword,
                const std::vector<std::string>& args, std::string* problem);

// A Host line: whether the lines after it apply (*active); a bad line sets
// the configuration's error.
void ReadHostLine(Reading* reading, const std::vector<std::string>& args, bool* active);
// A Match line, its criteria in reading->rest; likewise.
void ReadMatchLine(Reading* reading, bool* active);

// The user the router is asked for: the one given, else User, else ours.
std::string RemoteUser(const Reading& reading);
// What the % tokens stand for, with what has been read so far.
TokenValues Tokens(const Reading& reading, const std::string& host);
// The paths ssh expands once every file is read, with the final host,
// port and user.
void ExpandPaths(Reading* reading);

}  // namespace ssh_config_reading

#endif  // SSH_FILES_SSH_CONFIG_READING_H_

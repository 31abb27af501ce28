#ifndef SSH_FILES_SSH_MATCH_H_
#define SSH_FILES_SSH_MATCH_H_

// Which Host and Match blocks apply, as OpenSSH's client decides it: its
// patterns (match.c) and the criteria of a Match line.

#include <string>
#include <string_view>
#include <vector>

#include "ssh_files/ssh_words.h"

/// text against one pattern of '*' and '?', case counting.
bool MatchPattern(std::string_view text, std::string_view pattern);

/// text against a comma list of patterns, each may be negated with '!':
/// 1 when one matches and no negated one, -1 when a negated one matches,
/// else 0. lowerPatterns: the patterns are taken in lower case.
int MatchPatternList(std::string_view text, std::string_view list, bool lowerPatterns);

/// A Host line's patterns against host: each word is one pattern (commas are
/// no separators there), case counting; a negated match cancels the line.
bool HostLineMatches(const std::vector<std::string>& patterns, std::string_view host);

/// The facts a Match line is judged on.
struct MatchFacts {
  std::string host;          // the HostName so far, else the host being read for
  std::string originalHost;  // the name as given
  std::string remoteUser;
  std::string localUser;
  bool finalPass = false;    // the second reading, after the first asked for it
  TokenValues tokens;        // for exec's command
  // Runs exec's command: its exit status, or -1 with *error set.
  int (*run)(const std::string& command, std::string* error) = nullptr;
};

/// What a Match line decided.
struct MatchVerdict {
  bool holds = false;
  bool wantsFinalPass = false;  // "final" appears: ssh reads everything again
  std::string error;            // why the line is refused; empty when fine
};

/// The criteria after "Match" (the raw rest of the line), as ssh judges them.
MatchVerdict JudgeMatchLine(std::string_view rest, const MatchFacts& facts);

#endif  // SSH_FILES_SSH_MATCH_H_

/*
 * Matches host and user names against ssh-style wildcard patterns and judges a configuration Match
 * line. MatchPattern does the wildcard work. MatchPatternList and HostLineMatches apply it over a
 * comma list or a list of words, where a match of a '!' item vetoes the whole. JudgeMatchLine
 * reads the line's criteria word by word and hands each criterion's value to these.
 */
#include "ssh_files/ssh_match.h"

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerText(std::string_view text) {
  std::string lower;
  for (char c : text) lower.push_back(Lower(c));
  return lower;
}

// As match.c's match_hostname: both sides in lower case.
bool MatchHostname(std::string_view host, std::string_view list) {
  return MatchPatternList(LowerText(host), list, true) == 1;
}

}  // namespace

// Matches greedily and backtracks: on a mismatch, the last '*' takes one more character and
// matching resumes after it. For "abc" against "a*c", '*' first takes nothing and 'c' fails at
// 'b'; then the star takes "b", and 'c' matches. Case counts. Empty text matches only a pattern
// made of stars alone.
bool MatchPattern(std::string_view text, std::string_view pattern) {
  size_t n = 0;
  size_t p = 0;
  size_t starP = std::string_view::npos;
  size_t starN = 0;
  while (n < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[n])) {
      ++p;
      ++n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Returns -1 as soon as a negated item matches, even after a positive match. It returns 1 when
// some plain item matched and 0 otherwise. An empty item matches only empty text.
int MatchPatternList(std::string_view text, std::string_view list, bool lowerPatterns) {
  bool positive = false;
  for (;;) {
    const size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    const bool negated = !item.empty() && item[0] == '!';
    if (negated) item.remove_prefix(1);
    const std::string pattern = lowerPatterns ? LowerText(item) : std::string(item);
    if (MatchPattern(text, pattern)) {
      if (negated) return -1;
      positive = true;
    }
    if (comma == std::string_view::npos) return positive ? 1 : 0;
    list.remove_prefix(comma + 1);
  }
}

// Applies the same veto rule to words that are already split: a negated match gives false at once.
bool HostLineMatches(const std::vector<std::string>& patterns, std::string_view host) {
  bool positive = false;
  for (const std::string& word : patterns) {
    const bool negated = !word.empty() && word[0] == '!';
    if (MatchPattern(host, std::string_view(word).substr(negated ? 1 : 0))) {
      if (negated) return false;
      positive = true;
    }
  }
  return positive;
}

MatchVerdict JudgeMatchLine(std::string_view rest, const MatchFacts& facts) {
  MatchVerdict verdict;
  // Once a criterion fails, result stays false, but the loop goes on so that later criteria are
  // still checked for errors.
  bool result = true;
  int attributes = 0;
  std::string word;
  bool unclosed = false;
  while (NextMatchWord(&rest, &word, &unclosed) && !word.empty()) {
    if (word[0] == '#') break;
    const bool negated = word[0] == '!';
    const std::string criterion = LowerText(std::string_view(word).substr(negated ? 1 : 0));
    // Counts the criteria read so far, this one included.
    ++attributes;
    // "canonical" and "final" hold only in the second reading, which
    // "final" asks for.
    if (criterion == "canonical" || criterion == "final") {
      if (criterion == "final") verdict.wantsFinalPass = true;
      // Without '!', the criterion fails outside the final pass; with '!', it fails in the final
      // pass.
      if (facts.finalPass == negated) result = false;
      continue;
    }
    if (criterion == "all") {
      // ssh takes it after one other criterion at most, and nothing after.
      std::string next;
      // An attributes count above 2 means two or more criteria came before 'all'.
      if (attributes > 2 || (NextMatchWord(&rest, &next, &unclosed) && next[0] != '#')) {
        verdict.error = "'all' cannot be combined with other Match criteria";
        return verdict;
      }
      verdict.holds = result && !negated;
      if (unclosed) verdict.error = "a quote is not closed";
      return verdict;
    }
    std::string value;
    if (!NextMatchWord(&rest, &value, &unclosed) || value.empty() || value[0] == '#') {
      verdict.error = unclosed ? "a quote is not closed"
                               : "Match " + criterion + " needs an argument";
      return verdict;
    }
    bool holds = false;
    if (criterion == "host") {
      holds = MatchHostname(facts.host, value);
    } else if (criterion == "originalhost") {
      holds = MatchHostname(facts.originalHost, value);
    } else if (criterion == "user") {
      holds = MatchPatternList(facts.remoteUser, value, false) == 1;
    } else if (criterion == "localuser") {
      holds = MatchPatternList(facts.localUser, value, false) == 1;
    } else if (criterion == "exec") {
      std::string command;
      // Tokens are expanded before result is checked, so a bad token is reported even on a line
      // that is already false.
      if (!ExpandTokens(value, facts.tokens, kClientTokens, false, &command, &verdict.error)) {
        verdict.error = "Match exec: " + verdict.error;
        return verdict;
      }
      // ssh runs the command only while the line still holds.
      if (!result) continue;
      std::string problem;
      // Without a runner the status is -1, and the whole line ends in an error.
      const int status = facts.run != nullptr ? facts.run(command, &problem) : -1;
      if (status < 0) {
        verdict.error = "Match exec \"" + command + "\" cannot be run: " +
                        (problem.empty() ? "no command is run here" : problem);
        return verdict;
      }
      holds = status == 0;
    } else {
      verdict.error = "unknown Match criterion " + criterion;
      return verdict;
    }
    // A criterion fails the line when holds equals negated. That happens when it matched and is
    // negated, or when it did not match and is plain.
    if (holds == negated) result = false;
  }
  if (unclosed) {
    verdict.error = "a quote is not closed";
    return verdict;
  }
  verdict.holds = result;
  return verdict;
}

/*
 * Splits ssh configuration lines into a lower-case keyword and its arguments, reads the words of a
 * Match line, expands % tokens and ${NAME} variables, parses ssh time values and builds the %C
 * connection hash. The functions keep no state between calls. The only outside reads are the
 * environment, for ${NAME}, and Sha1. The *rest that LineKeyword leaves is the text that
 * SplitArguments or NextMatchWord splits further, and ExpandTokens works on a single value once it
 * has been split out.
 */
#include "ssh_files/ssh_words.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ssh_files/sha1.h"

// Each letter here has a case in the switch in ExpandTokens. A letter passed in letters that has
// no case there still fails as an unknown token.
const char* const kClientTokens = "CLdhiklnpru";

namespace {

// Only space, tab, CR and LF count as blanks, so other whitespace such as a form feed stays part
// of a word.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Lowers ASCII only, without the C locale, so case folding of keywords never depends on the
// process's locale.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// Example: "  Port = 22" and "Port=22" both give the keyword "port" with *rest "22", because the
// keyword stops at a '=' as well as at a blank.
std::string LineKeyword(std::string_view line, std::string_view* rest) {
  size_t i = 0;
  while (i < line.size() && IsBlank(line[i])) ++i;
  std::string keyword;
  // A line that is all blanks, or whose first word starts with '#', gives an empty keyword and an
  // empty *rest.
  if (i == line.size() || line[i] == '#') {
    *rest = std::string_view();
    return keyword;
  }
  while (i < line.size() && !IsBlank(line[i]) && line[i] != '=') keyword.push_back(Lower(line[i++]));
  while (i < line.size() && IsBlank(line[i])) ++i;
  // Only one '=' is skipped, so "Port == 22" leaves *rest as "= 22".
  if (i < line.size() && line[i] == '=') ++i;
  while (i < line.size() && IsBlank(line[i])) ++i;
  *rest = line.substr(i);
  return keyword;
}

bool SplitArguments(std::string_view s, std::vector<std::string>* args) {
  args->clear();
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n') {
      ++i;
      continue;
    }
    // '#' is a comment only at the start of a word; in a#b it is kept as text.
    if (s[i] == '#') break;
    char quote = 0;
    std::string arg;
    for (; i < s.size(); ++i) {
      const char c = s[i];
      // A backslash escapes only a quote, another backslash, or a space outside quotes. Before any
      // other character it is kept literally, so \t stays as two characters.
      if (c == '\\' && i + 1 < s.size() &&
          (s[i + 1] == '\'' || s[i + 1] == '"' || s[i + 1] == '\\' ||
           (quote == 0 && s[i + 1] == ' '))) {
        arg.push_back(s[++i]);
      } else if (quote == 0 && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
        break;
      } else if (quote == 0 && (c == '"' || c == '\'')) {
        // The opening quote character is dropped. The other kind of quote inside it is plain text,
        // because only the same character closes the quote.
        quote = c;
      } else if (quote != 0 && c == quote) {
        quote = 0;
      } else {
        arg.push_back(c);
      }
    }
    // The whole line is refused, and *args holds only the words finished before the open quote.
    if (quote != 0) return false;
    args->push_back(arg);
  }
  return true;
}

// No backslash escapes apply here and single quotes are ordinary characters; only double quotes
// group a word.
bool NextMatchWord(std::string_view* rest, std::string* word, bool* unclosed) {
  std::string_view& s = *rest;
  word->clear();
  *unclosed = false;
  while (!s.empty() && IsBlank(s[0])) s.remove_prefix(1);
  if (s.empty()) return false;
  size_t end = 0;
  while (end < s.size() && !IsBlank(s[end]) && s[end] != '=' && s[end] != '"') ++end;
  *word = std::string(s.substr(0, end));
  // Example: host"a b"c reads as the word "hosta b" and leaves c for the next call, because the
  // closing quote ends the word.
  if (end < s.size() && s[end] == '"') {
    // A quote, even inside a word, runs to the next one and ends the word.
    const size_t close = s.find('"', end + 1);
    if (close == std::string_view::npos) {
      *unclosed = true;
      // *word keeps the part before the quote, and *rest still starts at this word.
      return false;
    }
    *word += std::string(s.substr(end + 1, close - end - 1));
    s.remove_prefix(close + 1);
    return true;
  }
  s.remove_prefix(end);
  // One "=" may stand between words, as a blank does.
  while (!s.empty() && IsBlank(s[0])) s.remove_prefix(1);
  // "host = a" gives host and then a. "host == a" gives host, then an empty word, then a, because
  // a word that starts at '=' is empty and then skips that '='.
  if (!s.empty() && s[0] == '=') s.remove_prefix(1);
  return true;
}

// A single left-to-right pass; substituted values are not scanned again, so a % or ${ inside them
// stays literal. On failure *out keeps what was expanded up to that point.
bool ExpandTokens(const std::string& text, const TokenValues& values, const char* letters,
                  bool dollars, std::string* out, std::string* error) {
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // ${ is only recognised when dollars is true; otherwise the $ and { are copied as text.
    if (dollars && c == '$' && i + 1 < text.size() && text[i + 1] == '{') {
      const size_t close = text.find('}', i + 2);
      if (close == std::string::npos) {
        *error = "${ is not closed in " + text;
        return false;
      }
      const std::string name = text.substr(i + 2, close - i - 2);
      const char* value = std::getenv(name.c_str());
      // ${} is refused like an unset variable. A variable set to the empty string expands to
      // nothing.
      if (name.empty() || value == nullptr) {
        *error = "the variable ${" + name + "} has no value (in " + text + ")";
        return false;
      }
      *out += value;
      i = close;
      continue;
    }
    if (c != '%') {
      out->push_back(c);
      continue;
    }
    // A % at the very end of the text is an error; it is not copied through.
    if (i + 1 == text.size()) {
      *error = "a % ends " + text;
      return false;
    }
    const char token = text[++i];
    if (token == '%') {
      out->push_back('%');
      continue;
    }
    const std::string* value = nullptr;
    // A letter missing from letters is refused even when TokenValues holds a value for it, so each
    // caller chooses which tokens it allows.
    if (std::strchr(letters, token) != nullptr) {
      switch (token) {
        case 'C': value = &values.connectionHash; break;
        case 'L': value = &values.shortMachine; break;
        case 'd': value = &values.home; break;
        case 'h': value = &values.host; break;
        case 'i': value = &values.userId; break;
        case 'k': value = &values.keyAlias; break;
        case 'l': value = &values.machine; break;
        case 'n': value = &values.originalHost; break;
        case 'p': value = &values.port; break;
        case 'r': value = &values.remoteUser; break;
        case 'u': value = &values.localUser; break;
        default: break;
      }
    }
    if (value == nullptr) {
      *error = std::string("unknown token %") + token + " in " + text;
      return false;
    }
    // Only %i is refused when its value is empty; any other empty token expands to nothing.
    if (value->empty() && token == 'i') {
      *error = "%i has no value on this system (in " + text + ")";
      return false;
    }
    *out += *value;
  }
  return true;
}

// A time as ssh writes it (lower case): numbers, each with an optional
// unit (s, m, h, d, w): 90, 1h30m, 2w; or "none" (0).
bool ParseSshTime(const std::string& value, int64_t* seconds) {
  *seconds = 0;
  // Matched exactly, so "None" fails: 'N' is not a digit and no number comes before it.
  if (value == "none") return true;
  if (value.empty()) return false;
  int64_t number = 0;
  bool digits = false;
  // Example: "1h30m" adds 1*3600 and then 30*60, giving 5400. A bare number at the end counts as
  // seconds, so "1h30" gives 3630.
  for (char c : value) {
    if (c >= '0' && c <= '9') {
      number = number * 10 + (c - '0');
      // Each number is capped as it is read, which keeps number*unit far inside int64_t even for
      // weeks.
      if (number > INT32_MAX) return false;
      digits = true;
      continue;
    }
    // A unit with no number before it, as in "h" or "1hh", is refused.
    if (!digits) return false;
    const int64_t unit = c == 's' ? 1 : c == 'm' ? 60 : c == 'h' ? 3600 : c == 'd' ? 86400
                       : c == 'w' ? 604800 : 0;
    if (unit == 0) return false;
    *seconds += number * unit;
    number = 0;
    digits = false;
  }
  *seconds += number;
  // The total must also fit: "2147483647s1s" passes each part but sums to 2147483648 and is
  // refused.
  return *seconds <= INT32_MAX;
}

std::string ConnectionHash(const std::string& machine, const std::string& host,
                           const std::string& port, const std::string& user) {
  // The fields are joined with no separator, in the %l%h%p%r order given for %C.
  const std::string all = machine + host + port + user;
  const Sha1Digest digest = Sha1(reinterpret_cast<const uint8_t*>(all.data()), all.size());
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  // Each digest byte becomes two lower-case hex digits, high nibble first.
  for (uint8_t byte : digest) {
    hex.push_back(kHex[byte >> 4]);
    hex.push_back(kHex[byte & 15]);
  }
  return hex;
}

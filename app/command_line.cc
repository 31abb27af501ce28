/*
 * Splits a UTF-16 command line into the tail after the program's name and positional parameters
 * separated by U+0020, where a leading quote groups a parameter up to the next quote. The tail
 * lives in one function-local static string: SetCommandLineText replaces it, WipeCommandLine
 * overwrites it, and CommandParam reads from it. FindParamSpan and FindValueSpan return unit
 * ranges rather than copies, so platform code can locate the password inside the tail.
 */
#include "app/command_line.h"

#include <cstdio>

#include "app/command_line_platform.h"
#include "base/text_codec.h"
#include "base/wipe.h"

namespace {

constexpr char16_t kSpace = u' ';
constexpr char16_t kQuote = u'"';

size_t SkipSpaces(std::u16string_view text, size_t i) {
  while (i < text.size() && text[i] == kSpace) ++i;
  return i;
}

}  // namespace

// A quoted name ends at its closing quote, and an unclosed quote leaves no tail. Otherwise the
// name ends at the first unit at or below U+0020; for "prog  x" i stops at 4 and the tail starts
// at 6, while for "a\tb" it starts at the tab.
size_t CommandTailStart(std::u16string_view line) {
  if (line.empty()) return 0;
  if (line[0] == kQuote) {
    size_t close = line.find(kQuote, 1);
    if (close == std::u16string_view::npos) return line.size();
    return SkipSpaces(line, close + 1);
  }
  if (line[0] == kSpace) return SkipSpaces(line, 0);
  size_t i = 1;
  while (i < line.size() && line[i] > kSpace) ++i;
  // A TAB or other control character ending the name starts the tail.
  if (i < line.size() && line[i] == kSpace) i = SkipSpaces(line, i);
  return i;
}

// Parameters count from 1. Spans exclude the quotes, and an unclosed quote runs to the end; in `a
// "b c" d`, n = 2 gives [3, 6).
ParamSpan FindParamSpan(std::u16string_view tail, int n) {
  if (n == 0) return {true, 0, tail.size()};
  if (n < 0) return {false, 0, 0};
  int count = 0;
  size_t i = 0;
  while (true) {
    i = SkipSpaces(tail, i);
    if (i == tail.size()) return {false, 0, 0};
    ParamSpan span;
    if (tail[i] == kQuote) {
      size_t close = tail.find(kQuote, i + 1);
      if (close == std::u16string_view::npos) {
        span = {true, i + 1, tail.size()};
        i = tail.size();
      } else if (close == i + 1) {
        i = close + 1;  // "" is no parameter and is not counted
        continue;
      } else {
        span = {true, i + 1, close};
        i = close + 1;
      }
    } else {
      // Only U+0020 ends an unquoted parameter, so quotes and tabs inside it stay part of it.
      size_t end = tail.find(kSpace, i);
      if (end == std::u16string_view::npos) end = tail.size();
      span = {true, i, end};
      i = end;
    }
    if (++count == n) return span;
  }
}

ValueSpan FindValueSpan(std::u16string_view tail, int n,
                        std::u16string_view prefix) {
  ParamSpan span = FindParamSpan(tail, n);
  if (!span.found) return {false, false, 0, 0};
  std::u16string_view param = tail.substr(span.begin, span.end - span.begin);
  // The prefix is matched case-sensitively, and an empty prefix never counts as matched.
  bool prefixed = !prefix.empty() && param.substr(0, prefix.size()) == prefix;
  return {true, prefixed, span.begin + (prefixed ? prefix.size() : 0), span.end};
}

std::u16string& CommandTailText() {
  static std::u16string tail;
  return tail;
}

void SetCommandLineText(std::u16string_view commandLine) {
  // The old tail is wiped before it is replaced so no copy of an earlier password remains.
  // Forgetting the process's line keeps ScrubParamInArgv from using unit sources that no longer
  // match the new tail.
  WipeCommandLine();
  ForgetProcessCommandLine();
  CommandTailText() = FindCommandTail(commandLine);
}

const std::u16string& CommandTail() { return CommandTailText(); }

void WipeCommandLine() { Wipe(&CommandTailText()); }

std::u16string FindCommandTail(std::u16string_view commandLine) {
  return std::u16string(commandLine.substr(CommandTailStart(commandLine)));
}

std::u16string CommandParam(int n) { return CommandParamOf(CommandTail(), n); }

std::u16string CommandParamOf(std::u16string_view tail, int n) {
  ParamSpan span = FindParamSpan(tail, n);
  if (!span.found) return std::u16string();
  return std::u16string(tail.substr(span.begin, span.end - span.begin));
}

std::u16string TrimSpaces(std::u16string_view text) {
  size_t begin = text.find_first_not_of(kSpace);
  if (begin == std::u16string_view::npos) return std::u16string();
  size_t end = text.find_last_not_of(kSpace) + 1;
  return std::u16string(text.substr(begin, end - begin));
}

std::string StripPrefix(std::string_view value, std::string_view prefix) {
  if (prefix.empty() || value.size() < prefix.size()) {
    return std::string(value);
  }
  size_t count = 0;
  // Matches are counted without overlap, each search resuming after the previous match. For
  // "/pw:a/pw:b" with prefix "/pw:" this gives 2 matches and the result "ab", which the exact
  // reserve holds without reallocating.
  for (size_t hit = value.find(prefix); hit != std::string_view::npos;
       hit = value.find(prefix, hit + prefix.size())) {
    ++count;
  }
  if (count == 0) return std::string(value);
  std::string result;
  result.reserve(value.size() - count * prefix.size());
  size_t from = 0;
  for (size_t hit = value.find(prefix); hit != std::string_view::npos;
       hit = value.find(prefix, hit + prefix.size())) {
    result.append(value, from, hit - from);
    from = hit + prefix.size();
  }
  result.append(value, from);
  return result;
}

std::string UnrepresentedReason(char32_t c, bool secret) {
  char code[16];
  // Any char32_t fits, since at most eight hex digits plus "U+" and the terminator need 11 bytes.
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
  return "it holds " + (secret ? std::string("a character") : "the character " + std::string(code)) +
         " that " + NarrowEncodingName() +
         " cannot represent, and would be used as other text than typed";
}

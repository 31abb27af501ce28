#ifndef APP_COMMAND_LINE_PLATFORM_H_
#define APP_COMMAND_LINE_PLATFORM_H_

#include <cstddef>
#include <string>
#include <string_view>

// The parsing shared by the platform files of the command line
// (command_line_posix.cc rebuilds the line from the argument vector,
// command_line_win32.cc takes the process's own): where the tail begins and
// where a parameter and its value lie in it, so each platform can find and
// overwrite the password where the process list reads it; and the tail
// itself, which both read the same way.

/// The tail CommandTail and CommandParam read, kept in command_line.cc;
/// each platform's SetCommandLine fills it.
std::u16string& CommandTailText();

/// Forgets what the platform's SetCommandLine took from the process (the
/// argument vector, the command-line buffer), so ScrubParamInArgv has
/// nothing to overwrite; SetCommandLineText calls it.
void ForgetProcessCommandLine();

/// Where the tail of a whole command line begins.
size_t CommandTailStart(std::u16string_view commandLine);

/// The units [begin, end) of a tail that parameter n covers (n = 0: the
/// whole tail); found is false when there is no such parameter.
struct ParamSpan {
  bool found;
  size_t begin;
  size_t end;
};
ParamSpan FindParamSpan(std::u16string_view tail, int n);

/// The units [begin, end) of parameter n's value: what follows prefix when
/// the parameter begins with it (prefixed), else the whole parameter. Each
/// platform widens the prefix its own way.
struct ValueSpan {
  bool found;
  bool prefixed;
  size_t begin;
  size_t end;
};
ValueSpan FindValueSpan(std::u16string_view tail, int n,
                        std::u16string_view prefix);

/// Where the value begins in text (units of char or char16_t, length of
/// them) when, after any quotes, it begins with prefix (ASCII, lower case)
/// in any case: /PW: hides a password as well as /pw: does. npos when it
/// does not.
template <typename Char>
size_t ValueAfterPrefixAnyCase(const Char* text, size_t length, std::string_view prefix) {
  size_t k = 0;
  while (k < length && text[k] == Char('"')) ++k;
  if (length - k < prefix.size()) return std::string_view::npos;
  for (size_t p = 0; p < prefix.size(); ++p) {
    Char c = text[k + p];
    if (c >= Char('A') && c <= Char('Z')) c = static_cast<Char>(c - Char('A') + Char('a'));
    if (c != Char(static_cast<unsigned char>(prefix[p]))) return std::string_view::npos;
  }
  return k + prefix.size();
}

#endif  // APP_COMMAND_LINE_PLATFORM_H_

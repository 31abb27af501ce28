/*
 * Holds the table of options and the lookups over it: by id, by prefix in exact case, by prefix in
 * any ASCII case, and the search for a secret prefix anywhere in a text. Each lookup walks the
 * table in order and takes the first match. StarSecret builds on SecretValueStart to star a value
 * for display.
 */
#include "base/program_options.h"

#include <iterator>

namespace {

// Allowed in the single command, the fleet's line and a list line alike; only /v: takes it.
constexpr unsigned kAnywhere = kInSingle | kInFleet | kInListLine;

// The single command's options come first, in position order 1 to 6. Every prefix is lowercase,
// which StartsWithAnyCase needs, because it lowers only the text.
constexpr ProgramOption kOptions[] = {
    {OptionId::kUser, "/user:", 1, kInSingle | kInListLine, false, "a user name"},
    {OptionId::kPassword, "/pw:", 2, kInSingle | kInListLine, true, "a password"},
    {OptionId::kPort, "/port:", 3, kInSingle | kInListLine, false, "a port from 1 to 65535"},
    // A list line may carry /v: as the single command's copy; the fleet's own
    // decides.
    {OptionId::kVerbose, "/v:", 4, kAnywhere, false, "y or n"},
    {OptionId::kAddress, "/ip:", 5, kInSingle | kInListLine, false, "an address or a name"},
    {OptionId::kWait, "/wait:", 6, kInSingle | kInFleet, false,
     "a whole number of seconds from 1 to 3600"},
    {OptionId::kList, "/list:", 0, kInFleet, false, "a file, or - for standard input"},
    {OptionId::kJobs, "/jobs:", 0, kInFleet, false, "1 to 256"},
    {OptionId::kReport, "/report:", 0, kInFleet, false, "a file, or - for standard output"},
    {OptionId::kRetry, "/retry:", 0, kInFleet, false, "a file"},
    {OptionId::kDown, "/down:", 0, kInFleet, false, "1 to 1000000"},
    {OptionId::kMaxFail, "/maxfail:", 0, kInFleet, false,
     "a count of routers or a percentage from 0% to 100%"},
    {OptionId::kUntil, "/until:", 0, kInFleet, false, "a local time HH:MM"},
    {OptionId::kCheck, "/check:", 0, kInFleet, false,
     "y (contact every router, reboot none) or n"},
};

// Only ASCII letters change; any other byte, 8-bit ones included, is kept as it is.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Compares the text lowered against the prefix as written: "/PW:x" matches "/pw:".
bool StartsWithAnyCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (LowerAscii(text[i]) != prefix[i]) return false;
  }
  return true;
}

}  // namespace

std::span<const ProgramOption> ProgramOptions() { return {kOptions, std::size(kOptions)}; }

const ProgramOption& OptionOf(OptionId id) {
  for (const ProgramOption& option : kOptions) {
    if (option.id == id) return option;
  }
  // Reached only if an id has no row; the first row is then returned.
  return kOptions[0];  // every id has its row
}

const ProgramOption* FindOption(std::string_view text) {
  for (const ProgramOption& option : kOptions) {
    // The comparison is case exact; a text shorter than the prefix yields a shorter substring and
    // fails.
    if (text.substr(0, option.prefix.size()) == option.prefix) return &option;
  }
  return nullptr;
}

const ProgramOption* FindOptionAnyCase(std::string_view text) {
  for (const ProgramOption& option : kOptions) {
    if (StartsWithAnyCase(text, option.prefix)) return &option;
  }
  return nullptr;
}

// Every '/' is a candidate, not only the first character. For "/user:/Pw:x y", "/Pw:" begins at 6,
// so the value starts at 6 + 4 = 10.
size_t SecretValueStart(std::string_view text) {
  for (size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '/') continue;
    for (const ProgramOption& option : kOptions) {
      if (option.secret && StartsWithAnyCase(text.substr(at), option.prefix)) {
        return at + option.prefix.size();
      }
    }
  }
  return std::string_view::npos;
}

std::string StarSecret(std::string_view text) {
  std::string shown(text);
  const size_t start = SecretValueStart(text);
  // The tail becomes as many stars as it had characters. For "/pw:" the start equals the size, so
  // zero stars replace nothing and the text stays unchanged.
  if (start != std::string_view::npos) shown.replace(start, std::string::npos, text.size() - start, '*');
  return shown;
}

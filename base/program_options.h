#ifndef BASE_PROGRAM_OPTIONS_H_
#define BASE_PROGRAM_OPTIONS_H_

#include <span>
#include <string>
#include <string_view>

// The program's own options, each once: its prefix, where it may stand,
// what its value takes and whether the value is secret. The single
// command, the fleet's command line, the list's lines, the usage screen's
// check, the log's starring and the process list's scrub all read this
// table.

enum class OptionId {
  kUser,
  kPassword,
  kPort,
  kVerbose,
  kAddress,
  kWait,
  kList,
  kJobs,
  kReport,
  kRetry,
  kDown,
  kMaxFail,
  kUntil,
  kCheck,
};

/// Where an option may stand, as bits.
enum OptionPlace : unsigned {
  kInSingle = 1,    // the single command, at its position
  kInFleet = 2,     // the fleet's command line, after /list:
  kInListLine = 4,  // a line of the fleet's list
};

struct ProgramOption {
  OptionId id;
  std::string_view prefix;
  // The single command's position (1 to 6); 0 where it has none.
  int position;
  unsigned places;
  // A secret value is starred wherever the option is shown, and leaves the
  // process list.
  bool secret;
  // What the value takes, as a refusal says it.
  std::string_view takes;
};

/// Every option, the single command's in their order first.
std::span<const ProgramOption> ProgramOptions();

const ProgramOption& OptionOf(OptionId id);

/// The option whose prefix text begins with, in exactly its spelling, or
/// nullptr.
const ProgramOption* FindOption(std::string_view text);

/// The same in any case of ASCII letters: /PW: is the password's prefix to
/// whatever hides or refuses it.
const ProgramOption* FindOptionAnyCase(std::string_view text);

/// Where text holds a secret option's prefix in any case: the offset just
/// after the first one, or std::string_view::npos.
size_t SecretValueStart(std::string_view text);

/// text with everything after a secret option's prefix (in any case, at any
/// place) starred, as a refusal or a log line shows a parameter.
std::string StarSecret(std::string_view text);

#endif  // BASE_PROGRAM_OPTIONS_H_

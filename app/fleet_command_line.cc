#include "app/fleet_command_line.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "app/command_line.h"
#include "base/numbers.h"
#include "base/program_options.h"
#include "base/text_codec.h"

namespace {

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}


// HH:MM, 00:00 to 23:59 (one digit for the hour is taken too), as minutes
// since midnight.
bool ParseClockTime(std::string_view text, int* minute) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon > 2 ||
      text.size() != colon + 3) {
    return false;
  }
  int64_t hour = 0;
  int64_t minutes = 0;
  if (!ParseDecimal(text.substr(0, colon), 0, 23, &hour) ||
      !ParseDecimal(text.substr(colon + 1), 0, 59, &minutes)) {
    return false;
  }
  *minute = static_cast<int>(hour * 60 + minutes);
  return true;
}

// N (a count of failed routers) or P% (of the list, 0 to 100).
bool ParseMaxFail(std::string_view text, FleetOptions* read) {
  int64_t value = 0;
  if (!text.empty() && text.back() == '%') {
    if (!ParseDecimal(text.substr(0, text.size() - 1), 0, 100, &value)) return false;
    read->maxFailPercent = static_cast<int>(value);
    read->maxFailCount = -1;
    return true;
  }
  if (!ParseDecimal(text, 0, kMaxFailCount, &value)) return false;
  read->maxFailCount = value;
  read->maxFailPercent = -1;
  return true;
}

// Why a path option's value is refused: none given, or "-", which is
// standard input or output elsewhere (a file of that name would surprise).
std::string_view ValueRefusal(const ProgramOption& option, std::u16string_view param) {
  return param.size() == option.prefix.size() ? "names no file"
                                              : "names a file, not standard output";
}

// Reads one fleet option's value into read; false when the value is not one
// it takes.
bool ReadFleetOption(const ProgramOption& option, std::u16string_view wide,
                     const std::string& param, FleetOptions* read) {
  const std::string_view value = std::string_view(param).substr(option.prefix.size());
  int64_t number = 0;
  switch (option.id) {
    case OptionId::kVerbose:
    case OptionId::kCheck: {
      const std::string lower = NarrowText(LowerText(wide)).substr(option.prefix.size());
      if (lower != "y" && lower != "n") return false;
      (option.id == OptionId::kVerbose ? read->verbose : read->check) = lower == "y";
      return true;
    }
    case OptionId::kJobs:
      if (!ParseDecimal(value, kMinJobs, kMaxJobs, &number)) return false;
      read->jobs = static_cast<int>(number);
      return true;
    case OptionId::kReport:
      read->reportPath = param.substr(option.prefix.size());
      return !read->reportPath.empty();
    case OptionId::kRetry:
      read->retryPath = param.substr(option.prefix.size());
      return !read->retryPath.empty() && read->retryPath != "-";
    case OptionId::kWait:
      // Its number is judged with the run's other checks.
      read->hasWait = true;
      read->wait = std::string(value);
      return true;
    case OptionId::kDown:
      if (!ParseDecimal(value, 1, kMaxDown, &number)) return false;
      read->down = static_cast<int>(number);
      return true;
    case OptionId::kMaxFail:
      return ParseMaxFail(value, read);
    case OptionId::kUntil:
      return ParseClockTime(value, &read->untilMinute);
    case OptionId::kUser:
    case OptionId::kPassword:
    case OptionId::kPort:
    case OptionId::kAddress:
    case OptionId::kList:
      break;
  }
  return false;
}

}  // namespace

bool IsFleetInvocation(std::u16string_view firstParam) {
  return StartsWith(NarrowText(firstParam), kListPrefix);
}

bool ReadFleetOptions(const std::vector<std::u16string>& params,
                      FleetOptions* options, std::string* error) {
  FleetOptions read;
  if (params.empty() || !IsFleetInvocation(params[0])) {
    *error = "the first argument must be /list:FILE";
    return false;
  }
  // Paths in the program's 8-bit encoding, as the file calls take them; a
  // character it lacks would name another file than the one meant.
  char32_t lacking = 0;
  read.listPath = NarrowText(params[0], &lacking).substr(sizeof kListPrefix - 1);
  if (lacking != 0) {
    *error = std::string(kListPrefix) + " " + UnrepresentedReason(lacking, false);
    return false;
  }
  if (read.listPath.empty()) {
    *error = "/list: names no file";
    return false;
  }
  std::vector<OptionId> given = {OptionId::kList};
  for (size_t i = 1; i < params.size(); ++i) {
    const std::string param = NarrowText(params[i], &lacking);
    // A parameter is shown in a refusal, which may be logged: a password
    // given here, in any case, is not repeated in it.
    const size_t secretAt = SecretValueStart(param);
    const std::string shown =
        secretAt == std::string::npos ? param : param.substr(0, secretAt) + "...";
    const ProgramOption* option = FindOption(param);
    if (option == nullptr || (option->places & kInFleet) == 0) {
      const ProgramOption* secret = FindOptionAnyCase(param);
      *error = "unknown argument \"" + shown + "\"" +
               (secret != nullptr && secret->secret ? ": passwords belong in the list file" : "");
      return false;
    }
    // The last of two would silently win: /check:y /check:n reboots.
    if (std::find(given.begin(), given.end(), option->id) != given.end()) {
      *error = std::string(option->prefix) + " given twice";
      return false;
    }
    given.push_back(option->id);
    if (lacking != 0) {
      *error = std::string(option->prefix) + " " + UnrepresentedReason(lacking, option->secret);
      return false;
    }
    if (!ReadFleetOption(*option, params[i], param, &read)) {
      *error = "unknown argument \"" + shown + "\": " + std::string(option->prefix) + " " +
               (option->id == OptionId::kReport || option->id == OptionId::kRetry
                    ? std::string(ValueRefusal(*option, params[i]))
                    : "takes " + std::string(option->takes));
      return false;
    }
  }
  // Checked together, before anything is contacted: a bound on routers down
  // means nothing when nobody watches them come back.
  if (read.down > 0 && !read.hasWait) {
    *error = "/down: needs /wait:, which tells when a router is back";
    return false;
  }
  *options = std::move(read);
  return true;
}

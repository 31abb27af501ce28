/*
 * Turns the fleet run's counts and results into the text it shows, reports and logs: elapsed
 * times, the progress line and its short form, router names, each finished router's line, the
 * closing summary, the exit status and a clock reading. Each function only formats from its
 * arguments and keeps no state.
 */
#include "fleet/fleet_text.h"

#include <cstdio>

// Negative seconds read as 0, and fractions are dropped; hours appear only from one hour up. For
// example, 3725 s gives "1:02:05" and 65 s gives "1:05".
std::string ElapsedText(double seconds) {
  long whole = seconds < 0 ? 0 : static_cast<long>(seconds);
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600,
                  whole / 60 % 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
  }
  return text;
}

// A negative down or held leaves its part out, so callers pass -1 to hide it.
std::string ProgressLine(int total, int done, int failed, int running, int down,
                         double seconds, int held, bool preflight) {
  return (preflight ? "checking " : "rebooting ") + std::to_string(total) +
         (total == 1 ? " router: " : " routers: ") + std::to_string(done) +
         " done, " + std::to_string(failed) + " failed, " +
         std::to_string(running) + " running, " +
         (down >= 0 ? std::to_string(down) + " down, " : std::string()) +
         (held >= 0 ? std::to_string(held) + " waiting, " : std::string()) +
         ElapsedText(seconds);
}

std::string ShortProgressLine(int total, int done, int failed, double seconds) {
  return std::to_string(done) + "/" + std::to_string(total) + " done, " +
         std::to_string(failed) + " failed, " + ElapsedText(seconds);
}

// Port 22 gives the bare address. Otherwise an address holding a colon is bracketed before the
// port is added, so "fe80::1" with "2222" gives "[fe80::1]:2222".
std::string RouterName(std::string_view address, std::string_view port) {
  std::string name(address);
  if (port == "22") return name;
  if (name.find(':') != std::string::npos) name = '[' + name + ']';
  name += ':';
  name += port;
  return name;
}

std::string FinishedLine(const RouterResult& result) {
  std::string line = RouterName(result.address, result.port);
  // An alias is named beside where it went.
  if (!result.givenName.empty()) line.append(" (").append(result.givenName).append(")");
  line.append(" ").append(OutcomeOf(result)).append(" ").append(SecondsText(result.seconds));
  line.append(" s");
  if (!result.reason.empty()) line += ": " + result.reason;
  return line;
}

// The not-started count and the halt reason appear only when halt is non-empty.
std::string SummaryLine(int rebooted, int failed, double seconds, int rowsMissing,
                        int rows, int notStarted, std::string_view halt, bool preflight) {
  std::string line = std::to_string(rebooted) + (preflight ? " ready, " : " rebooted, ") +
                     std::to_string(failed) +
                     " failed";
  if (!halt.empty()) line += ", " + std::to_string(notStarted) + " not started";
  line += " in " + ElapsedText(seconds);
  if (!halt.empty()) line.append("; halted: ").append(halt);
  if (rowsMissing > 0) {
    line += "; the report lacks " + std::to_string(rowsMissing) + " of " +
            std::to_string(rows) + " rows";
  }
  return line;
}

// The incomplete-files status outranks a halt, and a halt outranks failures.
int FleetStatus(int failed, bool reportWhole, bool halted) {
  if (!reportWhole) return kExitFilesIncomplete;
  if (halted) return kExitHalted;
  return failed == 0 ? 0 : kExitSomeFailed;
}

std::string SameRouterReason(int line) {
  return "the same router as line " + std::to_string(line) + ": skipped (one session a router)";
}

// Hours and minutes are padded to two digits, so minute 545 gives "09:05".
std::string ClockText(int minute) {
  const int hour = minute / 60;
  const int rest = minute % 60;
  return std::string(hour < 10 ? "0" : "") + std::to_string(hour) + (rest < 10 ? ":0" : ":") +
         std::to_string(rest);
}

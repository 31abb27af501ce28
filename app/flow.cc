#include "app/flow.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/command_line.h"
#include "app/fleet_command_line.h"
#include "app/reboot_console.h"
#include "base/exit_status.h"
#include "base/numbers.h"
#include "base/program_options.h"
#include "base/text_codec.h"
#include "base/wipe.h"
#include "console/console.h"
#include "fleet/fleet_run.h"
#include "fleet/fleet_stop.h"
#include "outcome/ending.h"
#include "outcome/run_log.h"
#include "session/reboot_session.h"
#include "session/router_return.h"
#include "session/router_watch.h"

namespace {

constexpr char kBanner[] = "SWKicker v1.0";
constexpr char kInitFailed[] = "Unable to initialize SocketTools library";
constexpr char kClosingVerbose[] = "done - quitting in 4 seconds";
// The closing line where nobody sees the screen, and so nothing pauses.
constexpr char kClosingAtOnce[] = "done - quitting";
constexpr char kPressAnyKey[] = "press any key to quit";
constexpr int32_t kClosingPauseMs = 4000;

constexpr char kWaitPrefix[] = "/wait:";

// Colour indices: 7 light grey, 11 light cyan, 0 black.
constexpr int32_t kLightGrey = 7;
constexpr int32_t kLightCyan = 11;
constexpr int32_t kBlack = 0;

void ShowUsage() {
  PrintWrappedLine("syntax:");
  PrintWrappedLine(
      "swKicker /user:(user name) /pw:(password) /port:(port) "
      "/v:(use verbose: y or n) /ip:(ip address of router)");
  SetColor(kLightCyan, kBlack);
  PrintWrappedLine(
      "example: swKicker /user:admin /pw:yourSecret /port:22 /v:y "
      "/ip:192.168.88.1");
  SetColor(kLightGrey, kBlack);
  PrintWrappedLine("verbose=n will produce no console output");
  PrintWrappedLine("Same order is required!");
  // What the program does beyond the five options.
  PrintWrappedLine("");
  PrintWrappedLine(
      "/wait:(seconds, 1 to 3600) as a sixth option waits until the router has rebooted and "
      "serves SSH again");
  PrintWrappedLine(
      "a fleet: swKicker /list:(file, one router per line: /user:... /pw:... /port:... /ip:...) "
      "[/v:y|n] [/jobs:(1 to 256)] [/report:(CSV file)] [/wait:(seconds)] [/down:N] "
      "[/maxfail:N|P%] [/until:HH:MM] [/check:y] [/retry:(file)]; a line of --- ends a group");
  PrintWrappedLine(ExitStatusSummary());
  PrintWrappedLine("--help shows this text, --version the version");
}

// The one line --version prints: this program, the SSH library (with the
// Debian revision it was built from, when known), the platform it was built
// for.
std::string VersionLine() {
  const std::string revision = SWK_LIBSSH_REVISION;
  return std::string("swKicker ") + SWK_VERSION + ", libssh " + SshLibraryVersion() +
         (revision.empty() ? "" : " (Debian " + revision + ")") + ", " + SWK_PLATFORM_NAME;
}

// What a lone first parameter asks for instead of a reboot.
enum class InfoRequest { kNone, kHelp, kVersion };

InfoRequest AskedForInfo() {
  // Parameter 2 is the password: copied only to see whether there is one,
  // and wiped at once, so no copy outlives this look.
  std::u16string second = CommandParam(2);
  const bool alone = second.empty();
  Wipe(&second);
  if (!alone) return InfoRequest::kNone;
  const std::string first = NarrowText(LowerText(CommandParam(1)));
  for (const char* help : {"--help", "-h", "-?", "/?"}) {
    if (first == help) return InfoRequest::kHelp;
  }
  if (first == "--version" || first == "/version") return InfoRequest::kVersion;
  return InfoRequest::kNone;
}

// The first parameter of the single command that holds a character the
// program's 8-bit encoding lacks: its position (0: none) and the character.
struct Unrepresented {
  int position = 0;
  char32_t character = 0;
};

// Parameter n narrowed by NarrowText, lower-cased first when lower; a
// character the encoding lacks is noted in *bad.
std::string NarrowParam(int n, bool lower, Unrepresented* bad) {
  std::u16string param = CommandParam(n);
  if (lower) param = LowerText(param);
  char32_t lacking = 0;
  std::string narrow = NarrowText(param, &lacking);
  Wipe(&param);  // it may be the password
  if (lacking != 0 && bad->position == 0) *bad = {n, lacking};
  return narrow;
}

// The parameters are found by position only; each prefix is text removed
// from the value at its own position, so a parameter given out of order
// keeps its prefix.
RebootRequest ReadRequest(Unrepresented* bad) {
  RebootRequest request;
  request.user = NarrowParam(1, false, bad);
  request.password = NarrowParam(2, false, bad);
  request.port = NarrowParam(3, false, bad);
  request.verbose = NarrowParam(4, true, bad);
  request.address = NarrowParam(5, false, bad);

  request.user = StripPrefix(request.user, "/user:");
  std::string stripped = StripPrefix(request.password, "/pw:");
  Wipe(&request.password);
  request.password = std::move(stripped);
  request.port = StripPrefix(request.port, "/port:");
  request.verbose = StripPrefix(request.verbose, "/v:");
  request.address = StripPrefix(request.address, "/ip:");
  // The sixth is optional and counts only with its prefix: without it, it is
  // ignored as every parameter after the fifth always was.
  Unrepresented inSixth;
  const std::string sixth = NarrowParam(6, false, &inSixth);
  request.hasWait = sixth.rfind(kWaitPrefix, 0) == 0;
  if (request.hasWait) {
    request.wait = sixth.substr(sizeof kWaitPrefix - 1);
    if (bad->position == 0) *bad = inSixth;
  }
  for (int n = 6;; ++n) {
    const std::string param = NarrowText(LowerText(CommandParam(n)));
    if (param.empty()) break;
    if (param.rfind(kCheckPrefix, 0) == 0) request.asksCheck = true;
  }
  return request;
}

// The tail holds the password: every text made from it is wiped.
bool CommandLineIsEmpty() {
  std::u16string tail = CommandParam(0);
  std::u16string trimmed = TrimSpaces(tail);
  std::u16string lower = LowerText(trimmed);
  std::string narrow = NarrowText(lower);
  const bool empty = narrow.empty();
  Wipe(&tail);
  Wipe(&trimmed);
  Wipe(&lower);
  Wipe(&narrow);
  return empty;
}

// A run that no terminal watches (cron, a timer) leaves its one line in the
// system log; a watched run has told its user already.
void LogUnwatchedRun(const RunLogEntry& entry) {
  if (Console().output < 0) {
    WriteSystemLog(entry.outcome == "failed" || !entry.keyNotRecorded.empty(),
                   RunLogLine(entry));
  }
}

// An option of the single command refused before anything reaches the
// router: said, logged when nobody watches, exit status 1.
int RefuseOption(RebootRequest* request, const std::string& option, const std::string& reason,
                 std::string_view logReason) {
  Wipe(&request->password);
  PrintErrorLine("The option " + option + " is not valid.");
  PrintErrorLine("Reason: " + reason);
  LogUnwatchedRun({.address = request->address,
                   .port = PortFromText(request->port),
                   .user = request->user,
                   .outcome = "failed",
                   .reason = logReason});
  SshUninitialize();
  return kExitFailed;
}

// /pw:- asks for the password instead of taking it from the command line.
constexpr char kPasswordAsked[] = "-";
// The longest line taken from standard input: anything longer is refused
// as too long later, as a long /pw: is.
constexpr size_t kPasswordLineBytes = 1024;

// The first line of standard input, without its line end: a file, a pipe or
// a systemd credential. Read a byte at a time with no buffer of the C
// library's, so no copy is left outside *line; false when input ends before
// a single byte.
bool ReadPasswordLine(std::string* line) {
  std::setvbuf(stdin, nullptr, _IONBF, 0);
  line->reserve(kPasswordLineBytes + 1);
  int c = 0;
  bool any = false;
  while ((c = std::getc(stdin)) != EOF) {
    any = true;
    if (c == '\n') break;
    if (line->size() < kPasswordLineBytes) line->push_back(static_cast<char>(c));
  }
  c = 0;
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return any;
}

// /pw:- : the password typed at a prompt that shows nothing of it, as ssh
// asks, when standard input is the terminal; otherwise the first line of
// standard input. False when none came; *reason then says why and
// *interrupted whether Ctrl+C ended the prompt.
bool AskPassword(const RebootRequest& request, std::string* password, std::string* reason,
                 bool* interrupted) {
  *interrupted = false;
  Wipe(password);
  if (!Console().keysAreStandardInput) {
    if (ReadPasswordLine(password)) return true;
    *reason = "/pw:- reads the password from standard input, which ended before a line.";
    return false;
  }
  const std::string prompt = request.user + "@" + request.address + "'s password: ";
  if (ConsoleShowsText()) {
    WriteText(WidenText(prompt));
  } else {
    PrintErrorLine(prompt);
  }
  std::u16string typed;
  const bool ended = ReadHiddenLine(&typed, interrupted);
  if (ConsoleShowsText()) PrintLine("");
  if (!ended) {
    *reason = *interrupted ? "the password prompt was ended with Ctrl+C; nothing was contacted."
                           : "no password was typed; nothing was contacted.";
    return false;
  }
  char32_t lacking = 0;
  *password = NarrowText(typed, &lacking);
  Wipe(&typed);
  if (lacking == 0) return true;
  Wipe(password);
  *reason = "the password typed: " + UnrepresentedReason(lacking, true) + "; nothing was contacted.";
  return false;
}

void PrintVerboseLine(const std::string& line, void*) { PrintLine(line); }

// The signal that ended the wait for the router's return; 0 while none has.
int g_waitStoppedBy = 0;

bool WaitStopped() {
  const FleetStops stops = ReadFleetStops();
  if (stops.count > 0) g_waitStoppedBy = stops.signal;
  return g_waitStoppedBy != 0;
}

// After the answer: waits for the router to go down and come back with the
// host key it showed, printing the progress in verbose mode and a failure in
// both. Ctrl+C, SIGTERM and SIGHUP end the wait at once, as they stop a
// fleet (the same interrupt): the answer was sent, the return is not
// confirmed, and the exit status says which signal it was.
RouterReturn AwaitRouterReturn(const SshPeer& peer, int32_t seconds, int64_t answeredMs,
                               bool verbose, Ending* ending) {
  ArmFleetStops();
  LetInterruptKeyStop(true);
  RouterReturn back = WaitForRouterReturn(peer, seconds, answeredMs,
                                          verbose ? PrintVerboseLine : nullptr, nullptr,
                                          WaitStopped);
  LetInterruptKeyStop(false);
  DisarmFleetStops();
  if (g_waitStoppedBy != 0) {
    back.outcome = ReturnOutcome::kNotBack;
    back.reason = std::string("the wait for its return was stopped by ") +
                  StopName(g_waitStoppedBy) + "; the answer had been sent.";
    *ending = Ending{StoppedStatus(g_waitStoppedBy), "the wait for its return was stopped"};
  } else {
    *ending = EndingFor(back.outcome);
  }
  if (back.outcome != ReturnOutcome::kBack) {
    PrintErrorLine("The reboot was not confirmed.");
    PrintErrorLine("Reason: " + back.reason);
  }
  return back;
}

// The usage screen and an initialisation failure end here: the message, an
// empty line, and a key press. Nobody presses a key for a screen that was
// never shown (all output redirected): that run ends at once, its message
// (a failure's on standard error) and nothing about a key.
void ClosingWithKey(const std::string& errorText) {
  if (ConsoleShowsText()) {
    PrintLine(errorText);
    PrintLine("");
    PrintLine(kPressAnyKey);
    WaitKey();
  } else if (!errorText.empty()) {
    PrintErrorLine(errorText);
  }
  SshUninitialize();
}

// Help, the version and the usage are text a reader pages or a script
// takes (`--help | less`, `v=$(swKicker --version)`): with standard output
// not the screen they go there as plain lines, even when standard error is
// a terminal. Only standard output on a terminal keeps the screen.
void TextToStandardOutput() {
  if (Console().output != 1) Console().output = -1;
}

}  // namespace

int RunProgramFlow() {
  // Help and version need no SSH library and wait for nothing.
  switch (AskedForInfo()) {
    case InfoRequest::kHelp:
      WipeCommandLine();
      TextToStandardOutput();
      ShowUsage();
      return kExitDone;
    case InfoRequest::kVersion:
      WipeCommandLine();
      TextToStandardOutput();
      PrintLine(VersionLine());
      return kExitDone;
    case InfoRequest::kNone:
      break;
  }
  if (SshInitializeA("", nullptr) == 0) {
    LogUnwatchedRun({.outcome = "failed",
                     .reason = "the SSH library could not start", .hasTarget = false});
    ClosingWithKey(kInitFailed);
    return kExitFailed;
  }

  if (CommandLineIsEmpty()) {
    LogUnwatchedRun({.outcome = "no-options", .reason = "nothing to do", .hasTarget = false});
    TextToStandardOutput();
    ShowUsage();
    ClosingWithKey("");
    return kExitDone;
  }

  // A first parameter /list: starts the fleet run; any other keeps the
  // single command exactly as it was.
  if (IsFleetInvocation(CommandParam(1))) {
    std::vector<std::u16string> params;
    for (int n = 1;; ++n) {
      std::u16string param = CommandParam(n);
      if (param.empty()) break;
      params.push_back(std::move(param));
    }
    WipeCommandLine();
    FleetOptions options;
    std::string error;
    const int status =
        ReadFleetOptions(params, &options, &error) ? RunFleet(options) : RefuseFleetRun(error);
    SshUninitialize();
    return status;
  }

  Unrepresented unrepresented;
  RebootRequest request = ReadRequest(&unrepresented);
  // Nothing reads the command line again.
  WipeCommandLine();
  const bool verbose = request.verbose == "y";
  // A character the encoding lacks would reach the router as "?" (Windows'
  // own narrowing made a look-alike of it): the value is not the one typed.
  for (const ProgramOption& option : ProgramOptions()) {
    if (unrepresented.position == 0 || option.position != unrepresented.position) continue;
    return RefuseOption(&request, std::string(option.prefix),
                        UnrepresentedReason(unrepresented.character, option.secret) + ".",
                        "a character the encoding cannot represent");
  }
  // An option in another's place would be sent as that one's value: the
  // password as the user name. Its prefix is named, never its value.
  const std::string* values[] = {&request.user, &request.password, &request.port,
                                 &request.verbose, &request.address};
  for (const ProgramOption& option : ProgramOptions()) {
    if (option.position < 1 || option.position > 5) continue;
    const ProgramOption* held = FindOptionAnyCase(*values[option.position - 1]);
    // Its own prefix in another case is a value, as it always was.
    if (held == nullptr || held == &option) continue;
    return RefuseOption(&request, std::string(option.prefix),
                        "its value begins with " + std::string(held->prefix) +
                            ", another option's prefix; the order is "
                            "/user: /pw: /port: /v: /ip:.",
                        "an option out of its place");
  }
  // A wait that cannot be meant is refused before anything reaches the
  // router; so is a preflight, which must not turn into a reboot here, where
  // parameters after the fifth are otherwise ignored.
  int32_t waitSeconds = 0;
  if (request.hasWait && !ParseWaitSeconds(request.wait, &waitSeconds)) {
    return RefuseOption(&request, "/wait:",
                        "/wait: takes a whole number of seconds from 1 to " +
                            std::to_string(kMaxWaitSeconds) + ".",
                        "invalid /wait: option");
  }
  if (request.asksCheck) {
    return RefuseOption(&request, "/check:",
                        "the preflight is an option of the fleet run; nothing was contacted. "
                        "Check one router with: echo \"/user:... /pw:... /port:... /ip:...\" | "
                        "swKicker /list:- /check:y",
                        "/check: is a fleet option");
  }
  if (request.password == kPasswordAsked) {
    std::string reason;
    bool interrupted = false;
    if (!AskPassword(request, &request.password, &reason, &interrupted)) {
      const int status = RefuseOption(&request, "/pw:-", reason, "no password given to /pw:-");
      return interrupted ? StoppedStatus(SIGINT) : status;
    }
  }
  if (verbose) {
    PrintLine(kBanner);
    PrintLine("");
  }

  const RebootResult talk = RebootOnConsole(request.user, &request.password, request.port,
                                            request.verbose, request.address);
  const SshFailure outcome = talk.failure;
  Wipe(&request.password);
  // As ssh says "Failed to add the host to the list of known hosts": in
  // both modes, since the next run will meet the router as unknown again.
  if (!talk.route.unrecorded.empty()) PrintErrorLine("Warning: " + talk.route.unrecorded + ".");
  Ending ending = EndingFor(talk);
  // A router that shares no algorithm is told with what to add: a scheduled
  // job's admin reads that in the log line too.
  const std::string detail =
      outcome == SshFailure::kNoSharedAlgorithm ? talk.libraryText : std::string();
  RouterReturn back;
  // A router that asked nothing was answered all the same: the wait for
  // its return decides whether it rebooted.
  const bool waited = AnswerTaken(talk) && waitSeconds > 0;
  if (waited) {
    back = AwaitRouterReturn(talk.peer, waitSeconds, talk.answeredMs, verbose, &ending);
  }
  // Where the session went, as the SSH configuration made it; what was
  // given when it got nowhere.
  SshRoute route = talk.route;
  if (route.host.empty()) {
    route.host = request.address;
    route.port = PortFromText(request.port);
    route.user = request.user;
  }
  // The log line gives a failure's reason in the words the run showed, the
  // words a fleet's row and log line give it too.
  std::string logReason = detail;
  if (logReason.empty() && outcome != SshFailure::kNone && !waited) {
    logReason = talk.reason.empty() ? std::string(ending.reason) : talk.reason;
  } else if (logReason.empty() && back.outcome != ReturnOutcome::kBack && !back.reason.empty()) {
    logReason = back.reason;
    if (logReason.back() == '.') logReason.pop_back();
  }
  const std::string addedKey = route.addedFingerprint.empty()
                                   ? std::string()
                                   : route.addedKeyType + " " + route.addedFingerprint;
  LogUnwatchedRun({.address = route.host,
                   .port = route.port,
                   .user = route.user,
                   .givenName = route.host != request.address ? std::string_view(request.address)
                                                               : std::string_view(),
                   .outcome = ending.status == kExitDone ? "answered"
                              : talk.notAsked && !waited     ? "not asked"
                                                             : "failed",
                   .reason = logReason,
                   .downMs = back.downMs,
                   .backMs = back.backMs,
                   .addedKey = addedKey,
                   .addedTo = route.addedFile,
                   .keyNotRecorded = route.unrecorded,
                   .question = talk.question});

  SshUninitialize();
  // A stopped wait ends at once: whoever stopped it is not kept waiting.
  if (verbose && g_waitStoppedBy == 0) {
    PrintLine(ConsoleShowsText() ? kClosingVerbose : kClosingAtOnce);
    PauseForReader(kClosingPauseMs);
  }
  return ending.status;
}

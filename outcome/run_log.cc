/*
 * Builds one-line key=value records for the system log: RunLogLine for one router's run and
 * FleetLogLine for a fleet's close. Both append fields through AppendField, which adds the
 * separating space and hands each value to AppendValue for starring and quoting. Optional fields
 * appear only when their value says they were seen.
 */
#include "outcome/run_log.h"

#include <cstdio>

#include "base/program_options.h"
#include "session/reboot_session.h"
#include "session/router_return.h"

namespace {

// A value as key=value wants it: bare when it is plain, else in quotes with
// quotes, backslashes and control bytes escaped.
void AppendValue(std::string_view value, std::string* out) {
  // A password given in the wrong position keeps its prefix, in whatever
  // case: star what follows it.
  const std::string text = StarSecret(value);
  // An empty value is never bare, so it is written as "" and the key still has a value.
  bool plain = !text.empty();
  for (unsigned char c : text) {
    // A blank, quote, backslash, '=' or control byte forces quoting, so a reader splitting on
    // spaces and '=' gets the value whole: "admin" stays bare, "a b" becomes "a b" in quotes.
    if (c <= ' ' || c == '"' || c == '\\' || c == '=' || c == 0x7f) plain = false;
  }
  if (plain) {
    *out += text;
    return;
  }
  *out += '"';
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      *out += '\\';
      *out += static_cast<char>(c);
    } else if (c < ' ' || c == 0x7f) {
      char escaped[8];
      // "\x09" for a tab: four characters and the terminator fit in the eight bytes.
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      *out += escaped;
    } else {
      *out += static_cast<char>(c);
    }
  }
  *out += '"';
}

void AppendField(std::string_view key, std::string_view value, std::string* out) {
  // A space only between fields, never before the first.
  if (!out->empty()) *out += ' ';
  *out += key;
  *out += '=';
  AppendValue(value, out);
}

}  // namespace

std::string RunLogLine(const RunLogEntry& entry) {
  std::string line;
  // Outside a fleet run listLine is 0 and the field is left out.
  if (entry.listLine > 0) AppendField("line", std::to_string(entry.listLine), &line);
  if (entry.hasTarget) {
    AppendField("address", entry.address, &line);
    // Port 0 is logged as the default SSH port.
    const int32_t port = entry.port == 0 ? kSshDefaultPort : entry.port;
    AppendField("port", std::to_string(port), &line);
    AppendField("user", entry.user, &line);
    if (!entry.givenName.empty()) AppendField("name", entry.givenName, &line);
  }
  AppendField("outcome", entry.outcome, &line);
  if (!entry.reason.empty()) AppendField("reason", entry.reason, &line);
  // -1 means the moment was not seen, so the field is omitted.
  if (entry.downMs >= 0) AppendField("down", SecondsText(entry.downMs), &line);
  if (entry.backMs >= 0) AppendField("back", SecondsText(entry.backMs), &line);
  // The known_hosts file is named only together with a recorded key.
  if (!entry.addedKey.empty()) {
    AppendField("added_key", entry.addedKey, &line);
    AppendField("known_hosts", entry.addedTo, &line);
  }
  if (!entry.keyNotRecorded.empty()) AppendField("key_not_recorded", entry.keyNotRecorded, &line);
  if (!entry.question.empty()) AppendField("question", entry.question, &line);
  return line;
}

std::string FleetLogLine(std::string_view list, int routers, int rebooted, int failed,
                         int64_t elapsedMs, int reportRowsWritten, int notStarted,
                         std::string_view halted, bool preflight) {
  std::string line;
  AppendField("list", list, &line);
  if (preflight) AppendField("check", "y", &line);
  AppendField("routers", std::to_string(routers), &line);
  AppendField(preflight ? "ready" : "rebooted", std::to_string(rebooted), &line);
  AppendField("failed", std::to_string(failed), &line);
  // A non-empty halt reason is what marks a halted run; only then are not-started routers counted.
  if (!halted.empty()) {
    AppendField("not_started", std::to_string(notStarted), &line);
    AppendField("halted", halted, &line);
  }
  AppendField("seconds", SecondsText(elapsedMs), &line);
  // -1 stands for a whole report; any count from 0 up, 0 included, marks it incomplete.
  if (reportRowsWritten >= 0) {
    AppendField("report", "incomplete", &line);
    AppendField("report_rows", std::to_string(reportRowsWritten), &line);
  }
  return line;
}

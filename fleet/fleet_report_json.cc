// The fleet's report as JSON lines (a report named *.jsonl): one object per
// router with the CSV's fields, for jq and log shippers.
#include <cstdio>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "fleet/fleet_report.h"

namespace {

// A JSON string. Text that is not UTF-8 has its stray bytes shown as "?",
// so that every line stays valid JSON; quotes, backslashes and the other
// control characters are escaped.
void AppendJsonString(std::string_view text, std::string* out) {
  *out += '"';
  while (!text.empty()) {
    char32_t code = 0;
    const int length = DecodeUtf8(text, &code);
    if (length <= 0) {
      *out += '?';
      text.remove_prefix(1);
      continue;
    }
    if (code == '"' || code == '\\') {
      *out += '\\';
      *out += static_cast<char>(code);
    } else if (code < 0x20 || code == 0x7F || (code >= 0x80 && code < 0xA0)) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(code));
      *out += escaped;
    } else {
      out->append(text.substr(0, static_cast<size_t>(length)));
    }
    text.remove_prefix(static_cast<size_t>(length));
  }
  *out += '"';
}

void AppendKey(std::string_view key, std::string* out) {
  if (out->size() > 1) *out += ',';
  AppendJsonString(key, out);
  *out += ':';
}

void AppendText(std::string_view key, std::string_view value, std::string* out) {
  AppendKey(key, out);
  AppendJsonString(value, out);
}

void AppendRaw(std::string_view key, std::string_view value, std::string* out) {
  AppendKey(key, out);
  out->append(value);
}


bool AllDigits(std::string_view text) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

bool IsJsonLinesPath(std::string_view path) {
  constexpr std::string_view kSuffix = ".jsonl";
  if (path.size() < kSuffix.size()) return false;
  const std::string_view tail = path.substr(path.size() - kSuffix.size());
  for (size_t i = 0; i < tail.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kSuffix[i]) return false;
  }
  return true;
}

std::string ReportJsonLine(const RouterResult& result, bool waited) {
  std::string line = "{";
  AppendRaw("line", std::to_string(result.line), &line);
  AppendText("address", result.address, &line);
  // A port is a number once the session has one; a list's text that is
  // none stays text.
  if (AllDigits(result.port)) {
    AppendRaw("port", std::to_string(std::stol(result.port)), &line);
  } else {
    AppendText("port", result.port, &line);
  }
  AppendText("user", result.user, &line);
  AppendRaw("exit_status", result.answering ? "null" : std::to_string(result.status), &line);
  AppendText("outcome", OutcomeOf(result), &line);
  AppendText("reason", ShownText(result.reason), &line);
  AppendRaw("seconds", SecondsText(result.seconds), &line);
  if (waited) {
    AppendRaw("down_seconds",
              result.downSeconds >= 0 ? SecondsText(result.downSeconds) : "null", &line);
    AppendRaw("back_seconds",
              result.backSeconds >= 0 ? SecondsText(result.backSeconds) : "null", &line);
  }
  AppendText("name_as_given", result.givenName, &line);
  AppendText("added_host_key", result.addedKey, &line);
  AppendText("added_to", result.addedTo, &line);
  AppendText("question", ShownText(result.question), &line);
  return line + "}\n";
}

std::string ReportClosingJsonLine(const RunEnding& ending) {
  std::string line = "{";
  AppendText("line", "end", &line);
  AppendRaw("exit_status", std::to_string(ending.status), &line);
  AppendText("outcome", ending.stopped ? "run stopped" : "run finished", &line);
  AppendText("reason", ending.summary, &line);
  AppendRaw("seconds", SecondsText(ending.seconds), &line);
  return line + "}\n";
}

#include "fleet/fleet_retry.h"

#include <ctime>
#include <map>

#include "base/clock.h"
#include "base/wipe.h"

namespace {

// Text for a comment line: control characters as '?'.
std::string Printable(std::string_view text) {
  std::string shown(text);
  for (char& c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) c = '?';
  }
  return shown;
}

}  // namespace

std::string LocalTimeText() {
  const std::tm local = LocalTimeOf(std::time(nullptr));
  char text[32];
  if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0) return "?";
  return text;
}

namespace {

// A router's list line as written there.
template <typename Put>
void PutLine(const FleetRouter& router, Put&& put) {
  put(std::string_view(router.text));
  // A line that ended in CR CR keeps its last CR: the reader takes one CR
  // before the LF as part of the line end.
  put(!router.text.empty() && router.text.back() == '\r' ? "\r\n" : "\n");
}

}  // namespace

bool RetryUnderWay(std::string_view head) {
  // The comments come first; the first list line ends the look.
  while (!head.empty() && head[0] == '#') {
    const size_t end = head.find('\n');
    std::string_view line = head.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line == kRetryUnderWay) return true;
    if (end == std::string_view::npos) break;
    head.remove_prefix(end + 1);
  }
  return false;
}

bool BelongsInRetry(const RouterResult& result) {
  const std::string_view outcome = OutcomeOf(result);
  return (outcome == "failed" || outcome == "not started") && result.sameAsLine == 0;
}

namespace {

using RowsByLine = std::map<int, const RouterResult*>;

// What the list does with one router's line: lists it under its comment, or
// leaves it out, with a comment that says why or silently.
struct LineEntry {
  bool listed = false;
  std::string comment;  // a whole line, LF ended; may be empty when left out
};

bool Answered(const RetryProgress* progress, int line) {
  return progress != nullptr && progress->answeredLines.count(line) != 0;
}

LineEntry EntryOf(const FleetRouter& router, const RowsByLine& byLine,
                  const RetryProgress* progress) {
  const std::string line = "# line " + std::to_string(router.line);
  const auto at = byLine.find(router.line);
  // A line sent the answer never comes back: the router may be rebooting.
  if (Answered(progress, router.line)) {
    if (at == byLine.end() || OutcomeOf(*at->second) != "failed") return {};
    return {false, line + " is left out: it was sent the answer (" +
                       Printable(at->second->reason) + ")\n"};
  }
  const bool underWay = progress != nullptr && progress->underWay;
  if (progress != nullptr) {
    const auto same = progress->sameAs.find(router.line);
    if (same != progress->sameAs.end() && Answered(progress, same->second)) {
      return {false, line + " is left out: it reached the same router as line " +
                         std::to_string(same->second) + "\n"};
    }
  }
  if (at == byLine.end()) {
    // No row yet: under way, not sent the answer yet; at the end, rebooted.
    if (!underWay) return {};
    return {true, line + ": not sent the answer yet\n"};
  }
  const RouterResult& result = *at->second;
  if (result.notAsked) {
    return {false, line + " is left out: the router asked nothing and was sent the answer "
                          "anyway, so it may be rebooting\n"};
  }
  // A line that met another line's router is left out when that line
  // rebooted it or took the answer: a rerun would reboot it twice. When
  // that line got nowhere either, both stay, for the rerun to try.
  if (result.sameAsLine != 0 && OutcomeOf(result) == "failed") {
    const auto owner = byLine.find(result.sameAsLine);
    if (Answered(progress, result.sameAsLine) || (owner == byLine.end() && !underWay) ||
        (owner != byLine.end() && !BelongsInRetry(*owner->second))) {
      return {false, line + " is left out: it reached the same router as line " +
                         std::to_string(result.sameAsLine) + "\n"};
    }
  } else if (!BelongsInRetry(result)) {
    return {};
  }
  return {true, line + ": status " + std::to_string(result.status) + ", " +
                    Printable(result.reason) + "\n"};
}

}  // namespace

std::string RetryListText(std::string_view listName, std::string_view when,
                          const std::vector<FleetRouter>& routers,
                          const std::vector<RouterResult>& results, const RetryProgress* progress) {
  RowsByLine byLine;
  for (const RouterResult& result : results) {
    if (OutcomeOf(result) != "rebooted") byLine[result.line] = &result;
  }
  // Written twice over the same pieces: first only counted, then into a
  // string reserved to the whole, so no growth leaves a password behind.
  const auto build = [&](auto&& put) {
    put("# Retry list of " + Printable(listName) + ", written " + std::string(when) +
        ": the routers that failed or were not started, their lines as written there.\n");
    if (progress != nullptr && progress->underWay) put(std::string(kRetryUnderWay) + "\n");
    int lastGroup = -1;
    for (const FleetRouter& router : routers) {
      const LineEntry entry = EntryOf(router, byLine, progress);
      if (!entry.listed) {
        put(entry.comment);
        continue;
      }
      if (lastGroup >= 0 && router.group != lastGroup) put("---\n");
      lastGroup = router.group;
      put(entry.comment);
      PutLine(router, put);
    }
    if (lastGroup < 0) {
      put("# Nothing is left to retry: every router rebooted or took the answer.\n"
          "# As a list this file holds no router, and a run of it is refused.\n");
    }
  };
  size_t size = 0;
  build([&size](std::string_view piece) { size += piece.size(); });
  std::string text;
  text.reserve(size);
  build([&text](std::string_view piece) { text.append(piece); });
  return text;
}

bool SaveFleetRetry(const std::string& path, std::string_view listName,
                    const std::vector<FleetRouter>& routers,
                    const std::vector<RouterResult>& results, const RetryProgress* progress,
                    std::string* error) {
  std::string text = RetryListText(listName, LocalTimeText(), routers, results, progress);
  const bool written = WriteFleetRetry(path, text, error);
  Wipe(&text);
  return written;
}

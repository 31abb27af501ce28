// For the tests only: the reader's verdict on a server's host key, printed
// so that a test can set it beside OpenSSH's on generated known_hosts files.
//
//   known_hosts_dump HOST PORT KEY.pub FILE [FILE...]
//
// FILEs count together in the order given (the user's file first, then the
// global one). Prints
//   verdict known|unknown|changed|other-type|revoked|cert-authority|unreadable
//   where FILE LINE           (the deciding file and line; 0 for a whole file)
//   reason TEXT               (for a refused key)
//   names FILE LINE...        (per file: the lines that name HOST:PORT)
// A line names the host when the reader, shown that line's own key, finds
// the host listed there; a line whose key cannot be read is left out.
// Exit 2 for wrong use or a KEY.pub that cannot be read.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ssh_files/known_hosts.h"

namespace {

const char* StatusWord(HostKeyStatus status) {
  switch (status) {
    case HostKeyStatus::kKnown: return "known";
    case HostKeyStatus::kUnknown: return "unknown";
    case HostKeyStatus::kChanged: return "changed";
    case HostKeyStatus::kOtherType: return "other-type";
    case HostKeyStatus::kRevoked: return "revoked";
    case HostKeyStatus::kCertAuthority: return "cert-authority";
    case HostKeyStatus::kUnreadable: return "unreadable";
  }
  return "?";
}

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    size_t end = i;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r') ++end;
    if (end > i) fields.push_back(line.substr(i, end - i));
    i = end;
  }
  return fields;
}

// The lines of file that name host:port: each line alone (the others made
// blank, so numbers stay) checked against its own key.
std::string NamingLines(const KnownHostsText& file, const std::string& host, int port) {
  std::vector<std::string_view> lines;
  std::string_view text = file.text;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::vector<std::string_view> fields = Fields(lines[i]);
    if (fields.empty() || fields[0][0] == '#') continue;
    const size_t keyAt = fields[0][0] == '@' ? 2 : 1;
    if (fields.size() < keyAt + 2) continue;
    KnownHostsText alone{file.path, true, std::string(i, '\n') + std::string(lines[i]) + "\n"};
    const HostKeyVerdict verdict = CheckHostKey({alone}, host, port, std::string(fields[keyAt]),
                                                std::string(fields[keyAt + 1]));
    if (verdict.status != HostKeyStatus::kUnknown && verdict.status != HostKeyStatus::kUnreadable) {
      out += " " + std::to_string(i + 1);
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: known_hosts_dump HOST PORT KEY.pub FILE [FILE...]\n");
    return 2;
  }
  const std::string host = argv[1];
  const int port = std::atoi(argv[2]);
  const std::vector<KnownHostsText> keyFile = ReadKnownHostsFiles({argv[3]});
  const std::vector<std::string_view> key = Fields(keyFile[0].text);
  if (!keyFile[0].readable || key.size() < 2) {
    std::fprintf(stderr, "cannot read the key %s\n", argv[3]);
    return 2;
  }
  std::vector<std::string> paths(argv + 4, argv + argc);
  const std::vector<KnownHostsText> files = ReadKnownHostsFiles(paths);
  const HostKeyVerdict verdict =
      CheckHostKey(files, host, port, std::string(key[0]), std::string(key[1]));
  std::string out = std::string("verdict ") + StatusWord(verdict.status) + "\n";
  out += "where " + verdict.file + " " + std::to_string(verdict.line) + "\n";
  out += "reason " + HostKeyReason(verdict) + "\n";
  for (const KnownHostsText& file : files) {
    out += "names " + file.path + NamingLines(file, host, port) + "\n";
  }
  std::fputs(out.c_str(), stdout);
  return 0;
}

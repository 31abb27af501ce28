#ifndef SSH_FILES_SSH_WORDS_H_
#define SSH_FILES_SSH_WORDS_H_

// How ssh cuts a configuration line into words, and expands the % tokens
// and ${VARIABLES} in the values that take them. Pure.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// A line's keyword, as ssh takes it: up to a blank or one "=", in lower
/// case; *rest is what follows, blanks and that "=" skipped. Empty for a
/// blank line or a comment.
std::string LineKeyword(std::string_view line, std::string_view* rest);

/// The arguments after the keyword, as ssh splits them: at blanks, except
/// inside single or double quotes (which may start anywhere in a word and
/// are removed), with \' \" \\ and, outside quotes, "\ " taken literally;
/// a word starting with '#' ends the line. False for a quote left open.
bool SplitArguments(std::string_view rest, std::vector<std::string>* args);

/// The next word of a Match line, as ssh reads it there: at blanks or one
/// "=", a double-quoted word whole. False at the end; *unclosed is set for
/// a quote left open.
bool NextMatchWord(std::string_view* rest, std::string* word, bool* unclosed);

/// What ssh's % tokens stand for, for one router.
struct TokenValues {
  std::string connectionHash;  // %C: SHA-1 of %l%h%p%r, in hex
  std::string shortMachine;    // %L: this machine's name up to its first dot
  std::string home;            // %d
  std::string host;            // %h: the HostName, else the name as given
  std::string userId;          // %i; empty where the system has none
  std::string keyAlias;        // %k: HostKeyAlias, else the name as given
  std::string machine;         // %l: this machine's name
  std::string originalHost;    // %n: the name as given
  std::string port;            // %p
  std::string remoteUser;      // %r
  std::string localUser;       // %u
};

/// text with %% and the tokens named in letters ("CLdhiklnpru") expanded,
/// and ${NAME} from the environment when dollars; false with *error set for
/// any other token, a variable that is not set, or a token with no value
/// here, as ssh refuses them.
bool ExpandTokens(const std::string& text, const TokenValues& values, const char* letters,
                  bool dollars, std::string* out, std::string* error);

/// The tokens ssh expands in UserKnownHostsFile, IdentityFile,
/// CertificateFile and Match exec.
extern const char* const kClientTokens;

/// A time as ssh writes it (in lower case): numbers, each with an optional
/// unit (s, m, h, d, w), as 90, 1h30m, 2w; "none" is 0. False for another
/// form.
bool ParseSshTime(const std::string& value, int64_t* seconds);

/// %l%h%p%r hashed as %C.
std::string ConnectionHash(const std::string& machine, const std::string& host,
                           const std::string& port, const std::string& user);

#endif  // SSH_FILES_SSH_WORDS_H_

#ifndef SSH_FILES_SSH_ALGORITHM_NAMES_H_
#define SSH_FILES_SSH_ALGORITHM_NAMES_H_

// The algorithm names OpenSSH's client (9.2) knows, by which it refuses a
// configuration line that names another.

#include <string>

enum class AlgorithmList { kCiphers, kMacs, kKex, kKeyTypes };

/// Whether ssh takes value (an algorithm option's value, with its +, -, ^
/// form) for list; *bad then names the first name it does not know. A "-"
/// list removes patterns and is not checked, as ssh does not check it.
bool AlgorithmValueValid(AlgorithmList list, const std::string& value, std::string* bad);

#endif  // SSH_FILES_SSH_ALGORITHM_NAMES_H_

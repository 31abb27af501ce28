#ifndef FLEET_FLEET_FILE_H_
#define FLEET_FLEET_FILE_H_

#include <string>

// What the fleet run asks of the platform about its files before it opens
// them (fleet_file_posix.cc, fleet_file_win32.cc).

/// Whether two paths name one file that exists (or are the same text): a
/// report or retry list written there would overwrite the other.
bool SameFile(const std::string& a, const std::string& b);

#endif  // FLEET_FLEET_FILE_H_

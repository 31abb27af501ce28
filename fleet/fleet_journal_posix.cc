// The journal's files on POSIX: reading what an earlier run left, and
// moving it aside.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "fleet/fleet_journal.h"

bool ReadFleetFilePart(const std::string& path, bool fromEnd, size_t max, std::string* text) {
  text->clear();
  // A symbolic link is never read through: the report refuses one and the
  // retry list replaces one.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat status = {};
  bool read = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  if (read && fromEnd && static_cast<size_t>(status.st_size) > max) {
    read = lseek(fd, status.st_size - static_cast<off_t>(max), SEEK_SET) >= 0;
  }
  if (read) {
    text->resize(max);
    size_t got = 0;
    while (got < max) {
      const ssize_t n = ::read(fd, text->data() + got, max - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        read = n == 0;
        break;
      }
      got += static_cast<size_t>(n);
    }
    text->resize(got);
  }
  close(fd);
  return read;
}

bool MoveFleetFileAside(const std::string& path, std::string* moved, std::string* error) {
  for (int attempt = 1; attempt <= kAsideNames; ++attempt) {
    *moved = AsideName(path, attempt);
    // A link never replaces a file that is there; the old name then goes.
    if (link(path.c_str(), moved->c_str()) == 0) {
      if (unlink(path.c_str()) != 0) {
        *error = path + ": " + std::strerror(errno);
        unlink(moved->c_str());
        return false;
      }
    } else if (errno == EEXIST) {
      continue;
    } else {
      // A file system without links: the name is checked, then taken.
      struct stat status = {};
      if (lstat(moved->c_str(), &status) == 0) continue;
      if (rename(path.c_str(), moved->c_str()) != 0) {
        *error = path + ": " + std::strerror(errno);
        return false;
      }
    }
    const size_t slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      fsync(dir);
      close(dir);
    }
    return true;
  }
  *error = path + ": every name beside it up to " + AsideName("", kAsideNames) + " is taken";
  return false;
}

/*
 * Reads one small SSH file whole into memory, or checks that it could be read. The path is opened
 * read-only, without blocking on POSIX, and fstat on the open handle must report a regular file.
 * Bytes then come in 64 KiB chunks until end of file, or until they would pass maxBytes. Platform
 * helpers give POSIX and Windows the same names, so ReadWhole and CheckSmallFile are written once.
 * ReadSmallFileShared differs from ReadSmallFile only in holding the appenders' shared lock while
 * reading.
 */
#include "ssh_files/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <io.h>
#else
#include <sys/file.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdint>
#include <vector>

namespace {

#if defined(_WIN32)
int OpenNonBlocking(const std::string& path) {
  return _open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}
int ReadSome(int fd, char* buffer, size_t size) {
  return _read(fd, buffer, static_cast<unsigned>(size));
}
void CloseFile(int fd) { _close(fd); }
// Takes (or with lock false gives back) the appenders' lock, shared.
bool ShareAppendLock(int fd, bool lock) {
  const HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (file == INVALID_HANDLE_VALUE) return false;
  // Flags 0 ask LockFileEx for a shared lock that waits; the single byte locked lies at offset
  // kAppendLockOffsetHigh × 2^32, that is 2^62.
  OVERLAPPED at = {};
  at.OffsetHigh = kAppendLockOffsetHigh;
  return lock ? LockFileEx(file, 0, 0, 1, 0, &at) != 0 : UnlockFileEx(file, 0, 1, 0, &at) != 0;
}
// The size of a regular file; -1 for anything else.
int64_t RegularSize(int fd) {
  struct _stat64 info;
  if (_fstat64(fd, &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) return -1;
  return static_cast<int64_t>(info.st_size);
}
#else
int OpenNonBlocking(const std::string& path) {
  return open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}
int ReadSome(int fd, char* buffer, size_t size) {
  return static_cast<int>(read(fd, buffer, size));
}
void CloseFile(int fd) { close(fd); }
// Takes (or with lock false gives back) the appenders' lock, shared.
bool ShareAppendLock(int fd, bool lock) {
  int done;
  do {
    // LOCK_SH waits while an appender holds the lock exclusive; a signal interrupting the wait
    // fails flock with EINTR, and the call is retried.
    done = flock(fd, lock ? LOCK_SH : LOCK_UN);
  } while (done != 0 && errno == EINTR);
  return done == 0;
}
// The size of a regular file; -1 for anything else.
int64_t RegularSize(int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  return static_cast<int64_t>(info.st_size);
}
#endif

// ReadSmallFile's work, with the appenders' lock held shared while reading
// when shared is true.
SmallFileStatus ReadWhole(const std::string& path, size_t maxBytes, bool shared,
                           std::string* text) {
  text->clear();
  const int fd = OpenNonBlocking(path);
  if (fd < 0) {
    // errno is read straight after the failed open: no such file, or a non-folder on the way,
    // counts as missing; anything else, such as no permission, counts as unreadable.
    return errno == ENOENT || errno == ENOTDIR ? SmallFileStatus::kMissing
                                               : SmallFileStatus::kUnreadable;
  }
  SmallFileStatus status = SmallFileStatus::kUnreadable;
  // Short-circuit: no lock is tried on a FIFO or device, and a lock that cannot be had leaves
  // locked false and the file read unlocked.
  const bool locked = shared && RegularSize(fd) >= 0 && ShareAppendLock(fd, true);
  // Taken again after the lock, so the size seen is the file as the last appender left it.
  const int64_t size = RegularSize(fd);
  if (size >= 0) {
    // One allocation for the file as it is now; it may still grow.
    if (static_cast<uint64_t>(size) <= maxBytes) text->reserve(static_cast<size_t>(size));
    std::vector<char> room(64 * 1024);
    char* chunk = room.data();
    for (;;) {
      const int got = ReadSome(fd, chunk, room.size());
      if (got < 0) break;
      if (got == 0) {
        status = SmallFileStatus::kRead;
        break;
      }
      // A file of exactly maxBytes still reads: its bytes fill the text to the cap, then a read of
      // 0 gives kRead; one byte more breaks here with kUnreadable.
      if (text->size() + static_cast<size_t>(got) > maxBytes) break;
      text->append(chunk, static_cast<size_t>(got));
    }
  }
  if (locked) ShareAppendLock(fd, false);
  CloseFile(fd);
  // On any failure the caller gets an empty text, never part of a file.
  if (status != SmallFileStatus::kRead) text->clear();
  return status;
}

}  // namespace

SmallFileStatus ReadSmallFile(const std::string& path, size_t maxBytes, std::string* text) {
  return ReadWhole(path, maxBytes, false, text);
}

SmallFileStatus ReadSmallFileShared(const std::string& path, size_t maxBytes,
                                    std::string* text) {
  return ReadWhole(path, maxBytes, true, text);
}

SmallFileStatus CheckSmallFile(const std::string& path, size_t maxBytes) {
  const int fd = OpenNonBlocking(path);
  if (fd < 0) {
    return errno == ENOENT || errno == ENOTDIR ? SmallFileStatus::kMissing
                                               : SmallFileStatus::kUnreadable;
  }
  const int64_t size = RegularSize(fd);
  CloseFile(fd);
  // Only the size is compared; no byte is read and no lock is taken.
  return size >= 0 && static_cast<uint64_t>(size) <= maxBytes ? SmallFileStatus::kRead
                                                              : SmallFileStatus::kUnreadable;
}

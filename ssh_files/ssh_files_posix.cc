// Where the user's SSH files are on POSIX systems (~/.ssh and /etc/ssh),
// the agent's socket, and the file operations that differ there.

#include "ssh_files/ssh_files.h"

#include <errno.h>
#include <fcntl.h>
#include <glob.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

extern char** environ;

#include "base/clock.h"

namespace {

// This process's passwd entry, its texts kept in *room. getpwuid's own
// copy would be shared with every other thread's sessions.
const passwd* OwnPasswdEntry(passwd* entry, std::vector<char>* room) {
  const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  room->resize(suggested > 0 ? static_cast<size_t>(suggested) : 4096);
  for (;;) {
    passwd* found = nullptr;
    const int error = getpwuid_r(getuid(), entry, room->data(), room->size(), &found);
    if (error != ERANGE || room->size() >= (1u << 20)) return error == 0 ? found : nullptr;
    room->resize(room->size() * 2);
  }
}

// Two sessions on different threads may record new routers in the same
// file at once. flock keeps them apart on a local disk, but on NFS the
// system makes it a lock of the whole process, which lets both threads in:
// they take turns here as well.
std::mutex g_appendLock;

}  // namespace

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return home;
  passwd entry;
  std::vector<char> room;
  const passwd* found = OwnPasswdEntry(&entry, &room);
  if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') return "";
  return found->pw_dir;
}

std::string UserSshFolder() {
  const std::string home = HomeFolder();
  return home.empty() ? std::string() : home + "/.ssh";
}

std::string GlobalKnownHostsPath() { return "/etc/ssh/ssh_known_hosts"; }

std::string SystemSshFolder() { return "/etc/ssh"; }

std::string LocalUserName() {
  passwd entry;
  std::vector<char> room;
  const passwd* found = OwnPasswdEntry(&entry, &room);
  return found != nullptr && found->pw_name != nullptr ? found->pw_name : "";
}

std::vector<KnownHostsText> ReadMatchingFiles(const std::string& pattern) {
  glob_t found = {};
  std::vector<std::string> paths;
  // A pattern that matches nothing is no file.
  if (glob(pattern.c_str(), 0, nullptr, &found) == 0) {
    for (size_t i = 0; i < found.gl_pathc; ++i) paths.emplace_back(found.gl_pathv[i]);
  }
  globfree(&found);
  return ReadKnownHostsFiles(paths);
}

bool RandomBytes(uint8_t* bytes, size_t size) {
  const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < size) {
    const ssize_t got = read(fd, bytes + done, size - done);
    if (got <= 0 && errno != EINTR) break;
    if (got > 0) done += static_cast<size_t>(got);
  }
  close(fd);
  return done == size;
}

bool AppendUnderLock(const std::string& path,
                     std::string (*entryFor)(const std::string& text, void* context),
                     void* context, std::string* error) {
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    // As ssh does: the user's SSH folder is made for the user only.
    mkdir(path.substr(0, slash).c_str(), 0700);
  }
  const int fd = open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = path + " cannot be opened for writing (" + std::strerror(errno) + ")";
    return false;
  }
  std::lock_guard<std::mutex> turn(g_appendLock);
  bool ok = false;
  int locked;
  do {
    locked = flock(fd, LOCK_EX);
  } while (locked != 0 && errno == EINTR);
  struct stat info = {};
  if (locked != 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    *error = path + " cannot be locked";
  } else {
    std::string text;
    char chunk[4096];
    ssize_t got;
    off_t at = 0;
    while ((got = pread(fd, chunk, sizeof chunk, at)) > 0) {
      text.append(chunk, static_cast<size_t>(got));
      at += got;
    }
    const std::string entry = got < 0 ? std::string() : entryFor(text, context);
    if (got < 0) {
      *error = path + " cannot be read";
    } else if (entry.empty()) {
      ok = true;
    } else {
      const ssize_t written = write(fd, entry.data(), entry.size());
      ok = written == static_cast<ssize_t>(entry.size());
      if (!ok) {
        // A full disk takes part of the line: the torn line would make the
        // whole file unreadable, so the file is cut back to its old end.
        *error = path + " cannot be written (" +
                 std::strerror(written < 0 ? errno : ENOSPC) + ")";
        if (written > 0 && ftruncate(fd, at) != 0) *error += "; a part of the line is left in it";
      }
    }
  }
  close(fd);  // releases the lock
  return ok;
}

bool AgentNamed() {
  const char* socket = std::getenv("SSH_AUTH_SOCK");
  return socket != nullptr && socket[0] != '\0';
}

const char* NullPath() { return "/dev/null"; }

char PathSeparator() { return '/'; }

namespace {

// Waits until fd is ready for events or deadlineMs has passed.
bool WaitFor(int fd, short events, int64_t deadlineMs) {
  for (;;) {
    const int64_t left = deadlineMs - MonotonicMs();
    if (left <= 0) return false;
    pollfd entry = {fd, events, 0};
    const int ready = poll(&entry, 1, static_cast<int>(left));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

}  // namespace

bool AgentAnswers(int timeoutMs) {
  const char* path = std::getenv("SSH_AUTH_SOCK");
  if (path == nullptr || path[0] == '\0') return false;
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  if (std::strlen(path) >= sizeof address.sun_path) return false;
  std::strcpy(address.sun_path, path);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int64_t deadline = MonotonicMs() + timeoutMs;
  bool answered = false;
  // The agent protocol's request for the identities: a 4-byte length, then
  // message 11.
  const unsigned char request[] = {0, 0, 0, 1, 11};
  if ((connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
       (errno == EINPROGRESS && WaitFor(fd, POLLOUT, deadline))) &&
      send(fd, request, sizeof request, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof request)) {
    // Any reply at all within the time shows an agent that answers.
    unsigned char reply[5];
    answered = WaitFor(fd, POLLIN, deadline) && recv(fd, reply, sizeof reply, 0) > 0;
  }
  close(fd);
  return answered;
}

namespace {

// getpwent walks one list shared by the whole process.
std::mutex g_passwdWalk;

// Debian's rule for a group-writable file: its group has exactly one
// member, the file's owner, counting primary and supplementary members.
bool GroupIsOwnerAlone(const struct stat& info, uid_t owner) {
  group entry;
  group* found = nullptr;
  std::vector<char> room(1 << 16);
  if (getgrgid_r(info.st_gid, &entry, room.data(), room.size(), &found) != 0 || found == nullptr) {
    return false;
  }
  int members = 0;
  std::string ownerName;
  {
    std::lock_guard<std::mutex> walk(g_passwdWalk);
    setpwent();
    bool other = false;
    while (passwd* each = getpwent()) {
      if (each->pw_uid == owner) ownerName = each->pw_name;
      if (each->pw_gid != found->gr_gid) continue;
      ++members;
      if (each->pw_uid != owner) other = true;
    }
    endpwent();
    if (other) return false;
  }
  if (ownerName.empty()) return false;
  if (found->gr_mem != nullptr && found->gr_mem[0] != nullptr) {
    ++members;
    if (ownerName != found->gr_mem[0] || found->gr_mem[1] != nullptr) return false;
  }
  return members > 0;
}

}  // namespace

bool ConfigFileTrusted(const std::string& path) {
  struct stat info = {};
  if (stat(path.c_str(), &info) != 0) return errno == ENOENT || errno == ENOTDIR;
  const uid_t self = getuid();
  if (info.st_uid != 0 && info.st_uid != self) return false;
  if ((info.st_mode & S_IWOTH) != 0) return false;
  return (info.st_mode & S_IWGRP) == 0 || GroupIsOwnerAlone(info, self);
}

int RunShellCommand(const std::string& command, std::string* error) {
  const char* shell = std::getenv("SHELL");
  if (shell == nullptr || shell[0] == '\0') shell = "/bin/sh";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // The command starts with no signal blocked or ignored, whatever this
  // thread's mask and the run's handlers are.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int number : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&defaults, number);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const char* const argv[] = {shell, "-c", command.c_str(), nullptr};
  pid_t child = -1;
  const int spawned = posix_spawn(&child, shell, &actions, &attributes,
                                  const_cast<char* const*>(argv), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    *error = std::string("the shell ") + shell + " cannot be run: " + std::strerror(spawned);
    return -1;
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      *error = "the command's end cannot be awaited";
      return -1;
    }
  }
  if (!WIFEXITED(status)) {
    *error = "the command ended by a signal";
    return -1;
  }
  return WEXITSTATUS(status);
}

std::string MachineName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

std::string UserIdText() { return std::to_string(getuid()); }

// The stop and continue signals on the POSIX terminal: held back while the
// program works, let in only while the terminal waits, and dealt with
// there: the terminal given back before a stop, taken again after.

#include "console/terminal_posix_stops.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "base/clock.h"

namespace posix_terminal {

namespace {

// Stop signals first; all four are held back outside the terminal's waits.
constexpr int kJobSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT};
constexpr int kJobSignalCount = sizeof kJobSignals / sizeof(int);

// Stop and continue: each handler writes its signal number into the pipe,
// and the waits below deal with it. The signals are let in only while the
// terminal waits, so no library call of the program's (libssh treats an
// interrupted poll as a broken session) is ever interrupted by them.
bool g_catchingStops = false;
int g_wakePipe[2] = {-1, -1};
sigset_t g_maskBefore;
sigset_t g_waitMask;
struct sigaction g_previousJob[kJobSignalCount];
bool g_replacedJob[kJobSignalCount] = {};

void OnJobSignal(int number) {
  const int savedErrno = errno;
  const unsigned char byte = static_cast<unsigned char>(number);
  (void)!write(g_wakePipe[1], &byte, 1);
  errno = savedErrno;
}

// After a continue: the modes again, and the screen looked at afresh at the
// next output, since the shell has written on it meanwhile.
void Resume() {
  sigset_t cont;
  sigemptyset(&cont);
  sigaddset(&cont, SIGCONT);
  const struct timespec now = {0, 0};
  while (sigtimedwait(&cont, nullptr, &now) > 0) {
  }
  TakeBackAfterContinue();
}


// Deals with the stop and continue signals the pipe has recorded.
void TakeJobSignals() {
  int stop = 0;
  bool continued = false;
  unsigned char bytes[16];
  ssize_t got;
  while ((got = read(g_wakePipe[0], bytes, sizeof bytes)) > 0) {
    for (ssize_t i = 0; i < got; ++i) {
      if (bytes[i] == SIGCONT) {
        continued = true;
      } else if (stop == 0) {
        stop = bytes[i];
      }
    }
  }
  if (stop != 0) {
    StopProgram(stop);
  } else if (continued) {
    Resume();
  }
}

}  // namespace

bool CatchingStops() { return g_catchingStops; }

Readiness WaitFor(int fd, int timeoutMs, bool letSignalsIn) {
  letSignalsIn = letSignalsIn && g_catchingStops;
  const long long deadline = MonotonicMs() + timeoutMs;
  for (;;) {
    const long long left =
        timeoutMs < 0 ? -1 : std::max(deadline - MonotonicMs(), 0LL);
    struct pollfd polls[2] = {{fd, POLLIN, 0},
                              {letSignalsIn ? g_wakePipe[0] : -1, POLLIN, 0}};
    int ready;
    if (letSignalsIn) {
      struct timespec wait = {static_cast<time_t>(left / 1000),
                              static_cast<long>(left % 1000) * 1000000L};
      ready = ppoll(polls, 2, left < 0 ? nullptr : &wait, &g_waitMask);
    } else {
      ready = poll(polls, 1, static_cast<int>(left));
    }
    if (ready < 0) {
      if (errno != EINTR) return Readiness::kGone;
      if (letSignalsIn) TakeJobSignals();
      continue;
    }
    if (letSignalsIn && polls[1].revents != 0) {
      TakeJobSignals();
      continue;
    }
    if (ready == 0) return Readiness::kTimeout;
    if (polls[0].revents & POLLIN) return Readiness::kReadable;
    return Readiness::kGone;
  }
}

void StopProgram(int number) {
  GiveBack();
  struct sigaction byDefault = {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  struct sigaction mine;
  sigaction(number, &byDefault, &mine);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, number);
  raise(number);
  // The stop happens here; an orphaned process group is not stopped at all.
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  sigprocmask(SIG_BLOCK, &only, nullptr);
  sigaction(number, &mine, nullptr);
  Resume();
}

void CheckJobSignals() {
  if (!g_catchingStops) return;
  sigset_t pending;
  if (sigpending(&pending) != 0) return;
  bool any = false;
  for (int number : kJobSignals) any = any || sigismember(&pending, number);
  if (!any) return;
  struct pollfd none = {-1, 0, 0};
  const struct timespec now = {0, 0};
  ppoll(&none, 1, &now, &g_waitMask);
  TakeJobSignals();
}

void CatchJobSignals() {
  if (pipe2(g_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  sigset_t held;
  sigemptyset(&held);
  for (int number : kJobSignals) sigaddset(&held, number);
  sigprocmask(SIG_BLOCK, &held, &g_maskBefore);
  g_waitMask = g_maskBefore;
  for (int number : kJobSignals) sigdelset(&g_waitMask, number);
  struct sigaction wake = {};
  wake.sa_handler = OnJobSignal;
  sigemptyset(&wake.sa_mask);
  for (int i = 0; i < kJobSignalCount; ++i) {
    struct sigaction current;
    // A stop the parent chose to ignore stays ignored.
    if (sigaction(kJobSignals[i], nullptr, &current) != 0 ||
        current.sa_handler == SIG_IGN) {
      continue;
    }
    g_replacedJob[i] =
        sigaction(kJobSignals[i], &wake, &g_previousJob[i]) == 0;
  }
  g_catchingStops = true;
}

void ReleaseJobSignals() {
  if (!g_catchingStops) return;
  g_catchingStops = false;
  for (int i = 0; i < kJobSignalCount; ++i) {
    if (g_replacedJob[i]) sigaction(kJobSignals[i], &g_previousJob[i], nullptr);
    g_replacedJob[i] = false;
  }
  // A stop still pending now takes effect, the terminal already given back.
  sigprocmask(SIG_SETMASK, &g_maskBefore, nullptr);
  close(g_wakePipe[0]);
  close(g_wakePipe[1]);
  g_wakePipe[0] = g_wakePipe[1] = -1;
}

}  // namespace posix_terminal

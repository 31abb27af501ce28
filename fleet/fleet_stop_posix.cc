// The fleet run's stops on POSIX: SIGINT, SIGTERM and SIGHUP counted by a
// handler while armed, and held back on the job threads.
#include <pthread.h>

#include <csignal>

#include "fleet/fleet_stop.h"
#include "fleet/fleet_stop_platform.h"

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kStopCount = sizeof kStopSignals / sizeof kStopSignals[0];
struct sigaction g_previous[kStopCount];
bool g_replaced[kStopCount] = {};

void OnStopSignal(int number) { CountFleetStop(number); }

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int number : kStopSignals) sigaddset(&set, number);
  return set;
}

}  // namespace

void ArmFleetStops() {
  ResetFleetStops();
  struct sigaction count = {};
  count.sa_handler = OnStopSignal;
  count.sa_flags = SA_RESTART;
  sigemptyset(&count.sa_mask);
  for (int i = 0; i < kStopCount; ++i) {
    g_replaced[i] = sigaction(kStopSignals[i], &count, &g_previous[i]) == 0;
  }
}

void DisarmFleetStops() {
  for (int i = 0; i < kStopCount; ++i) {
    if (g_replaced[i]) sigaction(kStopSignals[i], &g_previous[i], nullptr);
    g_replaced[i] = false;
  }
}

void BlockStopsOnThisThread(bool block) {
  const sigset_t set = StopSet();
  pthread_sigmask(block ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

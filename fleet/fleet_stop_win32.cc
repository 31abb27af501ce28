// The fleet run's stops on Windows: Ctrl+C, Ctrl+Break and the console
// closing, counted by the console's control handler while armed.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <csignal>

#include "fleet/fleet_stop.h"
#include "fleet/fleet_stop_platform.h"

namespace {

// Runs on a thread of its own that Windows starts: it only counts.
BOOL WINAPI OnConsoleStop(DWORD type) {
  if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT || type == CTRL_CLOSE_EVENT) {
    CountFleetStop(type == CTRL_C_EVENT ? SIGINT : SIGTERM);
    return TRUE;
  }
  return FALSE;
}

}  // namespace

void ArmFleetStops() {
  ResetFleetStops();
  SetConsoleCtrlHandler(OnConsoleStop, TRUE);
}

void DisarmFleetStops() { SetConsoleCtrlHandler(OnConsoleStop, FALSE); }

// The console's events come on a thread of their own: nothing to hold back.
void BlockStopsOnThisThread(bool) {}

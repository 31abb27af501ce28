#ifndef FLEET_FLEET_STOP_PLATFORM_H_
#define FLEET_FLEET_STOP_PLATFORM_H_

// What each platform's stop handling (fleet_stop_posix.cc: signals;
// fleet_stop_win32.cc: the console's control handler) shares with
// fleet_stop.cc, which keeps the count.

/// Forgets the stops counted so far; ArmFleetStops calls it first.
void ResetFleetStops();

/// Counts one stop request: signal is SIGINT, SIGTERM or SIGHUP (the
/// Windows handler gives SIGINT for Ctrl+C and SIGTERM for the others). Only
/// touches one lock-free atomic, so a signal handler may call it.
void CountFleetStop(int signal);

#endif  // FLEET_FLEET_STOP_PLATFORM_H_

#ifndef CONSOLE_TERMINAL_POSIX_STOPS_H_
#define CONSOLE_TERMINAL_POSIX_STOPS_H_

// The POSIX terminal's waits, and the stop and continue signals it deals
// with during them (terminal_posix_stops.cc); terminal_posix.cc gives the
// terminal back before a stop and takes it again after a continue. Only
// those two files include it.

namespace posix_terminal {

enum class Readiness { kReadable, kTimeout, kGone };

// Waits up to timeoutMs (-1: without limit) for fd (-1: none, a pause) to
// be readable. With letSignalsIn, stop and continue signals that come
// meanwhile are dealt with on the way and the wait goes on.
Readiness WaitFor(int fd, int timeoutMs, bool letSignalsIn);

// Whether the stop and continue signals are held back and dealt with here.
bool CatchingStops();

// Stops the program with the signal's own default action, after giving the
// terminal back; returns once it is continued.
void StopProgram(int number);

// Lets in the stop and continue signals that came while the program was
// busy elsewhere; called where an operation starts.
void CheckJobSignals();

void CatchJobSignals();
void ReleaseJobSignals();

// In terminal_posix.cc. Before a stop and at the end: the terminal as it
// was found.
void GiveBack();
// After a continue: the modes again, and the screen looked at afresh at the
// next output, since the shell has written on it meanwhile.
void TakeBackAfterContinue();

}  // namespace posix_terminal

#endif  // CONSOLE_TERMINAL_POSIX_STOPS_H_

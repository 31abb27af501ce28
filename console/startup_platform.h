#ifndef CONSOLE_STARTUP_PLATFORM_H_
#define CONSOLE_STARTUP_PLATFORM_H_

// What each platform's start-up (startup_posix.cc, startup_win32.cc) shares
// with startup.cc.

/// Gives the terminal back when ConsoleStartup took it, and ends the
/// process. atOnce (a fatal failure, out of memory): only what needs no
/// memory, and no exit handlers.
[[noreturn]] void EndConsoleProcess(int exitStatus, bool atOnce);

/// Whether NO_COLOR asks for the terminal's own colours: set, to anything
/// but the empty text.
bool NoColourAsked();

/// The last step of ConsoleStartup: the Console record told where text and
/// keys go (-1: nowhere), in the program's initial colours.
void ConsoleStarted(int output, int input, bool keysAreStandardInput);

#endif  // CONSOLE_STARTUP_PLATFORM_H_

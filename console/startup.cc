// The console's start-up and shutdown as every platform ends them.
#include "console/startup.h"

#include <cstdlib>

#include "console/console.h"
#include "console/startup_platform.h"

// An empty NO_COLOR value counts the same as an unset one.
bool NoColourAsked() {
  const char* noColour = std::getenv("NO_COLOR");
  return noColour != nullptr && *noColour != '\0';
}

void ConsoleStarted(int output, int input, bool keysAreStandardInput) {
  ConsoleState& console = Console();
  console.output = output;
  console.input = input;
  console.keysAreStandardInput = keysAreStandardInput;
  // Colours and the pending scroll are reset on each call, not only the descriptors.
  console.foreground = 7;
  console.background = 0;
  console.wrapPending = false;
}

void ConsoleShutdown(int exitStatus) { EndConsoleProcess(exitStatus, false); }

// Exits with status 255 and asks EndConsoleProcess to skip exit handlers.
void ConsoleFatalExit() { EndConsoleProcess(255, true); }

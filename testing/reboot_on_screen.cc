/*
 * Runs Reboot with callbacks that print to the console. Stages are printed only when verbose;
 * failures are always printed as a headline, plus a Reason line when a reason is given.
 */
#include "testing/reboot_on_screen.h"

#include <string>

#include "console/console.h"

namespace {

void PrintStage(const std::string& line, void*) { PrintLine(line); }

void PrintFailure(const std::string& headline, const std::string& reason, void*) {
  PrintErrorLine(headline);
  if (!reason.empty()) PrintErrorLine("Reason: " + reason);
}

}  // namespace

SshFailure RebootOnScreen(std::string_view user, std::string_view password,
                          std::string_view port, bool verbose, std::string_view address,
                          RebootResult* result) {
  RebootTalk talk;
  if (verbose) talk.stage = PrintStage;
  talk.failed = PrintFailure;
  // Reboot takes a std::string pointer, so the view is copied into a local string.
  std::string copy(password);
  RebootResult ended = Reboot(user, &copy, port, address, talk);
  if (result != nullptr) *result = ended;
  return ended.failure;
}

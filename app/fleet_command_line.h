#ifndef APP_FLEET_COMMAND_LINE_H_
#define APP_FLEET_COMMAND_LINE_H_

#include <string>
#include <string_view>
#include <vector>

#include "fleet/fleet_options.h"

// The fleet run's options read from the command line, each by the program's
// table of options.

/// True when the first parameter starts the fleet mode.
bool IsFleetInvocation(std::u16string_view firstParam);

/// Reads the fleet's options from the parameters after the program's name
/// (params[0] is the /list: one). On a refused parameter returns false with
/// error naming it.
bool ReadFleetOptions(const std::vector<std::u16string>& params,
                      FleetOptions* options, std::string* error);

#endif  // APP_FLEET_COMMAND_LINE_H_

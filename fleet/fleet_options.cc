/*
 * Decides whether the failures so far break the /maxfail: count or percentage bound.
 */
#include "fleet/fleet_options.h"

bool FailuresExceedBound(const FleetOptions& options, int64_t failed, int64_t total) {
  if (options.maxFailCount >= 0 && failed > options.maxFailCount) return true;
  // Multiplying instead of dividing keeps it in integers and needs no check for a total of 0: 3
  // failed of 10 at 25% gives 300 > 250, which breaks the bound.
  return options.maxFailPercent >= 0 && failed * 100 > options.maxFailPercent * total;
}

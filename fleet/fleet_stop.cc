// The fleet run's stop count, whichever platform handler feeds it.
#include "fleet/fleet_stop.h"

#include <atomic>
#include <csignal>
#include <cstdint>

#include "fleet/fleet_stop_platform.h"

namespace {

// The count above the low 6 bits, the first signal's number in them.
constexpr uint32_t kSignalBits = 6;
constexpr uint32_t kSignalMask = (1u << kSignalBits) - 1;
std::atomic<uint32_t> g_stops{0};
static_assert(std::atomic<uint32_t>::is_always_lock_free);

}  // namespace

void ResetFleetStops() { g_stops.store(0); }

void CountFleetStop(int signal) {
  uint32_t seen = g_stops.load();
  uint32_t next = 0;
  do {
    const uint32_t first = (seen & kSignalMask) != 0 ? (seen & kSignalMask)
                                                     : (static_cast<uint32_t>(signal) & kSignalMask);
    next = (((seen >> kSignalBits) + 1) << kSignalBits) | first;
  } while (!g_stops.compare_exchange_weak(seen, next));
}

FleetStops ReadFleetStops() {
  const uint32_t seen = g_stops.load();
  return FleetStops{static_cast<int>(seen >> kSignalBits), static_cast<int>(seen & kSignalMask)};
}

int StoppedStatus(int signal) { return 128 + signal; }

const char* StopName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
#if defined(SIGHUP)  // Windows has none
    case SIGHUP:
      return "SIGHUP";
#endif
    default:
      return "a signal";
  }
}

/*
 * Keeps each WriteSystemLog call in a process-wide vector, in call order, so tests can read the
 * lines and their failure flags and clear them.
 */
#include "testing/system_log_memory.h"

#include "outcome/run_log.h"

namespace {

std::vector<SystemLogRecord> g_records;

}  // namespace

void WriteSystemLog(bool failure, std::string_view line) {
  g_records.push_back({failure, std::string(line)});
}

void SystemLogMemoryReset() { g_records.clear(); }

const std::vector<SystemLogRecord>& SystemLogMemoryRecords() { return g_records; }

/*
 * Signal handlers only set a sig_atomic_t flag that StopRequested reads; StopOnSignal installs
 * them for SIGINT and SIGTERM.
 */
#include "tests/common/StopSignal.h"

#include <csignal>

namespace test_common {

namespace {

volatile std::sig_atomic_t g_Stop = 0;

void OnSignal(int) { g_Stop = 1; }

}  // namespace

void StopOnSignal() {
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
}

bool StopRequested() { return g_Stop != 0; }

}  // namespace test_common

#include "thread_serial.h"

#include <atomic>

namespace mirelda::host {
namespace {

std::atomic<uint64_t> g_lastSerial{0};
// A plain number: nothing to run when the thread ends (see bounded_text.h). 0: not drawn.
thread_local uint64_t t_serial = 0;

} // namespace

uint64_t CurrentThreadSerial() {
  if (t_serial == 0) t_serial = g_lastSerial.fetch_add(1, std::memory_order_relaxed) + 1;
  return t_serial;
}

} // namespace mirelda::host

// Which thread is calling, as a number no other thread of the process ever gets. A
// thread's id (std::thread::id, pthread_t) is handed to a new thread once the old one has
// ended, so a host that kept its creating thread's id would take a later thread for it.
//
// Any thread.
#pragma once

#include <cstdint>

namespace mirelda::host {

// The calling thread's serial: the same for every call on one thread, never 0, and never
// that of another thread, ended or not (a 64-bit count that does not wrap in practice).
uint64_t CurrentThreadSerial();

} // namespace mirelda::host

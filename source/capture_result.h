#pragma once

#include <cstdint>

#include "host_abi/error.h"
#include "mirelda_viewport.h"

namespace mirelda {

// What a step of the capture reports. When `error` is set it decides the outcome (the
// export turns it into CAPTURE_HOST_ERROR) and `code` is not looked at.
struct CaptureResult {
  const HostError *error = nullptr; // the thread's current host error: not owned
  int32_t code = 0;
};

inline bool Failed(const CaptureResult &result) {
  return result.error != nullptr || result.code != CAPTURE_OK;
}

// A host step that failed, with the host's error where it gave one.
inline CaptureResult HostFailure(const HostError *error) { return {error, CAPTURE_HOST_ERROR}; }

} // namespace mirelda

// The host's calls that can fail, each named once, in the order a capture makes them: the
// fault plan, the host's record of calls, the tests and the fuzzer's model all speak of
// them by these names. A capture makes each once, but for ReadRow, once per output row;
// it resolves the RGB8 declaration only where it has not yet done so through this host.
#pragma once

#include <cstdint>

#include "mirelda_viewport.h"

namespace mirelda::host {

// X(name, answer, code) for each, in call order; `answer` is what the host answers when the
// call fails, as a report words it, and `code` what a capture must then return, by the
// callers' contract. GetBytesPerLine's line is short by Fault::shortBy bytes, one unless a
// fault says otherwise.
#define MIRELDA_HOST_CALLS(X)                                                      \
  X(IsMainThread, "not the main thread", CAPTURE_NOT_READY)                        \
  X(GetActiveDocument, "no document", CAPTURE_NO_VIEW)                             \
  X(GetActiveView, "no view", CAPTURE_NO_VIEW)                                     \
  X(GetViewportImage, "no image", CAPTURE_NO_IMAGE)                                \
  X(GetWidth, "a width of 0", CAPTURE_BAD_SOURCE_SIZE)                             \
  X(GetHeight, "a height of 0", CAPTURE_BAD_SOURCE_SIZE)                           \
  X(Resolve, "an error for the RGB8 pixel-format declaration", CAPTURE_HOST_ERROR) \
  X(GetPixelHandler, "an error", CAPTURE_HOST_ERROR)                               \
  X(GetBytesPerLine, "a line one byte shorter than it is", CAPTURE_HOST_ERROR)     \
  X(Allocate, "no memory", CAPTURE_HOST_ERROR)                                     \
  X(ReadRow, "an error", CAPTURE_HOST_ERROR)

enum class HostCall : uint8_t {
#define MIRELDA_HOST_CALL_ENUMERATOR(name, answer, code) name,
  MIRELDA_HOST_CALLS(MIRELDA_HOST_CALL_ENUMERATOR)
#undef MIRELDA_HOST_CALL_ENUMERATOR
};

inline constexpr int kHostCallCount = 0
#define MIRELDA_HOST_CALL_COUNT(name, answer, code) +1
    MIRELDA_HOST_CALLS(MIRELDA_HOST_CALL_COUNT)
#undef MIRELDA_HOST_CALL_COUNT
    ;

inline const char *HostCallName(HostCall call) {
  static const char *const names[] = {
#define MIRELDA_HOST_CALL_NAME(name, answer, code) #name,
      MIRELDA_HOST_CALLS(MIRELDA_HOST_CALL_NAME)
#undef MIRELDA_HOST_CALL_NAME
  };
  const auto index = static_cast<int>(call);
  return index < kHostCallCount ? names[index] : "?";
}

// What the host answers when `call` fails, as MIRELDA_HOST_CALLS words it: "no view".
inline const char *HostCallFailure(HostCall call) {
  static const char *const answers[] = {
#define MIRELDA_HOST_CALL_FAILURE(name, answer, code) answer,
      MIRELDA_HOST_CALLS(MIRELDA_HOST_CALL_FAILURE)
#undef MIRELDA_HOST_CALL_FAILURE
  };
  const auto index = static_cast<int>(call);
  return index < kHostCallCount ? answers[index] : "?";
}

// The code a capture must return when `call` fails: CAPTURE_NO_VIEW for GetActiveView.
inline int32_t HostCallFailureCode(HostCall call) {
  static const int32_t codes[] = {
#define MIRELDA_HOST_CALL_FAILURE_CODE(name, answer, code) code,
      MIRELDA_HOST_CALLS(MIRELDA_HOST_CALL_FAILURE_CODE)
#undef MIRELDA_HOST_CALL_FAILURE_CODE
  };
  const auto index = static_cast<int>(call);
  return index < kHostCallCount ? codes[index] : INT32_MIN;
}

} // namespace mirelda::host

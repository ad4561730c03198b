// The host's calls that can fail, each named once, in the order a capture makes them: the
// fault plan, the host's record of calls, the tests and the fuzzer's model all speak of
// them by these names. A capture makes each once, but for ReadRow, once per output row;
// it resolves the RGB8 declaration only where it has not yet done so through this host.
#pragma once

#include <cstdint>

namespace mirelda::host {

// X(name, answer) for each, in call order; `answer` is what the host answers when the call
// fails, as a report words it. GetBytesPerLine's line is short by Fault::shortBy bytes,
// one unless a fault says otherwise.
#define MIRELDA_HOST_CALLS(X)                                  \
  X(IsMainThread, "not the main thread")                       \
  X(GetActiveDocument, "no document")                          \
  X(GetActiveView, "no view")                                  \
  X(GetViewportImage, "no image")                              \
  X(GetWidth, "a width of 0")                                  \
  X(GetHeight, "a height of 0")                                \
  X(Resolve, "an error for the RGB8 pixel-format declaration") \
  X(GetPixelHandler, "an error")                               \
  X(GetBytesPerLine, "a line one byte shorter than it is")     \
  X(Allocate, "no memory")                                     \
  X(ReadRow, "an error")

enum class HostCall : uint8_t {
#define MIRELDA_HOST_CALL_ENUMERATOR(name, answer) name,
  MIRELDA_HOST_CALLS(MIRELDA_HOST_CALL_ENUMERATOR)
#undef MIRELDA_HOST_CALL_ENUMERATOR
};

inline constexpr int kHostCallCount = 0
#define MIRELDA_HOST_CALL_COUNT(name, answer) +1
    MIRELDA_HOST_CALLS(MIRELDA_HOST_CALL_COUNT)
#undef MIRELDA_HOST_CALL_COUNT
    ;

inline const char *HostCallName(HostCall call) {
  static const char *const names[] = {
#define MIRELDA_HOST_CALL_NAME(name, answer) #name,
      MIRELDA_HOST_CALLS(MIRELDA_HOST_CALL_NAME)
#undef MIRELDA_HOST_CALL_NAME
  };
  const auto index = static_cast<int>(call);
  return index < kHostCallCount ? names[index] : "?";
}

// What the host answers when `call` fails, as MIRELDA_HOST_CALLS words it: "no view".
inline const char *HostCallFailure(HostCall call) {
  static const char *const answers[] = {
#define MIRELDA_HOST_CALL_FAILURE(name, answer) answer,
      MIRELDA_HOST_CALLS(MIRELDA_HOST_CALL_FAILURE)
#undef MIRELDA_HOST_CALL_FAILURE
  };
  const auto index = static_cast<int>(call);
  return index < kHostCallCount ? answers[index] : "?";
}

} // namespace mirelda::host

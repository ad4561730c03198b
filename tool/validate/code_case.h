// The cases that are one capture in a given state, and all its code, sizes, buffer and
// ledger must be after it: the gate/, arguments/ and host/ groups are rows of these,
// each field named where the row is written.
//
// Plain values; a row runs on the main thread of its case's process.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "emulated_host.h"
#include "module_states.h"
#include "rig.h"
#include "validate_cases.h"

namespace mirelda::validate {

struct CodeCase {
  std::string name;
  std::string rule;
  int32_t expected; // the code the capture must return
  // What the host has done with the module before the capture.
  host::ModuleState state = host::ModuleState::kLaunched;
  int64_t width = kViewWidth, height = kViewHeight;          // the view's picture
  std::function<void(host::HostSettings &)> setUp = nullptr; // its state and faults
  int32_t maxSize = 640;
  // Unset: the bytes that suffice for maxSize, the callers' rule, with maxSize clamped to
  // 64..1280.
  std::optional<int32_t> bufferSize = std::nullopt;
  bool nullBuffer = false, nullWidth = false, nullHeight = false;
  bool offMainThread = false;
  int64_t rowsMayStay = 0; // a -7 from a failed read: how many rows were read before it
};

// The case that runs `row`.
Case CodeCaseOf(CodeCase row);

} // namespace mirelda::validate

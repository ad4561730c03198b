// A module loaded into a fresh emulated host, as each test wants it, and the plain
// reference the module's pixels are held to.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "emulated_host.h"
#include "loaded_module.h"
#include "mirelda_viewport.h"
#include "viewport_image.h"

namespace mirelda::test {

struct CaptureCall {
  int32_t code;
  int32_t width;
  int32_t height;
};

class Session {
public:
  explicit Session(host::HostSettings settings = {}) : host_(std::move(settings)) {
    std::string error;
    module_ = host::LoadedModule::Load(host_, host::DefaultModulePath(), error);
    if (!module_) ADD_FAILURE() << error;
  }

  host::EmulatedHost &Host() { return host_; }
  host::LoadedModule &Module() { return *module_; }
  bool Loaded() const { return module_ != nullptr; }

  // Initialise and start, as the host does at launch.
  void Launch() { ASSERT_TRUE(module_->Launch()); }

  // The exported function; output sizes start at -1 so that a missing store shows.
  CaptureCall Capture(uint8_t *buffer, int32_t bufferSize, int32_t maxSize) {
    CaptureCall call{0, -1, -1};
    call.code = module_->Capture()(buffer, bufferSize, maxSize, &call.width, &call.height);
    return call;
  }

private:
  host::EmulatedHost host_;
  std::unique_ptr<host::LoadedModule> module_;
};

// Stored pixels from a seeded generator.
std::shared_ptr<host::ViewportImage> RandomImage(int64_t width, int64_t height, uint32_t seed);

// A picture that reports any size and stores nothing.
std::shared_ptr<host::ViewportImage> SizedImage(int64_t width, int64_t height);

// The straightforward nearest-neighbour picture: output pixel (j, i) is source pixel
// (j * w / tw, i * h / th).
std::vector<uint8_t> ReferenceScale(const host::ViewportImage &image, int64_t targetWidth,
                                    int64_t targetHeight);

// Lines for every reference still held and every rule broken; empty when clean.
std::string LedgerReport(const host::EmulatedHost &host);

} // namespace mirelda::test

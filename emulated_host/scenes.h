// Built-in pictures for the emulated host's viewport, computed from pixel coordinates so
// that every size, sane or not, can be served. Only + - * /, sqrt and floor are used, each
// exact or correctly rounded, so the same size gives the same bytes on every platform.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "viewport_image.h"

namespace mirelda::host {

// "viewport" (the default: a 3D view with a gradient, a ground grid, the axes and a few
// shaded shapes), "gradient", "checker", "bars".
const std::vector<std::string> &SceneNames();
const char *DefaultSceneName();
// The size a host serves its scene at until told otherwise.
inline constexpr int32_t kDefaultSceneWidth = 1920, kDefaultSceneHeight = 1080;

// Null for an unknown name.
std::shared_ptr<ViewportImage> MakeScene(const std::string &name, int64_t width, int64_t height);

} // namespace mirelda::host

// Built-in pictures for the emulated host's viewport, each a function of pixel coordinates,
// the picture's size and a frame number, so that every size, sane or not, can be served,
// and a picture can move. Only + - * /, sqrt and floor are used, each exact or correctly
// rounded, so the same size and frame give the same bytes on every platform.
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
// The frames a host's callers may ask for: frame 0, the scene at rest, to this one.
inline constexpr int64_t kLastSceneFrame = INT32_MAX;

// The scene's pixels at `frame` (0 or more): in the viewport the orange ball hops and the
// green one rolls to and fro, the gradient and the bars scroll to the left, the checker
// board slides a pixel down and to the left a frame. Frame 0 is the picture the scenes
// had before they moved. Empty for an unknown name; called only for pixels inside the
// picture.
ComputedImage::PixelFunction ScenePixels(const std::string &name, int64_t width, int64_t height,
                                         int64_t frame);

// The scene as the view's picture, null for an unknown name. A picture the module accepts
// (1 to 8192 pixels a side, 33,554,432 in all) is drawn into the host's own pixels as
// rows are read (DrawnImage); any other size, even 0 or negative, is computed as it is
// read and costs no memory (ComputedImage).
std::shared_ptr<ViewportImage> MakeScene(const std::string &name, int64_t width, int64_t height,
                                         int64_t frame = 0);

} // namespace mirelda::host

#include "scenes.h"

#include <cmath>

#include "mirelda_viewport.h"

namespace mirelda::host {
namespace {

struct Vec {
  double x, y, z;
};
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec operator*(Vec a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double Dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec Cross(Vec a, Vec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
Vec Normalized(Vec a) { return a * (1.0 / std::sqrt(Dot(a, a))); }

uint8_t Channel(double v) {
  if (v <= 0.0) return 0;
  if (v >= 1.0) return 255;
  // v is in (0, 1) here, where adding a half and truncating rounds to nearest; the scenes'
  // pixels are this arithmetic's.
  return static_cast<uint8_t>(v * 255.0 + 0.5); // NOLINT(bugprone-incorrect-roundings)
}
NativePixel Colour(Vec c) { return PackNative(Channel(c.x), Channel(c.y), Channel(c.z)); }
Vec Mix(Vec a, Vec b, double t) { return a * (1.0 - t) + b * t; }

// The nearest shape met so far. The starting t of 1e30 stands for no hit, which ViewportPixel
// tests as t < 1e29; a shape replaces the record only when it is nearer, so shapes can be tried in
// any order.
struct Hit {
  double t = 1e30;
  Vec normal{0, 1, 0};
  Vec albedo{0, 0, 0};
};

// Solves the quadratic for the ray's distance to the sphere. `dir` must have length 1, because the
// squared term's factor is left out. With the centre 5 ahead and radius 1, b is -5, c is 24 and
// disc is 1, so t is 4.
void HitSphere(Vec origin, Vec dir, Vec centre, double radius, Vec albedo, Hit &hit) {
  const Vec oc = origin - centre;
  const double b = Dot(oc, dir);
  const double c = Dot(oc, oc) - radius * radius;
  const double disc = b * b - c;
  if (disc < 0.0) return;
  const double t = -b - std::sqrt(disc);
  // Only the nearer root is tried, so a sphere around or behind the eye gives no hit.
  if (t <= 1e-6 || t >= hit.t) return;
  hit.t = t;
  hit.normal = Normalized(origin + dir * t - centre);
  hit.albedo = albedo;
}

// Cuts the ray with the box's three pairs of planes: it is inside from the last entry (tNear) to
// the first exit (tFar), and the axis entered last gives the face's normal.
void HitBox(Vec origin, Vec dir, Vec lo, Vec hi, Vec albedo, Hit &hit) {
  double tNear = -1e30, tFar = 1e30;
  Vec normal{0, 0, 0};
  const double o[3] = {origin.x, origin.y, origin.z}, d[3] = {dir.x, dir.y, dir.z};
  const double l[3] = {lo.x, lo.y, lo.z}, h[3] = {hi.x, hi.y, hi.z};
  for (int axis = 0; axis < 3; ++axis) {
    // A ray parallel to these planes never crosses them, and dividing by zero would spoil the
    // limits, so it only has to lie between them.
    if (d[axis] == 0.0) {
      if (o[axis] < l[axis] || o[axis] > h[axis]) return;
      continue;
    }
    double t0 = (l[axis] - o[axis]) / d[axis], t1 = (h[axis] - o[axis]) / d[axis];
    // Going up an axis the ray enters by the low face, whose normal points down the axis; when the
    // distances come out swapped it enters by the high face instead.
    double sign = -1.0;
    if (t0 > t1) {
      const double swap = t0;
      t0 = t1;
      t1 = swap;
      sign = 1.0;
    }
    if (t0 > tNear) {
      tNear = t0;
      normal = {axis == 0 ? sign : 0.0, axis == 1 ? sign : 0.0, axis == 2 ? sign : 0.0};
    }
    if (t1 < tFar) tFar = t1;
  }
  if (tNear > tFar || tNear <= 1e-6 || tNear >= hit.t) return;
  hit.t = tNear;
  hit.normal = normal;
  hit.albedo = albedo;
}

// Distance of a line's nearest approach to the ray, and where on the ray it lies.
double DistanceToAxis(Vec origin, Vec dir, Vec axisDir, double &rayT) {
  const Vec n = Cross(dir, axisDir);
  const double n2 = Dot(n, n);
  // The ray is nearly parallel to the axis and has no single nearest point; rayT is left as the
  // caller set it. The axis is taken to pass through the origin.
  if (n2 < 1e-12) return 1e30;
  const Vec w = Vec{0, 0, 0} - origin;
  rayT = Dot(Cross(w, axisDir), n) / n2;
  const double dist = Dot(w, n) / std::sqrt(n2);
  return dist < 0 ? -dist : dist;
}

// Where the viewport's moving shapes are at a frame.
struct ViewportMotion {
  Vec orange, green; // the balls' centres
};

// Where in its cycle of `period` frames a motion is, from 0 up to 1.
double Phase(int64_t frame, double period) {
  const double turns = static_cast<double>(frame) / period;
  return turns - std::floor(turns);
}

ViewportMotion MotionAt(int64_t frame) {
  // The orange ball hops 1.2 units off the ground every 40 frames, on a parabola; the green
  // one rolls 1.4 units along X and back every 96 frames, at an even speed. Both are where
  // they always stood at frame 0 (and the additions of 0 leave their places exact), and no
  // two frames in a row find either in the same place.
  const double hop = Phase(frame, 40.0), roll = Phase(frame, 96.0);
  const double rolled = roll < 0.5 ? 2.0 * roll : 2.0 - 2.0 * roll;
  return {Vec{0, 1.0 + 1.2 * 4.0 * hop * (1.0 - hop), 0}, Vec{-2.4 + 1.4 * rolled, 0.7, 1.6}};
}

NativePixel ViewportPixel(int64_t px, int64_t py, int64_t width, int64_t height,
                          const ViewportMotion &motion) {
  const Vec eye{6.5, 4.8, 8.5};
  const Vec forward = Normalized(Vec{0, 0.7, 0} - eye);
  const Vec right = Normalized(Cross(forward, Vec{0, 1, 0}));
  const Vec up = Cross(right, forward);
  const double tanHalfFov = 0.4663; // about 50 degrees vertically
  const double w = static_cast<double>(width), h = static_cast<double>(height);
  const double aspect = w / h;
  const double u = ((static_cast<double>(px) + 0.5) / w * 2.0 - 1.0) * tanHalfFov * aspect;
  const double v = (1.0 - (static_cast<double>(py) + 0.5) / h * 2.0) * tanHalfFov;
  const Vec dir = Normalized(forward + right * u + up * v);

  // The viewport's background: a soft vertical gradient.
  const double sky = (static_cast<double>(py) + 0.5) / h;
  Vec colour = Mix(Vec{0.36, 0.38, 0.42}, Vec{0.58, 0.59, 0.61}, sky);

  Hit hit;
  HitSphere(eye, dir, motion.orange, 1.0, Vec{0.90, 0.52, 0.18}, hit);
  HitSphere(eye, dir, motion.green, 0.7, Vec{0.35, 0.75, 0.38}, hit);
  HitBox(eye, dir, Vec{1.9, 0, -1.8}, Vec{3.3, 1.4, -0.4}, Vec{0.30, 0.45, 0.85}, hit);
  HitBox(eye, dir, Vec{-1.2, 0, -3.2}, Vec{-0.4, 2.2, -2.4}, Vec{0.80, 0.78, 0.74}, hit);

  // The ground grid, drawn only where nothing stands in front of it.
  if (dir.y < 0.0) {
    const double t = -eye.y / dir.y;
    if (t < hit.t) {
      const Vec p = eye + dir * t;
      const double fx = p.x - std::floor(p.x), fz = p.z - std::floor(p.z);
      const double lx = fx < 0.5 ? fx : 1.0 - fx, lz = fz < 0.5 ? fz : 1.0 - fz;
      const double lineWidth = 0.012 * t / 6.0;
      const double fade = t > 40.0 ? 0.0 : 1.0 - t / 40.0;
      if ((lx < lineWidth || lz < lineWidth) && fade > 0.0)
        colour = Mix(colour, Vec{0.25, 0.26, 0.28}, 0.8 * fade);
      const double axisWidth = 2.0 * lineWidth;
      if ((p.z < 0 ? -p.z : p.z) < axisWidth) colour = Vec{0.85, 0.22, 0.20}; // X
      if ((p.x < 0 ? -p.x : p.x) < axisWidth) colour = Vec{0.22, 0.40, 0.90}; // Z
    }
  }
  if (hit.t < 1e29) {
    const Vec light = Normalized(Vec{-0.5, 1.0, 0.7});
    const double diffuse = Dot(hit.normal, light);
    const double lit = 0.28 + 0.72 * (diffuse > 0 ? diffuse : 0.0);
    colour = hit.albedo * lit;
  }
  // The Y axis: a green line up from the origin, over everything behind it.
  double rayT = 0;
  const double toAxis = DistanceToAxis(eye, dir, Vec{0, 1, 0}, rayT);
  const Vec onAxis = eye + dir * rayT;
  if (toAxis < 0.02 * rayT / 6.0 && onAxis.y > 0 && onAxis.y < 3.0 && rayT < hit.t)
    colour = Vec{0.30, 0.80, 0.30};
  return Colour(colour);
}

// Dividing by the size less one lets the last column and row reach 255; a side of one pixel
// divides by 1 instead of 0.
NativePixel GradientPixel(int64_t x, int64_t y, int64_t width, int64_t height) {
  const int64_t w = width > 1 ? width - 1 : 1, h = height > 1 ? height - 1 : 1;
  return PackNative(static_cast<uint8_t>(255 * x / w), static_cast<uint8_t>(255 * y / h),
                    static_cast<uint8_t>(255 - 255 * x / w));
}

NativePixel CheckerPixel(int64_t x, int64_t y) {
  return ((x / 8 + y / 8) % 2 == 0) ? PackNative(235, 235, 235) : PackNative(40, 40, 40);
}

// Eight equal bands: at width 100, x = 12 is still in band 0 and x = 13 starts band 1. The
// remainder keeps an x at or past the width inside the table.
NativePixel BarsPixel(int64_t x, int64_t width) {
  static const NativePixel kBars[8] = {
      PackNative(255, 255, 255), PackNative(255, 255, 0), PackNative(0, 255, 255), PackNative(0, 255, 0),
      PackNative(255, 0, 255),   PackNative(255, 0, 0),   PackNative(0, 0, 255),   PackNative(0, 0, 0)};
  return kBars[width > 0 ? (x * 8 / width) % 8 : 0];
}

// How far the gradient and the bars have scrolled at a frame: a 64th of the width a frame
// (a pixel a frame in pictures under 64 wide), round and round. Reckoned in 128 bits, so
// that no width and frame overflow.
int64_t Scrolled(int64_t frame, int64_t width) {
  if (width < 1) return 0;
  __extension__ typedef __int128 Wide;
  const int64_t step = width >= 64 ? width / 64 : 1;
  const int64_t turns = frame % width; // frames before 0 scroll back
  return static_cast<int64_t>(Wide{turns < 0 ? turns + width : turns} * step % width);
}

// Whether the module takes a picture of this size, and so reads its pixels.
bool Readable(int64_t width, int64_t height) {
  return width >= 1 && height >= 1 && width <= MIRELDA_CAPTURE_MAX_SOURCE_SIDE &&
         height <= MIRELDA_CAPTURE_MAX_SOURCE_SIDE && width * height <= MIRELDA_CAPTURE_MAX_SOURCE_PIXELS;
}

} // namespace

// Each name here needs its branch in MakeScene, or a scene offered by the help would come back
// null.
const std::vector<std::string> &SceneNames() {
  static const std::vector<std::string> names = {"viewport", "gradient", "checker", "bars"};
  return names;
}

const char *DefaultSceneName() { return "viewport"; }

ComputedImage::PixelFunction ScenePixels(const std::string &name, int64_t width, int64_t height,
                                         int64_t frame) {
  if (name == "viewport") {
    const ViewportMotion motion = MotionAt(frame);
    return
        [width, height, motion](int64_t x, int64_t y) { return ViewportPixel(x, y, width, height, motion); };
  }
  if (name == "gradient") {
    const int64_t scrolled = Scrolled(frame, width);
    return [width, height, scrolled](int64_t x, int64_t y) {
      return GradientPixel((x + scrolled) % width, y, width, height);
    };
  }
  if (name == "checker") {
    // The board repeats every 16 pixels each way.
    const int64_t slid = (frame % 16 + 16) % 16;
    return [slid](int64_t x, int64_t y) { return CheckerPixel(x + slid, y + slid); };
  }
  if (name == "bars") {
    const int64_t scrolled = Scrolled(frame, width);
    return [width, scrolled](int64_t x, int64_t) { return BarsPixel((x + scrolled) % width, width); };
  }
  return nullptr;
}

std::shared_ptr<ViewportImage> MakeScene(const std::string &name, int64_t width, int64_t height,
                                         int64_t frame) {
  ComputedImage::PixelFunction pixel = ScenePixels(name, width, height, frame);
  if (!pixel) return nullptr;
  if (Readable(width, height)) return std::make_shared<DrawnImage>(width, height, std::move(pixel));
  return std::make_shared<ComputedImage>(width, height, std::move(pixel));
}

} // namespace mirelda::host

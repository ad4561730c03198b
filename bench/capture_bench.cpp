// What a capture costs, against the least it could cost and against OpenCV's nearest-
// neighbour resize of the same picture to the same size.
//
//   capture         the module's exported function through the emulated host, whose row
//                   reader is a plain copy of stored RGB8 rows
//   floor           memcpy of exactly what must move: th source rows of 3w bytes into one
//                   line buffer, and tw x th x 3 bytes out
//   one_pixel       the same row copy into the line buffer, then each kept pixel loaded on
//                   its own and stored (scaling cases only): the bound of a kernel that
//                   must load each kept pixel apart, as at large ratios
//   opencv_nearest  cv::resize(INTER_NEAREST), one thread
//   scene           the same capture through the host's default scene at the case's size
//                   (cases at the scene's default size only), whose row reader converts
//                   the host's own 32-bit pixels: the host's cost beside the module's
//
// The limit of a scaling case is the larger of the floor and the one-pixel bound; the table
// gives capture/limit beside capture/floor and capture/opencv, and a second table
// scene/capture.
// Cases come from the command line (--case=WxH->M, repeatable), so that a user can measure
// their own viewport; without any, the table below runs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#if MIRELDA_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include "emulated_host.h"
#include "loaded_module.h"
#include "mirelda_viewport.h"
#include "scenes.h"

namespace {

using namespace mirelda;

struct Case {
  int64_t width, height;
  int32_t maxSize;
  bool Scaling() const { return width > maxSize || height > maxSize; } // else copied as it is
};

// Whole-number ratios, the plain copy and the largest source; then viewport panes of the
// sizes people have, whose ratios are mostly not whole numbers; then thumbnails, a small
// maxSize from a large pane (ratios of 5 and more).
const Case kCases[] = {
    {3840, 2160, 1280}, {1920, 1080, 640},  {8192, 4096, 1280}, {1280, 720, 1280},  {1000, 999, 500},
    {1080, 1920, 640},  {1920, 1080, 1280}, {1523, 867, 1280},  {977, 541, 512},    {1366, 768, 1024},
    {2560, 1440, 1000}, {3440, 1440, 1280}, {1440, 900, 1280},  {2211, 1243, 1024}, {4096, 2160, 1280},
    {2560, 1440, 512},  {1523, 867, 256},
};

std::string CaseName(const Case &c) {
  return std::to_string(c.width) + "x" + std::to_string(c.height) + "->" + std::to_string(c.maxSize);
}

void OutputSize(const Case &c, int64_t &tw, int64_t &th) {
  const int64_t longer = c.width > c.height ? c.width : c.height;
  tw = longer > c.maxSize ? c.maxSize * c.width / longer : c.width;
  th = longer > c.maxSize ? c.maxSize * c.height / longer : c.height;
}

// "WxH->M", as the table names its cases; only sizes the capture accepts.
bool ParseCase(const char *text, Case &c) {
  long long width = 0, height = 0;
  int maxSize = 0, end = 0;
  if (std::sscanf(text, "%lldx%lld->%d%n", &width, &height, &maxSize, &end) != 3 || text[end] != '\0')
    return false;
  if (width < 1 || height < 1 || width > 8192 || height > 8192 || width * height > 0x2000000 ||
      maxSize < MIRELDA_CAPTURE_MAX_SIZE_MIN || maxSize > MIRELDA_CAPTURE_MAX_SIZE_MAX)
    return false;
  c = {width, height, maxSize};
  int64_t tw = 0, th = 0;
  OutputSize(c, tw, th);
  return tw >= 1 && th >= 1;
}

// One picture per size, read in place by all three measurements, the emulated host's
// row reader included: the same bytes at the same addresses. Every buffer here starts on
// a cache line, as the emulated host's do (see aligned_bytes.h), so that each measurement
// meets the same relative alignments from one repetition to the next.
const std::shared_ptr<const host::AlignedBytes> &Pixels(const Case &c) {
  static std::map<std::pair<int64_t, int64_t>, std::shared_ptr<const host::AlignedBytes>> pictures;
  auto &picture = pictures[{c.width, c.height}];
  if (!picture) {
    auto rgb = std::make_shared<host::AlignedBytes>(static_cast<size_t>(c.width * c.height * 3));
    std::mt19937 random(static_cast<uint32_t>(c.width * 31 + c.height));
    for (size_t i = 0; i < rgb->size(); ++i) rgb->data()[i] = static_cast<uint8_t>(random());
    picture = std::move(rgb);
  }
  return picture;
}

// The default scene at the case's size, one per size, kept from one repetition to the next
// as a host keeps a view's drawn picture.
const std::shared_ptr<const host::ViewportImage> &Scene(const Case &c) {
  static std::map<std::pair<int64_t, int64_t>, std::shared_ptr<const host::ViewportImage>> scenes;
  auto &scene = scenes[{c.width, c.height}];
  if (!scene) scene = host::MakeScene(host::DefaultSceneName(), c.width, c.height);
  return scene;
}

bool IsDefaultSceneSize(const Case &c) {
  return c.width == host::kDefaultSceneWidth && c.height == host::kDefaultSceneHeight;
}

// `warmUp`: one capture before the timing, so that the rows a capture reads are drawn
// before it, as a view is drawn before anyone captures it.
void CaptureFrom(benchmark::State &state, Case c, std::shared_ptr<const host::ViewportImage> image,
                 bool warmUp) {
  host::HostSettings settings;
  settings.image = std::move(image);
  settings.recordCalls = false;
  settings.serialiseCalls = false; // one thread makes every call: the lock's time is not the module's
  host::EmulatedHost host(settings);
  std::string error;
  auto module = host::LoadedModule::Load(host, host::DefaultModulePath(), error);
  if (!module || !module->Launch()) {
    state.SkipWithError(("cannot load the module: " + error).c_str());
    return;
  }
  host::AlignedBytes buffer(static_cast<size_t>(MIRELDA_CAPTURE_BUFFER_BYTES(c.maxSize)));
  if (warmUp) {
    int32_t width = 0, height = 0;
    if (module->Capture()(buffer.data(), static_cast<int32_t>(buffer.size()), c.maxSize, &width, &height) !=
        CAPTURE_OK) {
      state.SkipWithError("the capture failed");
      return;
    }
  }
  for (auto _ : state) {
    int32_t width = 0, height = 0;
    const int32_t code =
        module->Capture()(buffer.data(), static_cast<int32_t>(buffer.size()), c.maxSize, &width, &height);
    if (code != CAPTURE_OK) {
      state.SkipWithError("the capture failed");
      break;
    }
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  if (!host.GetLedger().Clean()) state.SkipWithError("the host's ledger is not clean");
}

void Capture(benchmark::State &state, Case c) {
  CaptureFrom(state, c, std::make_shared<host::Rgb8Image>(c.width, c.height, Pixels(c)), false);
}

void SceneCapture(benchmark::State &state, Case c) { CaptureFrom(state, c, Scene(c), true); }

void Floor(benchmark::State &state, Case c) {
  int64_t tw = 0, th = 0;
  OutputSize(c, tw, th);
  const host::AlignedBytes &source = *Pixels(c);
  const size_t lineBytes = static_cast<size_t>(c.width * 3);
  host::AlignedBytes line(lineBytes), out(static_cast<size_t>(tw * th * 3));
  for (auto _ : state) {
    for (int64_t i = 0; i < th; ++i) {
      const int64_t sy = i * c.height / th;
      std::memcpy(line.data(), source.data() + static_cast<size_t>(sy) * lineBytes, lineBytes);
      std::memcpy(out.data() + static_cast<size_t>(i * tw * 3), line.data(), static_cast<size_t>(tw * 3));
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

// Plain code, not one of the module's kernels: each output pixel's 3 bytes copied from the
// line at its column's offset, worked out before the timing (the capture works out its
// column map inside it).
void OnePixel(benchmark::State &state, Case c) {
  int64_t tw = 0, th = 0;
  OutputSize(c, tw, th);
  const host::AlignedBytes &source = *Pixels(c);
  const size_t lineBytes = static_cast<size_t>(c.width * 3);
  host::AlignedBytes line(lineBytes), out(static_cast<size_t>(tw * th * 3));
  std::vector<uint32_t> offsets(static_cast<size_t>(tw));
  for (int64_t j = 0; j < tw; ++j)
    offsets[static_cast<size_t>(j)] = static_cast<uint32_t>(3 * (j * c.width / tw));
  for (auto _ : state) {
    for (int64_t i = 0; i < th; ++i) {
      const int64_t sy = i * c.height / th;
      std::memcpy(line.data(), source.data() + static_cast<size_t>(sy) * lineBytes, lineBytes);
      uint8_t *to = out.data() + static_cast<size_t>(i * tw * 3);
      for (const uint32_t offset : offsets) {
        std::memcpy(to, line.data() + offset, 3);
        to += 3;
      }
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

#if MIRELDA_HAVE_OPENCV
void OpenCvNearest(benchmark::State &state, Case c) {
  cv::setNumThreads(1);
  int64_t tw = 0, th = 0;
  OutputSize(c, tw, th);
  const cv::Mat source(static_cast<int>(c.height), static_cast<int>(c.width), CV_8UC3,
                       const_cast<uint8_t *>(Pixels(c)->data()));
  cv::Mat out(static_cast<int>(th), static_cast<int>(tw), CV_8UC3);
  for (auto _ : state) {
    cv::resize(source, out, out.size(), 0, 0, cv::INTER_NEAREST);
    benchmark::DoNotOptimize(out.data);
    benchmark::ClobberMemory();
  }
}
#endif

// Keeps the median of every benchmark's repetitions, for the ratios.
class MedianCollector : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs)
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
        medians[run.run_name.function_name] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medians; // by benchmark name, in the time unit
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char **argv) {
  const std::string caseOption = "--case=";
  std::vector<Case> cases;
  std::vector<char *> args;
  for (int i = 0; i < argc; ++i) {
    if (i == 0 || std::strncmp(argv[i], caseOption.c_str(), caseOption.size()) != 0) {
      args.push_back(argv[i]);
      continue;
    }
    Case c{};
    if (!ParseCase(argv[i] + caseOption.size(), c)) {
      std::fprintf(
          stderr,
          "bad case %s: want --case=WxH->M, sides 1 to 8192, M 64 to 1280, and an output at least 1x1\n",
          argv[i]);
      return 2;
    }
    cases.push_back(c);
  }
  if (cases.empty()) cases.assign(std::begin(kCases), std::end(kCases));

  for (const Case &c : cases) {
    const std::string name = CaseName(c);
    benchmark::RegisterBenchmark(("capture/" + name).c_str(), Capture, c)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("floor/" + name).c_str(), Floor, c)->Unit(benchmark::kMicrosecond);
    if (c.Scaling())
      benchmark::RegisterBenchmark(("one_pixel/" + name).c_str(), OnePixel, c)->Unit(benchmark::kMicrosecond);
#if MIRELDA_HAVE_OPENCV
    benchmark::RegisterBenchmark(("opencv_nearest/" + name).c_str(), OpenCvNearest, c)
        ->Unit(benchmark::kMicrosecond);
#endif
    if (IsDefaultSceneSize(c))
      benchmark::RegisterBenchmark(("scene/" + name).c_str(), SceneCapture, c)->Unit(benchmark::kMicrosecond);
  }
  // Medians of many short repetitions interleaved at random across all benchmarks, so
  // that a slow spell of a shared machine falls on all of them alike; any of these can be
  // overridden.
  std::string defaults[] = {"--benchmark_repetitions=50", "--benchmark_enable_random_interleaving=true",
                            "--benchmark_min_time=0.02"};
  for (std::string &option : defaults) {
    const std::string name = option.substr(0, option.find('='));
    bool given = false;
    for (size_t i = 1; i < args.size(); ++i)
      given = given || std::strncmp(args[i], name.c_str(), name.size()) == 0;
    if (!given) args.push_back(option.data());
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  MedianCollector reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\n| case | capture (us) | floor (us) | one_pixel (us) | opencv_nearest (us) | capture/floor | "
              "capture/limit | capture/opencv |\n");
  std::printf("|---|---|---|---|---|---|---|---|\n");
  std::vector<double> floorRatios, limitRatios, opencvRatios, copyRatios;
  for (const Case &c : cases) {
    const std::string name = CaseName(c);
    const double capture = reporter.medians["capture/" + name];
    const double floor = reporter.medians["floor/" + name];
    const double onePixel = reporter.medians["one_pixel/" + name];
    const double opencv = reporter.medians["opencv_nearest/" + name];
    if (capture <= 0 || floor <= 0) continue;
    char onePixelText[32] = "n/a", limitText[32] = "n/a", opencvText[32] = "n/a", opencvRatioText[32] = "n/a";
    if (onePixel > 0) {
      const double limit = std::max(floor, onePixel);
      std::snprintf(onePixelText, sizeof(onePixelText), "%.1f", onePixel);
      std::snprintf(limitText, sizeof(limitText), "%.2f", capture / limit);
      limitRatios.push_back(capture / limit);
    }
    if (opencv > 0) {
      std::snprintf(opencvText, sizeof(opencvText), "%.1f", opencv);
      std::snprintf(opencvRatioText, sizeof(opencvRatioText), "%.2f", capture / opencv);
      if (c.Scaling()) opencvRatios.push_back(capture / opencv);
    }
    (c.Scaling() ? floorRatios : copyRatios).push_back(capture / floor);
    std::printf("| %s%s | %.1f | %.1f | %s | %s | %.2f | %s | %s |\n", name.c_str(),
                c.Scaling() ? "" : " (copy)", capture, floor, onePixelText, opencvText, capture / floor,
                limitText, opencvRatioText);
  }
  // The targets: capture/limit at most 1.5 on every scaling case and 1.3 at the median, the
  // copy at most 1.1 times the floor, capture/opencv at most 0.7 on every scaling case.
  const auto worst = [](const std::vector<double> &ratios) {
    return *std::max_element(ratios.begin(), ratios.end());
  };
  std::printf("\n");
  if (!floorRatios.empty())
    std::printf("capture/floor over the %zu scaling cases: median %.2f, worst %.2f\n", floorRatios.size(),
                Median(floorRatios), worst(floorRatios));
  if (!limitRatios.empty())
    std::printf(
        "capture/limit over the %zu scaling cases: median %.2f (target 1.3), worst %.2f (target 1.5)\n",
        limitRatios.size(), Median(limitRatios), worst(limitRatios));
  if (!copyRatios.empty())
    std::printf("capture/floor of the copy: worst %.2f (target 1.1)\n", worst(copyRatios));
  if (!opencvRatios.empty())
    std::printf("capture/opencv over the %zu scaling cases: worst %.2f (target 0.7)\n", opencvRatios.size(),
                worst(opencvRatios));

  // The host's own cost: a capture through its scene, whose rows it converts, beside one of
  // the caller's pixels, which it copies. The target: at most 1.5 times.
  std::vector<double> sceneRatios;
  for (const Case &c : cases) {
    const std::string name = CaseName(c);
    const double scene = reporter.medians["scene/" + name], capture = reporter.medians["capture/" + name];
    if (scene <= 0 || capture <= 0) continue;
    if (sceneRatios.empty())
      std::printf("\n| case | scene (us) | capture (us) | scene/capture |\n|---|---|---|---|\n");
    std::printf("| %s | %.1f | %.1f | %.2f |\n", name.c_str(), scene, capture, scene / capture);
    sceneRatios.push_back(scene / capture);
  }
  if (!sceneRatios.empty())
    std::printf("\nscene/capture over the %zu cases at the scene's size: worst %.2f (target 1.5)\n",
                sceneRatios.size(), worst(sceneRatios));
#if !MIRELDA_HAVE_OPENCV
  std::printf("\nOpenCV was not found when this benchmark was built: no opencv_nearest column.\n");
#endif
  return 0;
}

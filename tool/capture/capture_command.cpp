#include "capture_command.h"

#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture_options.h"
#include "command_line.h"
#include "emulated_host.h"
#include "fault_plan.h"
#include "guarded_buffer.h"
#include "image_file.h"
#include "loaded_module.h"
#include "mirelda_viewport.h"
#include "scenes.h"

namespace mirelda::capture {
namespace {

using tool::kExitDone;
using tool::kExitFailed;
using tool::kExitLedger;
using tool::kExitUsage;
using tool::kHelpShown;

// All the files asked for, or none: a file is put in place only when every one was
// written whole.
bool WriteOutputs(const Options &options, int32_t code, int32_t width, int32_t height,
                  const host::GuardedBuffer &buffer, tool::PendingFile &rawFile, tool::PendingFile &outFile) {
  struct Output {
    tool::PendingFile *file;
    const std::string *path;
  };
  std::vector<Output> outputs;
  std::string error;
  auto failed = [&] {
    std::cerr << "mirelda-host: " << error << "\n";
    return false;
  };
  if (!options.rawPath.empty()) {
    rawFile.Write(buffer.Data(), buffer.Size());
    outputs.push_back({&rawFile, &options.rawPath});
  }
  if (code == CAPTURE_OK && !options.outPath.empty()) {
    std::vector<uint8_t> bytes;
    if (!tool::EncodeImage(options.outPath, width, height, buffer.Data(), bytes, error)) return failed();
    outFile.Write(bytes.data(), bytes.size());
    outputs.push_back({&outFile, &options.outPath});
  }
  // A failed write is named when its file is closed; only then is any file put in place.
  for (const Output &output : outputs)
    if (!output.file->Close(error)) return failed();
  for (const Output &output : outputs)
    if (!output.file->Commit(error)) return failed();
  for (const Output &output : outputs) std::cout << "wrote " << *output.path << "\n";
  return true;
}

} // namespace

int Capture(int argc, char **argv) {
  Options options;
  if (int status = Parse(argc, argv, options); status != 0) return status == kHelpShown ? kExitDone : status;
  if (!options.imagePath.empty() &&
      (options.Given("--scene") || options.Given("--size") || options.Given("--frame")))
    return Usage("--image serves a file; --scene, --size and --frame are for built-in pictures");

  std::string sourceName;
  if (!options.imagePath.empty()) {
    tool::RgbImage file;
    std::string error;
    if (!tool::ReadImageFile(options.imagePath, file, error)) return Usage(error);
    options.settings.image = std::make_shared<host::StoredImage>(file.width, file.height, file.rgb.data());
    sourceName = options.imagePath;
  } else {
    const std::string &scene = options.scene;
    options.settings.image = host::MakeScene(scene, options.width, options.height, options.frame);
    if (!options.settings.image) return Usage("unknown scene " + scene);
    sourceName = "scene " + scene + (options.frame != 0 ? ", frame " + std::to_string(options.frame) : "");
  }
  std::string sourceLine = "source " + std::to_string(options.settings.image->Width()) + "x" +
                           std::to_string(options.settings.image->Height()) + " (" + sourceName + ")";
  if (options.noImage) {
    options.settings.image = nullptr;
    sourceLine = "source none (the view delivers no image)";
  }

  // Two outputs into one file: the one renamed last would replace the other; an output into
  // the module or the picture would replace what the run reads. Refused before anything is
  // made, even a temporary file.
  const std::string modulePath = options.modulePath.empty() ? host::DefaultModulePath() : options.modulePath;
  std::vector<tool::NamedFile> outputs, inputs{{"--module", modulePath}};
  if (!options.rawPath.empty()) outputs.push_back({"--raw", options.rawPath});
  if (!options.outPath.empty()) outputs.push_back({"--out", options.outPath});
  if (!options.imagePath.empty()) inputs.push_back({"--image", options.imagePath});
  if (const std::string shared = tool::SharedFileError(outputs, inputs); !shared.empty())
    return Usage(shared);
  // Every output is opened before the call, so that a name that cannot be written
  // stops the run before anything is done.
  std::string error;
  tool::PendingFile rawFile, outFile;
  if ((!options.rawPath.empty() && !rawFile.Open(options.rawPath, error)) ||
      (!options.outPath.empty() && !outFile.Open(options.outPath, error))) {
    std::cerr << "mirelda-host: " << error << "\n";
    return kExitUsage;
  }

  if (!options.Given("--buffer-size"))
    options.bufferSize = static_cast<int32_t>(MireldaCaptureClampedBufferBytes(options.maxSize));

  options.settings.faults = host::PlanOf(options.faults);
  host::EmulatedHost host(options.settings);
  std::unique_ptr<host::LoadedModule> module = host::LoadedModule::Load(host, modulePath, error);
  if (!module) {
    std::cerr << "mirelda-host: " << error << "\n";
    return kExitUsage;
  }
  const int32_t initialised = module->Initialize();
  const int32_t started = options.notStarted ? C4D_MAIN_OK : module->Start();
  if (options.ended) module->End();

  const size_t allocated = options.bufferSize > 1 ? static_cast<size_t>(options.bufferSize) : 1;
  host::GuardedBuffer buffer(allocated, options.fillByte);
  if (!buffer.Valid()) {
    std::cerr << "mirelda-host: cannot allocate the buffer\n";
    return kExitUsage;
  }

  int32_t width = -1, height = -1; // the module must overwrite both
  int32_t code = 0;
  auto call = [&] {
    code = module->Capture()(buffer.Data(), options.bufferSize, options.maxSize, &width, &height);
  };
  if (options.offMainThread) {
    std::thread caller(call);
    caller.join();
  } else {
    call();
  }

  std::cout << code << " " << MireldaCaptureCodeName(code) << " " << width << "x" << height << "\n";
  std::cout << sourceLine << "\n";
  // Out before any output is written: an output may be this same stream (--raw /dev/stdout),
  // and the report comes first.
  std::cout.flush();
  if (initialised != C4D_MAIN_OK)
    std::cerr << "mirelda-host: the module answered the host's initialise with " << initialised << ": "
              << module->InitializeRefusal(initialised) << "\n";
  if (started != C4D_MAIN_OK)
    std::cerr << "mirelda-host: the module answered the host's start with " << started << "\n";

  int status = code == CAPTURE_OK ? kExitDone : kExitFailed;
  if (!WriteOutputs(options, code, width, height, buffer, rawFile, outFile)) status = kExitUsage;

  module.reset(); // the host ends the module and unloads it before it reads its ledger
  const std::vector<std::string> problems = host.GetLedger().Problems();
  for (const std::string &problem : problems) std::cerr << "mirelda-host: ledger: " << problem << "\n";
  if (!problems.empty()) status = kExitLedger;
  return status;
}

} // namespace mirelda::capture

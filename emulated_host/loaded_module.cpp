#include "loaded_module.h"

#include <cstddef>
#include <filesystem>
#include <system_error>

#include "module_exports.h"

namespace mirelda::host {
namespace {

// "a, b and c", of every name the module's export list holds.
std::string ExportNames() {
#define MIRELDA_EXPORT_NAME(name) #name,
  const char *const names[] = {MIRELDA_MODULE_EXPORTS(MIRELDA_EXPORT_NAME)};
#undef MIRELDA_EXPORT_NAME
  const size_t count = sizeof(names) / sizeof(names[0]);
  std::string list;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) list += i + 1 == count ? " and " : ", ";
    list += names[i];
  }
  return list;
}

} // namespace

std::string DefaultModulePath() {
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(ExecutableDirectory());
  const fs::path beside = folder / MIRELDA_MODULE_FILE_NAME;
  const fs::path above = (folder / ".." / MIRELDA_MODULE_FILE_NAME).make_preferred();
  std::error_code error;
  return fs::exists(beside, error) || !fs::exists(above, error) ? beside.string() : above.string();
}

std::unique_ptr<LoadedModule> LoadedModule::Load(EmulatedHost &host, const std::string &path,
                                                 std::string &error) {
  std::unique_ptr<LoadedModule> module(new LoadedModule());
  module->host_ = &host;
  module->path_ = path;
  module->library_ = SharedLibrary::Open(path, error);
  if (!module->library_) return nullptr;

  // Every name the module's export list holds, each in a field of its own name.
  struct {
#define MIRELDA_EXPORT_FIELD(name) void *name = nullptr;
    MIRELDA_MODULE_EXPORTS(MIRELDA_EXPORT_FIELD)
#undef MIRELDA_EXPORT_FIELD
  } exports;
  bool complete = true;
#define MIRELDA_RESOLVE_EXPORT(name)                                                           \
  exports.name = module->library_->Symbol(#name);                                              \
  complete = complete && exports.name != nullptr;
  MIRELDA_MODULE_EXPORTS(MIRELDA_RESOLVE_EXPORT)
#undef MIRELDA_RESOLVE_EXPORT
  if (!complete) {
    error = path + ": does not export " + ExportNames();
    return nullptr;
  }
  module->main_ = reinterpret_cast<C4dMainFn>(exports.c4d_main);
  module->info_ = static_cast<ModuleInfo *>(exports.g_maxon);
  module->capture_ = reinterpret_cast<MireldaViewportCaptureFn>(exports.MireldaViewportCapture);
  if (module->info_->version != HOST_MODULE_INFO_VERSION) {
    error = path + ": g_maxon has version " + std::to_string(module->info_->version) +
            ", the host reads " + std::to_string(HOST_MODULE_INFO_VERSION);
    return nullptr;
  }
  // Bounded, so that a corrupt list cannot keep the host walking.
  int records = 0;
  for (const ModuleRecord *record = module->info_->modules; record != nullptr && records < 64;
       record = record->next, ++records) {
    ModuleDescription description;
    description.identifier = record->identifier ? record->identifier : "";
    for (int32_t i = 0; i < record->dependencyCount; ++i)
      description.dependencies.emplace_back(record->dependencies[i] ? record->dependencies[i] : "");
    module->modules_.push_back(std::move(description));
  }
  if (module->modules_.empty()) {
    error = path + ": g_maxon lists no module";
    return nullptr;
  }
  module->info_->initializer = host.Initializer();
  return module;
}

LoadedModule::~LoadedModule() {
  while (acceptedNesting_ > 0) End();
  host_->SetModuleMayCall(false);
  if (info_ != nullptr) info_->initializer = nullptr;
}

int32_t LoadedModule::Main(int32_t action, void *p1, void *p2, void *p3) {
  // The host's own view of the module: it may call the host from the moment an
  // initialise that carried this host's table succeeded at the outermost level, until
  // the end that brings the count back to zero.
  const bool outermost = action == C4D_ACTION_INITIALIZE && acceptedNesting_ == 0;
  if (outermost) host_->SetModuleMayCall(true); // the module may ask during the call
  const int32_t answer = main_(action, p1, p2, p3);
  if (action == C4D_ACTION_INITIALIZE) {
    if (outermost && (answer != C4D_MAIN_OK || p1 != host_->Table())) {
      host_->SetModuleMayCall(false);
    } else {
      ++acceptedNesting_;
    }
  } else if (action == C4D_ACTION_END && acceptedNesting_ > 0 && --acceptedNesting_ == 0) {
    host_->SetModuleMayCall(false);
  }
  return answer;
}

int32_t LoadedModule::Initialize() {
  return Main(C4D_ACTION_INITIALIZE, const_cast<HostFunctionTable *>(host_->Table()), nullptr,
              const_cast<char *>(path_.c_str()));
}

bool LoadedModule::Launch() { return Initialize() == C4D_MAIN_OK && Start() == C4D_MAIN_OK; }

} // namespace mirelda::host

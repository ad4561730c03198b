#include "loaded_module.h"

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>

#include "module_exports.h"
#include "module_info_bounds.h"
#include "utf8_path.h"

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

// The libraries serving a host in this process, by the loader's handle, each with the
// path its host loaded it by.
struct LibrariesInUse {
  std::mutex mutex;
  std::map<const void *, std::string> paths;
};

LibrariesInUse &InUse() {
  static LibrariesInUse inUse;
  return inUse;
}

// Records `library` as serving a host; false, and the path it is serving one by, when it
// already is.
bool Claim(const SharedLibrary &library, const std::string &path, std::string &heldAs) {
  LibrariesInUse &inUse = InUse();
  std::lock_guard<std::mutex> lock(inUse.mutex);
  const auto placed = inUse.paths.emplace(library.Handle(), path);
  if (!placed.second) heldAs = placed.first->second;
  return placed.second;
}

void Unclaim(const SharedLibrary &library) {
  LibrariesInUse &inUse = InUse();
  std::lock_guard<std::mutex> lock(inUse.mutex);
  inUse.paths.erase(library.Handle());
}

// A string of g_maxon's: followed only when not null, read no further than its bound.
bool ReadText(const char *text, const std::string &field, std::string &out, std::string &error) {
  if (text == nullptr) {
    error = field + " is null";
    return false;
  }
  const void *end = std::memchr(text, '\0', MIRELDA_MODULE_TEXT_BYTES_MAX);
  if (end == nullptr) {
    error =
        field + " has no NUL within its first " + std::to_string(MIRELDA_MODULE_TEXT_BYTES_MAX) + " bytes";
    return false;
  }
  out.assign(text, static_cast<const char *>(end));
  return true;
}

// g_maxon's records as the library left them: every pointer checked before it is followed,
// every count and string bounded, a list that comes back on itself refused. False and what
// is wrong, naming the field, for a record the host does not read.
bool ReadRecords(const ModuleInfo &info, std::vector<ModuleDescription> &modules, std::string &error) {
  if (info.version != HOST_MODULE_INFO_VERSION) {
    error = "g_maxon.version is " + std::to_string(info.version) + ", the host reads " +
            std::to_string(HOST_MODULE_INFO_VERSION);
    return false;
  }
  if (info.modules == nullptr) {
    error = "g_maxon.modules is null: g_maxon lists no module";
    return false;
  }
  std::vector<const ModuleRecord *> seen;
  for (const ModuleRecord *record = info.modules; record != nullptr; record = record->next) {
    for (size_t i = 0; i < seen.size(); ++i)
      if (seen[i] == record) {
        error = "g_maxon record " + std::to_string(seen.size() - 1) + ": next points back to record " +
                std::to_string(i) + ", so the list never ends";
        return false;
      }
    if (seen.size() == MIRELDA_MODULE_RECORDS_MAX) {
      error = "g_maxon lists more than " + std::to_string(MIRELDA_MODULE_RECORDS_MAX) + " records";
      return false;
    }
    const std::string name = "g_maxon record " + std::to_string(seen.size());
    seen.push_back(record);
    if (record->structSize < sizeof(ModuleRecord)) {
      error = name + ": structSize is " + std::to_string(record->structSize) + ", less than the " +
              std::to_string(sizeof(ModuleRecord)) + " bytes of a record";
      return false;
    }
    ModuleDescription description;
    if (!ReadText(record->identifier, name + ": identifier", description.identifier, error)) return false;
    if (description.identifier.empty()) {
      error = name + ": identifier is empty";
      return false;
    }
    const int32_t count = record->dependencyCount;
    if (count < 0 || count > MIRELDA_MODULE_DEPENDENCIES_MAX) {
      error = name + ": dependencyCount is " + std::to_string(count) + "; it takes 0 to " +
              std::to_string(MIRELDA_MODULE_DEPENDENCIES_MAX);
      return false;
    }
    if (count > 0 && record->dependencies == nullptr) {
      error = name + ": dependencies is null, with a dependencyCount of " + std::to_string(count);
      return false;
    }
    for (int32_t i = 0; i < count; ++i) {
      std::string dependency;
      if (!ReadText(record->dependencies[i], name + ": dependencies[" + std::to_string(i) + "]", dependency,
                    error))
        return false;
      description.dependencies.push_back(std::move(dependency));
    }
    modules.push_back(std::move(description));
  }
  return true;
}

} // namespace

std::string DefaultModulePath() {
  namespace fs = std::filesystem;
  // UTF-8 both ways, as the loader takes it, whatever the system's code page.
  const fs::path folder = PathFromUtf8(ExecutableDirectory());
  const fs::path beside = folder / MIRELDA_MODULE_FILE_NAME;
  const fs::path above = (folder / ".." / MIRELDA_MODULE_FILE_NAME).make_preferred();
  std::error_code error;
  return Utf8FromPath(fs::exists(beside, error) || !fs::exists(above, error) ? beside : above);
}

std::unique_ptr<LoadedModule> LoadedModule::Load(EmulatedHost &host, const std::string &path,
                                                 std::string &error, LoadFailure *failure) {
  LoadFailure ignored = LoadFailure::kNone;
  LoadFailure &why = failure != nullptr ? *failure : ignored;
  why = LoadFailure::kFailed;
  std::unique_ptr<LoadedModule> module(new LoadedModule());
  module->host_ = &host;
  module->path_ = path;
  module->library_ = SharedLibrary::Open(path, error);
  if (!module->library_) return nullptr;
  // Before anything of the library is read or written: one serving another host is that
  // host's, g_maxon and all.
  std::string heldAs;
  if (!Claim(*module->library_, path, heldAs)) {
    error = path + ": the library is serving another host (loaded as " + heldAs +
            "); a module library serves one host at a time: unload it there first";
    why = LoadFailure::kInUse;
    return nullptr;
  }
  module->claimed_ = true;

  // Every name the module's export list holds, each in a field of its own name.
  struct {
#define MIRELDA_EXPORT_FIELD(name) void *name = nullptr;
    MIRELDA_MODULE_EXPORTS(MIRELDA_EXPORT_FIELD)
#undef MIRELDA_EXPORT_FIELD
  } exports;
  bool complete = true;
#define MIRELDA_RESOLVE_EXPORT(name)              \
  exports.name = module->library_->Symbol(#name); \
  complete = complete && exports.name != nullptr;
  MIRELDA_MODULE_EXPORTS(MIRELDA_RESOLVE_EXPORT)
#undef MIRELDA_RESOLVE_EXPORT
  if (!complete) {
    error = path + ": does not export " + ExportNames();
    return nullptr;
  }
  auto *info = static_cast<ModuleInfo *>(exports.g_maxon);
  std::string malformed;
  if (!ReadRecords(*info, module->modules_, malformed)) {
    error = path + ": " + malformed;
    return nullptr;
  }
  module->main_ = reinterpret_cast<C4dMainFn>(exports.c4d_main);
  module->capture_ = reinterpret_cast<MireldaViewportCaptureFn>(exports.MireldaViewportCapture);
  module->info_ = info;
  module->info_->initializer = host.Initializer();
  why = LoadFailure::kNone;
  return module;
}

LoadedModule::~LoadedModule() {
  while (nesting_ > 0) End();
  host_->SetModuleMayCall(false);
  if (info_ != nullptr) info_->initializer = nullptr;
  // Only once the module has let go of this host may another take the library.
  if (claimed_) Unclaim(*library_);
}

int32_t LoadedModule::Main(int32_t action, void *p1, void *p2, void *p3) {
  // The host's own view of the module, by the module's rules: initialises and ends nest,
  // refused initialises included, and only the outermost initialise binds a table. The
  // module may call the host from the moment an outermost initialise carrying this host's
  // table succeeds until the end that brings the count back to zero.
  const bool outermost = action == C4D_ACTION_INITIALIZE && nesting_ == 0;
  if (outermost) host_->SetModuleMayCall(true); // the module may ask during the call
  if (action == C4D_ACTION_INITIALIZE) {
    const auto *table = static_cast<const HostFunctionTable *>(p1);
    sentTable_ = table != nullptr;
    sentApiVersion_ = table != nullptr ? table->apiVersion : 0;
    sentTableSize_ = table != nullptr ? table->structSize : 0;
    sentPath_ = p3 != nullptr;
  }
  const int32_t answer = main_(action, p1, p2, p3);
  if (action == C4D_ACTION_INITIALIZE) {
    ++nesting_;
    if (outermost && (answer != C4D_MAIN_OK || p1 != host_->Table())) host_->SetModuleMayCall(false);
  } else if (action == C4D_ACTION_END && nesting_ > 0 && --nesting_ == 0) {
    host_->SetModuleMayCall(false);
  }
  return answer;
}

int32_t LoadedModule::Initialize() {
  return Main(C4D_ACTION_INITIALIZE, const_cast<HostFunctionTable *>(host_->Table()), nullptr,
              const_cast<char *>(path_.c_str()));
}

int32_t LoadedModule::InitializeAs(int32_t apiVersion, bool withPath) {
  host_->Settings().apiVersion = apiVersion;
  return Main(C4D_ACTION_INITIALIZE, const_cast<HostFunctionTable *>(host_->Table()), nullptr,
              withPath ? const_cast<char *>(path_.c_str()) : nullptr);
}

std::string LoadedModule::InitializeRefusal(int32_t answer) const {
  if (answer == C4D_MAIN_OK) return "";
  std::string why;
  const auto add = [&why](const std::string &reason) { why += (why.empty() ? "" : "; ") + reason; };
  if (!sentTable_) add("the host sent no function table");
  if (sentTable_ && !HostApiVersionIsSupported(sentApiVersion_))
    add("the host's API version " + std::to_string(sentApiVersion_) + " is below " +
        std::to_string(HOST_API_VERSION_MIN) + ", the oldest the module takes");
  if (sentTable_ && sentTableSize_ < sizeof(HostFunctionTable))
    add("the host's function table is " + std::to_string(sentTableSize_) + " bytes, less than the " +
        std::to_string(sizeof(HostFunctionTable)) + " the module reads");
  if (!sentPath_) add("the host sent no module path");
  return why.empty() ? "the module gave no reason the host can see" : why;
}

bool LoadedModule::Launch() { return Initialize() == C4D_MAIN_OK && Start() == C4D_MAIN_OK; }

} // namespace mirelda::host

// A module library loaded the way the host loads one: by file name, its records read from
// g_maxon, its entry driven through the lifecycle.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "emulated_host.h"
#include "mirelda_viewport.h"
#include "shared_library.h"

namespace mirelda::host {

struct ModuleDescription {
  std::string identifier;
  std::vector<std::string> dependencies;
};

// The module beside the running program, as a build tree has it; when there is none there,
// the one in the folder above, as a release has the tool in the plug-in folder's
// emulated_host/. The first when neither exists, so that the error names it. UTF-8.
std::string DefaultModulePath();

// Why LoadedModule::Load gave no module.
enum class LoadFailure {
  kNone,
  // The file cannot be loaded, lacks an export, or its g_maxon is not one the host reads
  // (another version, or a record that breaks the bounds of module_info_bounds.h).
  kFailed,
  // The library is serving another host of this process.
  kInUse,
};

class LoadedModule {
public:
  // Loads `path` (UTF-8), resolves every name of the module's export list, checks g_maxon
  // and reads its records, and hands `host`'s initialiser to the library. Null, a reason
  // naming what is wrong and, when `failure` is given, why, when any of it fails. `host`
  // must outlive the module. Any thread.
  //
  // A library serves one host at a time: the module keeps its host in globals (g_maxon's
  // initialiser, the table it was initialised with), which a second host would take over
  // and then free under the first. So a library that a LoadedModule of this process holds
  // is refused (kInUse) until that module is destroyed: the same loaded library, however
  // the path names it (the loader's handle decides; copies under other file names are
  // other libraries). The record of libraries in use is process-wide and thread-safe; each
  // copy of this code keeps its own (the embeddable host's library and a program linking
  // the static library do not see each other's hosts).
  static std::unique_ptr<LoadedModule> Load(EmulatedHost &host, const std::string &path, std::string &error,
                                            LoadFailure *failure = nullptr);
  // Ends the module once for every initialise the host sent and has not ended, refused ones
  // too, then unloads: whoever else keeps the library loaded finds the module at rest, not
  // started and bound to no host, and the next host's initialise is an outermost one.
  ~LoadedModule();
  LoadedModule(const LoadedModule &) = delete;
  LoadedModule &operator=(const LoadedModule &) = delete;

  const std::vector<ModuleDescription> &Modules() const { return modules_; }
  const std::string &Path() const { return path_; }

  // The plug-in entry as it stands; the host's bookkeeping follows what it sends.
  int32_t Main(int32_t action, void *p1 = nullptr, void *p2 = nullptr, void *p3 = nullptr);
  // The host's own calls: initialise with its table and the module's path, start, end.
  int32_t Initialize();
  // Initialise as a host of API version `apiVersion` does (its table carries that version
  // from then on), with the module's path or, where `withPath` is false, none.
  int32_t InitializeAs(int32_t apiVersion, bool withPath);
  // Why the module may have refused the host's initialise with `answer`, from what the host
  // sent it: an API version below the oldest the module takes, a table shorter than the
  // module reads, no module path. "" for an answer of success.
  std::string InitializeRefusal(int32_t answer) const;
  int32_t Start() { return Main(C4D_ACTION_START); }
  int32_t End() { return Main(C4D_ACTION_END); }
  // Initialise and start, as a host does at launch. True when both succeeded.
  bool Launch();
  // Initialises sent, refused ones too, less ends sent: as many ends bring the module back
  // to rest.
  int32_t OpenInitialises() const { return nesting_; }

  MireldaViewportCaptureFn Capture() const { return capture_; }

private:
  LoadedModule() = default;
  EmulatedHost *host_ = nullptr;
  std::unique_ptr<SharedLibrary> library_;
  std::string path_;
  C4dMainFn main_ = nullptr;
  ModuleInfo *info_ = nullptr;
  MireldaViewportCaptureFn capture_ = nullptr;
  std::vector<ModuleDescription> modules_;
  // Initialises sent, answered with success or not, less ends sent: the module counts a
  // refused initialise too, and is at rest only once it has been ended for each.
  int32_t nesting_ = 0;
  // What the last initialise carried, for InitializeRefusal: the table's API version and
  // size as the module read them (none without a table), and whether a path came with it.
  bool sentTable_ = false;
  int32_t sentApiVersion_ = 0;
  uint32_t sentTableSize_ = 0;
  bool sentPath_ = false;
  bool claimed_ = false; // the library is recorded as serving host_
};

} // namespace mirelda::host

/*
 * Checks what the module's library file exports and what its g_maxon data says. The export-name
 * check, and on Windows the library-name check, read the export table found for the module's path;
 * the g_maxon checks load the library, take the symbol's address and copy the data out piece by
 * piece. Each check is self-contained: it returns an empty string when the rule holds, otherwise
 * text saying what was found instead. AddExportCases pairs each check with its name and rule, so
 * the work happens only when a case is run.
 */
#include "cases_exports.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "case_text.h"
#include "child_process.h"
#include "export_table.h"
#include "mirelda_viewport.h"
#include "module_exports.h"
#include "module_info_bounds.h"
#include "rig.h"
#include "shared_library.h"
#include "validate_identity.h"

namespace mirelda::validate {
namespace {

// The names of the module's export list, project/exports.txt.
const std::vector<std::string> &ExpectedExports() {
// Each entry of the export list expands to its own name as a string literal followed by a comma,
// so an entry foo becomes "foo", in the initialiser. The comma after the last one is allowed
// there.
#define MIRELDA_EXPORT_NAME(name) #name,
  static const std::vector<std::string> names = {MIRELDA_MODULE_EXPORTS(MIRELDA_EXPORT_NAME)};
#undef MIRELDA_EXPORT_NAME
  return names;
}

// Sorts the differences into three groups before answering, so one run reports all of them. An
// unexpected name goes into `extra` each time it occurs and is never counted as a duplicate.
std::string CheckExportNames(const CaseContext &context) {
  const std::vector<std::string> &expected = ExpectedExports();
  ExportTable table;
  std::string error;
  if (!ReadExportTable(context.modulePath, table, error)) return error;
  std::vector<std::string> missing, extra, twice;
  for (const std::string &name : expected)
    if (std::find(table.names.begin(), table.names.end(), name) == table.names.end()) missing.push_back(name);
  // Only the part of the table before position i is searched for a duplicate. With an expected
  // name a in the table {a, b, a}, nothing is found at i = 0 because the range is empty, and at i
  // = 2 the earlier a is found, so the name is reported once.
  for (size_t i = 0; i < table.names.size(); ++i) {
    const std::string &name = table.names[i];
    if (std::find(expected.begin(), expected.end(), name) == expected.end())
      extra.push_back(Quoted(name));
    else if (std::find(table.names.begin(), table.names.begin() + static_cast<std::ptrdiff_t>(i), name) !=
             table.names.begin() + static_cast<std::ptrdiff_t>(i))
      twice.push_back(name);
  }
  std::vector<std::string> wrong;
  if (!missing.empty()) wrong.push_back("it does not export " + Joined(missing));
  if (!extra.empty()) wrong.push_back("it also exports " + Joined(extra));
  if (!twice.empty()) wrong.push_back("it exports " + Joined(twice) + " more than once");
  if (wrong.empty()) return "";
  return Joined(wrong, "; ") + " (" + table.format +
         " exports: " + (table.names.empty() ? std::string("none") : Joined(table.names)) + ")";
}

#ifdef _WIN32
// Only a Windows library records its own name; the host finds the module by that name.
std::string CheckLibraryName(const CaseContext &context) {
  // The format is tested before the name, so a file of another kind is reported as such and not as
  // a library without an export directory.
  ExportTable table;
  std::string error;
  if (!ReadExportTable(context.modulePath, table, error)) return error;
  if (table.format != "PE") return "the file is " + table.format + ", not a Windows library";
  if (!table.hasLibraryName) return "the file has no export directory";
  if (table.libraryName == MIRELDA_MODULE_FILE_NAME_WINDOWS) return "";
  return "its export directory records " + Quoted(table.libraryName);
}
#endif

// g_maxon and its records, read through pointers the module set, each checked readable
// before it is followed, each count and string bounded as the host's loader bounds them
// (module_info_bounds.h).

// A string of a record: true, with `text`, when its NUL is within its first
// MIRELDA_MODULE_TEXT_BYTES_MAX bytes.
bool ReadBounded(const char *address, std::string &text, std::string &why) {
  // The length of `text` doubles as the loop's counter, since each pass either returns or appends
  // one byte. The longest string accepted therefore has one character fewer than the limit, which
  // leaves room for its NUL. `why` is worded to follow "is" in the caller's sentence.
  text.clear();
  if (address == nullptr) {
    why = "a null pointer";
    return false;
  }
  // A byte at a time: nothing past the string's end is read, not even from the same page.
  for (const char *at = address; text.size() < MIRELDA_MODULE_TEXT_BYTES_MAX; ++at) {
    char byte = 0;
    if (!CopyIfReadable(at, &byte, 1)) {
      why = "memory that cannot be read";
      return false;
    }
    if (byte == '\0') return true;
    text.push_back(byte);
  }
  why = "no string that ends within " + std::to_string(MIRELDA_MODULE_TEXT_BYTES_MAX) + " bytes";
  return false;
}

// Copies of the two structures, so their fields can be used without touching the module again. The
// pointers inside them still lead into the module's memory and hold only while the library stays
// loaded.
struct ModuleInfoRead {
  ModuleInfo info{};
  ModuleRecord first{};
};

// "" when g_maxon is there, readable and of the right version, and, unless `versionOnly`,
// its record list is readable and ends, with `read.first` its first record.
std::string ReadModuleInfo(const CaseContext &context, bool versionOnly, ModuleInfoRead &read,
                           std::unique_ptr<host::SharedLibrary> &library) {
  // The library is handed back through `library` because callers go on following pointers from
  // `read.first`; they must keep it until they are done. Any non-empty return means `read` may be
  // filled only in part.
  std::string error;
  library = IntoModule("its loading", [&] { return host::SharedLibrary::Open(context.modulePath, error); });
  if (!library) return error;
  const void *symbol = library->Symbol("g_maxon");
  if (symbol == nullptr) return "the library exports no g_maxon";
  if (!CopyIfReadable(symbol, &read.info, sizeof(read.info))) return "g_maxon cannot be read";
  // Tested before the modules pointer is followed, because a different version gives no ground for
  // trusting the layout of what comes after it.
  if (read.info.version != HOST_MODULE_INFO_VERSION)
    return "g_maxon's first field is " + std::to_string(read.info.version) +
           ", where it must be the 64-bit " + std::to_string(HOST_MODULE_INFO_VERSION);
  if (versionOnly) return "";
  if (read.info.modules == nullptr) return "g_maxon lists no module record (its modules pointer is null)";
  const ModuleRecord *at = read.info.modules;
  // The limit is tested before the next record is read, so a list of exactly the maximum length
  // passes and one more record fails. It also ends the walk when a record's next pointer leads
  // back into the list.
  for (int n = 0; at != nullptr; ++n) {
    if (n == MIRELDA_MODULE_RECORDS_MAX)
      return "g_maxon's record list does not end within " + std::to_string(MIRELDA_MODULE_RECORDS_MAX) +
             " records";
    ModuleRecord record{};
    if (!CopyIfReadable(at, &record, sizeof(record)))
      return "g_maxon's record " + std::to_string(n) + " points at memory that cannot be read";
    // Later records are copied only to reach their next pointers; their contents are not checked.
    if (n == 0) read.first = record;
    at = record.next;
  }
  // A size above sizeof(ModuleRecord) is accepted, since the fields used here are then still
  // covered. Only the first record is held to this.
  if (read.first.structSize < sizeof(ModuleRecord))
    return "g_maxon's module record gives its size as " + std::to_string(read.first.structSize) +
           " bytes, too small for the fields of a record (" + std::to_string(sizeof(ModuleRecord)) + ")";
  return "";
}

// Stops after the version, so a broken record list fails the identifier and frameworks cases but
// not this one.
std::string CheckVersion(const CaseContext &context) {
  ModuleInfoRead read;
  std::unique_ptr<host::SharedLibrary> library;
  return ReadModuleInfo(context, true, read, library);
}

// `library` stays in scope to the end because the identifier is read from the module's own memory.
std::string CheckIdentifier(const CaseContext &context) {
  ModuleInfoRead read;
  std::unique_ptr<host::SharedLibrary> library;
  if (std::string error = ReadModuleInfo(context, false, read, library); !error.empty()) return error;
  std::string identifier, why;
  if (!ReadBounded(read.first.identifier, identifier, why)) return "the record's identifier is " + why;
  if (identifier != MIRELDA_VALIDATE_MODULE_ID) return "the record's identifier is " + Quoted(identifier);
  return "";
}

std::string CheckFrameworks(const CaseContext &context) {
  ModuleInfoRead read;
  std::unique_ptr<host::SharedLibrary> library;
  if (std::string error = ReadModuleInfo(context, false, read, library); !error.empty()) return error;
  const std::vector<std::string> expected = {MIRELDA_VALIDATE_FRAMEWORKS};
  const int32_t count = read.first.dependencyCount;
  // The range is tested before the count becomes a size: -1 converted to size_t would ask for an
  // enormous vector.
  if (count < 0 || count > MIRELDA_MODULE_DEPENDENCIES_MAX)
    return "the record gives " + std::to_string(count) + " frameworks, not a count of 0 to " +
           std::to_string(MIRELDA_MODULE_DEPENDENCIES_MAX);
  std::vector<const char *> pointers(static_cast<size_t>(count));
  // With a count of 0 the list pointer is not looked at and may be null. Otherwise the whole
  // pointer array is copied first, and each string it leads to is then checked separately.
  if (count > 0 &&
      (read.first.dependencies == nullptr ||
       !CopyIfReadable(read.first.dependencies, pointers.data(), pointers.size() * sizeof(const char *))))
    return "the record's list of " + std::to_string(count) + " frameworks cannot be read";
  std::vector<std::string> frameworks;
  for (int32_t i = 0; i < count; ++i) {
    std::string name, why;
    if (!ReadBounded(pointers[static_cast<size_t>(i)], name, why))
      return "the record's framework " + std::to_string(i) + " is " + why;
    frameworks.push_back(name);
  }
  // Vector equality makes order and repetition matter: the right frameworks in another order fail.
  if (frameworks == expected) return "";
  std::vector<std::string> quoted;
  for (const std::string &name : frameworks) quoted.push_back(Quoted(name));
  return "the record lists " + std::to_string(count) + (count == 1 ? " framework" : " frameworks") +
         (quoted.empty() ? std::string() : ": " + Joined(quoted));
}

} // namespace

// The rules are built from the same constants the checks compare with, so the report's text
// follows a change in them.
void AddExportCases(std::vector<Case> &cases) {
  cases.push_back({.name = "exports/names",
                   .rule = "the library exports exactly " + Joined(ExpectedExports()) + ", by name",
                   .run = CheckExportNames});
#ifdef _WIN32
  cases.push_back(
      {.name = "exports/library_name",
       .rule = "the library's export directory records its name as " MIRELDA_MODULE_FILE_NAME_WINDOWS,
       .run = CheckLibraryName});
#endif
  cases.push_back(
      {.name = "exports/g_maxon_version",
       .rule = "g_maxon's first field is the 64-bit number " + std::to_string(HOST_MODULE_INFO_VERSION),
       .run = CheckVersion});
  cases.push_back({.name = "exports/identifier",
                   .rule = "g_maxon's module record carries the identifier " MIRELDA_VALIDATE_MODULE_ID,
                   .run = CheckIdentifier});
  cases.push_back({.name = "exports/frameworks",
                   .rule = "g_maxon's module record lists the frameworks " +
                           Joined(std::vector<std::string>{MIRELDA_VALIDATE_FRAMEWORKS}) + ", in that order",
                   .run = CheckFrameworks});
}

} // namespace mirelda::validate

// What a module library's file says it exports, read from the file's bytes rather than
// from a loaded copy: the loader would run the library's code first, and would resolve a
// name the library does not export itself from elsewhere in the process.
//
// Reads the whole file; nothing is kept. Any thread.
#pragma once

#include <string>
#include <vector>

namespace mirelda::validate {

struct ExportTable {
  std::string format;             // "ELF" or "PE"
  std::vector<std::string> names; // every name exported, in the file's order
  // PE only: the library name the export directory records; hasLibraryName false when
  // the file has no export directory.
  std::string libraryName;
  bool hasLibraryName = false;
};

// An ELF shared object's defined, default- or protected-visibility global and weak
// symbols from its dynamic symbol table, or a PE image's export directory, by the file's
// first bytes. False with a reason when the file cannot be read or is neither, or when a
// table points outside the file. `path` is UTF-8.
bool ReadExportTable(const std::string &path, ExportTable &table, std::string &error);

} // namespace mirelda::validate

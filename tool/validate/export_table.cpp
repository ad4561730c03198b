/*
 * Lists the names a library exports by parsing its file, without loading it. ReadExportTable takes
 * the whole file into memory and lets its first bytes choose between the ELF and the PE reader.
 * Both go through Bytes, whose bounds checks turn a bad offset into a false result. On failure the
 * reason is in error, and table may already hold part of the names.
 */
#include "export_table.h"

#include <cstdint>
#include <fstream>

#include "utf8_path.h"

namespace mirelda::validate {
namespace {

// The file's bytes, every read checked against its end: a table that points past it is a
// broken file, not a reason to read past the buffer.
class Bytes {
public:
  explicit Bytes(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  size_t Size() const { return bytes_.size(); }
  bool Has(uint64_t offset, uint64_t length) const {
    // Subtracting after the first test avoids offset + length, which could wrap around. In a
    // 100-byte file, offset 96 allows a length of 4 but not 5.
    return offset <= bytes_.size() && length <= bytes_.size() - offset;
  }
  // Little-endian, `length` bytes at `offset`; false past the end.
  bool Read(uint64_t offset, unsigned length, uint64_t &value) const {
    // On failure value is left alone, so a caller that set it to 0 and ignores the result sees 0.
    if (!Has(offset, length)) return false;
    value = 0;
    // The lowest byte comes first: 50 45 00 00 reads as 0x4550.
    for (unsigned i = 0; i < length; ++i) value |= uint64_t{bytes_[offset + i]} << (8 * i);
    return true;
  }
  // A NUL-terminated name of at most `limit` bytes.
  bool Name(uint64_t offset, std::string &name, size_t limit = 4096) const {
    name.clear();
    // A name of 4096 characters still gets its NUL examined and passes; one of 4097 ends the loop
    // and fails, as does a name cut off by the file's end.
    for (uint64_t at = offset; at < bytes_.size() && name.size() <= limit; ++at) {
      if (bytes_[at] == 0) return true;
      name.push_back(static_cast<char>(bytes_[at]));
    }
    return false;
  }
  const uint8_t *Data() const { return bytes_.data(); }

private:
  std::vector<uint8_t> bytes_;
};

bool ReadElf(const Bytes &file, ExportTable &table, std::string &error) {
  table.format = "ELF";
  const uint8_t *ident = file.Data();
  // The size is tested first because ident is indexed straight after it, with no check of its own.
  // Class 2 means 64-bit and data encoding 1 little-endian.
  if (file.Size() < 64 || ident[4] != 2 || ident[5] != 1) {
    error = "not a 64-bit little-endian ELF file";
    return false;
  }
  uint64_t sectionsAt = 0, entrySize = 0, count = 0;
  // Once the whole header table is known to lie in the file, with entries of at least 64 bytes,
  // the fixed fields of a section header can be read below without testing each result.
  if (!file.Read(0x28, 8, sectionsAt) || !file.Read(0x3A, 2, entrySize) || !file.Read(0x3C, 2, count) ||
      count == 0 || entrySize < 64 || !file.Has(sectionsAt, entrySize * count)) {
    error = "the ELF file has no readable section headers";
    return false;
  }
  constexpr uint64_t kDynamicSymbols = 11; // SHT_DYNSYM
  for (uint64_t s = 0; s < count; ++s) {
    const uint64_t header = sectionsAt + s * entrySize;
    uint64_t type = 0, offset = 0, size = 0, link = 0, symbolSize = 0;
    file.Read(header + 4, 4, type);
    if (type != kDynamicSymbols) continue;
    file.Read(header + 0x18, 8, offset);
    file.Read(header + 0x20, 8, size);
    // For a symbol table this is the index of the section that holds its strings, so it must be
    // below count before it is used to find that header.
    file.Read(header + 0x28, 4, link);
    file.Read(header + 0x38, 8, symbolSize);
    uint64_t stringsAt = 0, stringsSize = 0;
    // The minimum of 24 bytes is the size of a 64-bit ELF symbol. It also rules out a stride of 0,
    // with which the loop below would not end.
    if (symbolSize < 24 || !file.Has(offset, size) || link >= count ||
        !file.Read(sectionsAt + link * entrySize + 0x18, 8, stringsAt) ||
        !file.Read(sectionsAt + link * entrySize + 0x20, 8, stringsSize) ||
        !file.Has(stringsAt, stringsSize)) {
      error = "the ELF file's dynamic symbol table points outside the file";
      return false;
    }
    // An incomplete entry at the end is ignored: 50 bytes of 24-byte symbols give two.
    for (uint64_t at = offset; at + symbolSize <= offset + size; at += symbolSize) {
      uint64_t nameAt = 0, info = 0, other = 0, sectionIndex = 0;
      file.Read(at, 4, nameAt);
      file.Read(at + 4, 1, info);
      file.Read(at + 5, 1, other);
      file.Read(at + 6, 2, sectionIndex);
      // The binding is the upper half of the byte: an info of 0x12 is binding 1, a global, with
      // type 2, a function.
      const uint64_t binding = info >> 4, visibility = other & 3;
      const bool global = binding == 1 || binding == 2 || binding == 10; // GLOBAL, WEAK, GNU_UNIQUE
      const bool visible = visibility == 0 || visibility == 3;           // DEFAULT, PROTECTED
      // Section index 0 marks a symbol this library imports rather than defines. Local, hidden and
      // internal symbols can't be linked to from outside, and a name offset of 0 means no name.
      if (sectionIndex == 0 || !global || !visible || nameAt == 0) continue;
      std::string name;
      if (nameAt >= stringsSize || !file.Name(stringsAt + nameAt, name)) {
        error = "the ELF file's dynamic symbol table names a symbol outside its strings";
        return false;
      }
      table.names.push_back(name);
    }
    return true;
  }
  error = "the ELF file has no dynamic symbol table: it exports nothing";
  return false;
}

bool ReadPe(const Bytes &file, ExportTable &table, std::string &error) {
  table.format = "PE";
  uint64_t headerAt = 0, signature = 0;
  // The field at 0x3C holds the offset of the PE header, which starts with the letters PE and two
  // zero bytes.
  if (!file.Read(0x3C, 4, headerAt) || !file.Read(headerAt, 4, signature) || signature != 0x4550) {
    error = "an MZ file without a PE header";
    return false;
  }
  uint64_t sectionCount = 0, optionalSize = 0, magic = 0;
  file.Read(headerAt + 6, 2, sectionCount);
  file.Read(headerAt + 20, 2, optionalSize);
  const uint64_t optional = headerAt + 24;
  // This read lies beyond the two unchecked ones above, so its success shows that they were inside
  // the file too. 0x10B is PE32 and 0x20B is PE32+, whose wider fields move the directories from
  // 96 to 112.
  if (!file.Read(optional, 2, magic) || (magic != 0x10B && magic != 0x20B)) {
    error = "the PE file has no optional header of a known kind";
    return false;
  }
  const uint64_t directories = optional + (magic == 0x20B ? 112 : 96);
  uint64_t directoryCount = 0, exportRva = 0, exportSize = 0;
  // The directory count is the four bytes just before the first directory, and the export
  // directory is the first.
  file.Read(directories - 4, 4, directoryCount);
  if (directoryCount < 1 || !file.Read(directories, 4, exportRva) ||
      !file.Read(directories + 4, 4, exportSize) || exportRva == 0) {
    return true; // no export directory: nothing exported, no name recorded
  }
  const uint64_t sections = optional + optionalSize;
  // Section headers are 40 bytes each. Checking the table once here lets offsetOf ignore the
  // results of its own reads.
  if (!file.Has(sections, sectionCount * 40)) {
    error = "the PE file's section table lies outside the file";
    return false;
  }
  // The file offset of an address in the loaded image, or false when no section holds it.
  auto offsetOf = [&](uint64_t rva, uint64_t &offset) {
    for (uint64_t s = 0; s < sectionCount; ++s) {
      uint64_t virtualSize = 0, address = 0, rawSize = 0, rawAt = 0;
      file.Read(sections + s * 40 + 8, 4, virtualSize);
      file.Read(sections + s * 40 + 12, 4, address);
      file.Read(sections + s * 40 + 16, 4, rawSize);
      file.Read(sections + s * 40 + 20, 4, rawAt);
      // Bounded by the size in the file, as the rest of a section exists in memory alone. With
      // address 0x1000, rawSize 0x200 and rawAt 0x400, 0x1010 maps to 0x410 while 0x1200 has no
      // offset.
      if (rva >= address && rva - address < rawSize) {
        offset = rawAt + (rva - address);
        return file.Has(offset, 1);
      }
    }
    return false;
  };
  uint64_t directory = 0, nameRva = 0, nameCount = 0, namesRva = 0, namesAt = 0, nameAt = 0;
  if (!offsetOf(exportRva, directory) || !file.Read(directory + 12, 4, nameRva) ||
      !file.Read(directory + 24, 4, nameCount) || !file.Read(directory + 32, 4, namesRva)) {
    error = "the PE file's export directory lies outside the file";
    return false;
  }
  if (!offsetOf(nameRva, nameAt) || !file.Name(nameAt, table.libraryName)) {
    error = "the PE file's export directory records no readable library name";
    return false;
  }
  table.hasLibraryName = true;
  // A library may export by ordinal alone. It then has no name table to locate, so this must come
  // before namesRva is looked up.
  if (nameCount == 0) return true;
  // offsetOf vouches for one byte, so the full table of 4-byte entries needs its own check.
  if (nameCount > 65536 || !offsetOf(namesRva, namesAt) || !file.Has(namesAt, nameCount * 4)) {
    error = "the PE file's export name table lies outside the file";
    return false;
  }
  for (uint64_t i = 0; i < nameCount; ++i) {
    uint64_t rva = 0, at = 0;
    std::string name;
    file.Read(namesAt + i * 4, 4, rva);
    // The entries are addresses in the loaded image, not file offsets, and are mapped one by one.
    if (!offsetOf(rva, at) || !file.Name(at, name)) {
      error = "the PE file's export name table names a string outside the file";
      return false;
    }
    table.names.push_back(name);
  }
  return true;
}

} // namespace

bool ReadExportTable(const std::string &path, ExportTable &table, std::string &error) {
  // Cleared first, so a table used before brings no old names along.
  table = {};
  std::ifstream in(PathFromUtf8(path), std::ios::binary);
  if (!in) {
    error = "cannot open " + path;
    return false;
  }
  // A module is a few megabytes at most; anything far larger is not one.
  constexpr std::streamoff kLargest = std::streamoff{1} << 30;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  // A failed tellg gives -1, which is refused here before it could become a huge vector size.
  if (size < 0 || size > kLargest) {
    error = "cannot read " + path + ": not a library of a size the validator reads";
    return false;
  }
  // The size was found by seeking to the end, so reading must go back to the start.
  in.seekg(0);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  // An empty file skips the read and ends at the last error below, since it matches neither
  // signature.
  if (size > 0 && !in.read(reinterpret_cast<char *>(bytes.data()), size)) {
    error = "cannot read " + path;
    return false;
  }
  const Bytes file(std::move(bytes));
  if (file.Size() >= 4 && file.Data()[0] == 0x7F && file.Data()[1] == 'E' && file.Data()[2] == 'L' &&
      file.Data()[3] == 'F')
    return ReadElf(file, table, error);
  if (file.Size() >= 2 && file.Data()[0] == 'M' && file.Data()[1] == 'Z') return ReadPe(file, table, error);
  error = path + " is neither an ELF nor a PE library";
  return false;
}

} // namespace mirelda::validate

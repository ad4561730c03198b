#include "image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#define NOMINMAX // std::min, not windows.h's macro
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <csetjmp>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#include "utf8_path.h"

// PNG comes from libpng where the platform has it, and from stb's single-file codecs
// where it does not (the Windows cross build). The build names the backend.
#define MIRELDA_PNG_NONE 0
#define MIRELDA_PNG_LIBPNG 1
#define MIRELDA_PNG_STB 2
#if MIRELDA_PNG_BACKEND == MIRELDA_PNG_LIBPNG
#include <png.h>
#elif MIRELDA_PNG_BACKEND == MIRELDA_PNG_STB
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_WRITE_NO_STDIO
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image.h>
#include <stb_image_write.h>
#endif

namespace mirelda::tool {
namespace {

namespace fs = std::filesystem;

// A header longer than this is no header a user meant.
constexpr size_t kMaxPpmHeader = 4096;

bool EndsWith(const std::string &text, const char *suffix) {
  const size_t n = std::strlen(suffix);
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = text[text.size() - n + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string SizeText(int64_t width, int64_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

bool CheckSize(const char *format, int64_t width, int64_t height, std::string &error) {
  if (width >= 1 && height >= 1 && width <= kMaxFileSide && height <= kMaxFileSide &&
      width * height <= kMaxFilePixels)
    return true;
  error = std::string(format) + " size " + SizeText(width, height) +
          " is outside what the tool serves from a file (1 to " + std::to_string(kMaxFileSide) +
          " a side, " + std::to_string(kMaxFilePixels) + " pixels)";
  return false;
}

// Bytes from an open file or from memory, one at a time with one of lookahead, so that a
// header can be read without reading what follows it.
class ByteSource {
public:
  explicit ByteSource(std::FILE *file) : file_(file) {}
  explicit ByteSource(const std::vector<uint8_t> &memory) : memory_(&memory) {}

  int Peek() {
    if (!peeked_) {
      peek_ = Get();
      peeked_ = true;
    }
    return peek_;
  }
  int Next() {
    const int c = Peek();
    peeked_ = false;
    if (c >= 0) ++consumed_;
    return c;
  }
  size_t Read(uint8_t *out, size_t size) {
    size_t done = 0;
    if (size > 0 && peeked_) {
      const int c = Next();
      if (c < 0) return 0;
      out[done++] = static_cast<uint8_t>(c);
    }
    if (file_ != nullptr) {
      done += std::fread(out + done, 1, size - done, file_);
    } else {
      const size_t n = std::min(size - done, memory_->size() - at_);
      std::memcpy(out + done, memory_->data() + at_, n);
      at_ += n;
      done += n;
    }
    return done;
  }
  size_t Consumed() const { return consumed_; }
  bool Failed() const { return file_ != nullptr && std::ferror(file_) != 0; }

private:
  int Get() {
    if (file_ != nullptr) return std::getc(file_);
    return at_ < memory_->size() ? (*memory_)[at_++] : -1;
  }

  std::FILE *file_ = nullptr;
  const std::vector<uint8_t> *memory_ = nullptr;
  size_t at_ = 0, consumed_ = 0;
  int peek_ = -1;
  bool peeked_ = false;
};

// One header number of a PPM, after the white space or comment that must part it from
// what came before.
bool PpmNumber(ByteSource &in, int64_t &value) {
  bool parted = false;
  for (;;) {
    if (in.Consumed() > kMaxPpmHeader) return false;
    const int c = in.Peek();
    if (IsSpace(c)) {
      in.Next();
      parted = true;
    } else if (c == '#') {
      while (in.Peek() >= 0 && in.Peek() != '\n' && in.Consumed() <= kMaxPpmHeader) in.Next();
      parted = true;
    } else {
      break;
    }
  }
  if (!parted || in.Peek() < '0' || in.Peek() > '9') return false;
  value = 0;
  while (in.Peek() >= '0' && in.Peek() <= '9') {
    value = value * 10 + (in.Next() - '0');
    if (value > 1000000000) return false;
  }
  return true;
}

bool ReadPpm(ByteSource &in, RgbImage &image, std::string &error) {
  if (in.Next() != 'P' || in.Next() != '6') {
    error = "not a binary PPM (P6)";
    return false;
  }
  int64_t width = 0, height = 0, maxValue = 0;
  if (!PpmNumber(in, width) || !PpmNumber(in, height) || !PpmNumber(in, maxValue) ||
      !IsSpace(in.Next())) {
    error = in.Failed() ? "cannot read it" : "bad PPM header";
    return false;
  }
  if (!CheckSize("PPM", width, height, error)) return false;
  if (maxValue != 255) {
    error = "PPM is not 8-bit (maximum value " + std::to_string(maxValue) + ")";
    return false;
  }
  const size_t bytes = static_cast<size_t>(width * height * 3);
  image.rgb.assign(bytes, 0);
  const size_t got = in.Read(image.rgb.data(), bytes);
  if (got < bytes) {
    error = in.Failed() ? "cannot read it"
                        : "PPM is truncated: " + std::to_string(got) + " of " +
                              std::to_string(bytes) + " pixel bytes";
    image.rgb.clear();
    return false;
  }
  image.width = width;
  image.height = height;
  return true;
}

const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// The signature, then the IHDR chunk's length, type, width and height.
constexpr size_t kPngSizeEnd = 24;

uint32_t BigEndian32(const uint8_t *p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// The size a PNG's first chunk declares, checked before a decoder allocates for it.
bool CheckPngHeader(const uint8_t *start, size_t size, int64_t &width, int64_t &height,
                    std::string &error) {
  if (size < 8 || std::memcmp(start, kPngSignature, 8) != 0) {
    error = "not a PNG (bad signature)";
    return false;
  }
  if (size < kPngSizeEnd || BigEndian32(start + 8) != 13 || std::memcmp(start + 12, "IHDR", 4) != 0) {
    error = "bad PNG: no image header";
    return false;
  }
  width = BigEndian32(start + 16);
  height = BigEndian32(start + 20);
  return CheckSize("PNG", width, height, error);
}

// How long a PNG of this size can sensibly be: every sample stored at 16 bits
// uncompressed, and room for other chunks.
size_t MaxPngFileBytes(int64_t width, int64_t height) {
  return static_cast<size_t>(width * height * 8 + height + (int64_t{16} << 20));
}

#if MIRELDA_PNG_BACKEND == MIRELDA_PNG_LIBPNG
struct PngInput {
  const uint8_t *data;
  size_t size;
  size_t at;
  char message[160];
};

void PngRead(png_structp png, png_bytep out, size_t size) {
  PngInput *input = static_cast<PngInput *>(png_get_io_ptr(png));
  if (input->size - input->at < size) png_error(png, "the file ends early");
  std::memcpy(out, input->data + input->at, size);
  input->at += size;
}

void PngError(png_structp png, png_const_charp message) {
  PngInput *input = static_cast<PngInput *>(png_get_error_ptr(png));
  std::snprintf(input->message, sizeof(input->message), "%s", message);
  png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

// Only plain data lives between the setjmp and libpng's longjmp: the pixels and row
// pointers belong to the caller.
bool ReadPngRows(png_structp png, png_infop info, RgbImage &image, std::vector<png_bytep> &rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  const int64_t width = png_get_image_width(png, info);
  const int64_t height = png_get_image_height(png, info);
  std::string ignored;
  if (!CheckSize("PNG", width, height, ignored)) png_error(png, "image too large");
  // As stb reduces them: high bytes, grey spread to three channels, alpha dropped.
  png_set_strip_16(png);
  png_set_strip_alpha(png);
  png_set_palette_to_rgb(png);
  png_set_expand_gray_1_2_4_to_8(png);
  png_set_gray_to_rgb(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != static_cast<size_t>(width * 3))
    png_error(png, "unexpected row layout");
  image.rgb.assign(static_cast<size_t>(width * height * 3), 0);
  rows.resize(static_cast<size_t>(height));
  for (int64_t y = 0; y < height; ++y) rows[static_cast<size_t>(y)] = image.rgb.data() + y * width * 3;
  png_read_image(png, rows.data());
  image.width = width;
  image.height = height;
  return true;
}

bool DecodePngBackend(const std::vector<uint8_t> &file, RgbImage &image, std::string &error) {
  PngInput input{file.data(), file.size(), 0, "out of memory"};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &input, PngError, PngWarning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  bool ok = false;
  if (info != nullptr) {
    png_set_read_fn(png, &input, PngRead);
    std::vector<png_bytep> rows;
    ok = ReadPngRows(png, info, image, rows);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  if (!ok) {
    image.rgb.clear();
    error = std::string("bad PNG: ") + input.message;
  }
  return ok;
}

bool EncodePngBackend(int64_t width, int64_t height, const uint8_t *rgb, std::vector<uint8_t> &bytes,
                      std::string &error) {
  png_image png;
  std::memset(&png, 0, sizeof(png));
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(width);
  png.height = static_cast<png_uint_32>(height);
  png.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  if (png_image_write_to_memory(&png, nullptr, &size, 0, rgb, 0, nullptr)) {
    bytes.resize(size);
    if (png_image_write_to_memory(&png, bytes.data(), &size, 0, rgb, 0, nullptr)) {
      bytes.resize(size);
      return true;
    }
  }
  error = std::string("cannot encode the PNG: ") + png.message;
  return false;
}
#elif MIRELDA_PNG_BACKEND == MIRELDA_PNG_STB
bool DecodePngBackend(const std::vector<uint8_t> &file, RgbImage &image, std::string &error) {
  int width = 0, height = 0, channels = 0;
  // Asked for three channels, stb keeps high bytes, spreads grey and drops alpha.
  uint8_t *pixels = stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &width,
                                          &height, &channels, 3);
  if (pixels == nullptr) {
    error = std::string("bad PNG: ") + stbi_failure_reason();
    return false;
  }
  image.width = width;
  image.height = height;
  image.rgb.assign(pixels, pixels + static_cast<size_t>(width) * height * 3);
  stbi_image_free(pixels);
  return true;
}

void AppendBytes(void *context, void *data, int size) {
  const uint8_t *begin = static_cast<const uint8_t *>(data);
  static_cast<std::vector<uint8_t> *>(context)->insert(static_cast<std::vector<uint8_t> *>(context)->end(),
                                                        begin, begin + size);
}

bool EncodePngBackend(int64_t width, int64_t height, const uint8_t *rgb, std::vector<uint8_t> &bytes,
                      std::string &error) {
  bytes.clear();
  if (!stbi_write_png_to_func(AppendBytes, &bytes, static_cast<int>(width), static_cast<int>(height), 3,
                              rgb, static_cast<int>(width * 3))) {
    error = "cannot encode the PNG";
    return false;
  }
  return true;
}
#endif

bool ReadPng(ByteSource &in, RgbImage &image, std::string &error) {
  std::vector<uint8_t> file(kPngSizeEnd);
  file.resize(in.Read(file.data(), file.size()));
  int64_t width = 0, height = 0;
  if (!CheckPngHeader(file.data(), file.size(), width, height, error)) return false;
  // One piece past the longest a PNG of its size can be is enough for DecodePng to refuse it.
  const size_t limit = MaxPngFileBytes(width, height);
  constexpr size_t kPiece = size_t{1} << 20;
  for (size_t got = kPiece; got == kPiece && file.size() <= limit;) {
    const size_t at = file.size();
    file.resize(at + kPiece);
    got = in.Read(file.data() + at, kPiece);
    file.resize(at + got);
  }
  if (in.Failed()) {
    error = "cannot read it";
    return false;
  }
  return DecodePng(file, image, error);
}

} // namespace

bool DecodePpm(const std::vector<uint8_t> &file, RgbImage &image, std::string &error) {
  ByteSource in(file);
  return ReadPpm(in, image, error);
}

bool DecodePng(const std::vector<uint8_t> &file, RgbImage &image, std::string &error) {
  int64_t width = 0, height = 0;
  if (!CheckPngHeader(file.data(), file.size(), width, height, error)) return false;
#if MIRELDA_PNG_BACKEND != MIRELDA_PNG_NONE
  if (file.size() > MaxPngFileBytes(width, height)) {
    error = "PNG file is longer than a " + SizeText(width, height) + " picture can need";
    return false;
  }
  return DecodePngBackend(file, image, error);
#else
  error = "this build reads no PNG; use a PPM";
  return false;
#endif
}

bool ReadImageFile(const std::string &path, RgbImage &image, std::string &error) {
  std::error_code ignored;
  const fs::path name = PathFromUtf8(path);
  if (path.empty() || fs::is_directory(name, ignored)) {
    error = "cannot open " + (path.empty() ? std::string("\"\"") : path) +
            (path.empty() ? ": an empty name" : ": it is a folder");
    return false;
  }
#ifdef _WIN32
  std::FILE *file = _wfopen(name.c_str(), L"rb");
#else
  std::FILE *file = std::fopen(name.c_str(), "rb");
#endif
  if (file == nullptr) {
    error = "cannot open " + path;
    return false;
  }
  ByteSource in(file);
  bool ok = false;
  if (in.Peek() == kPngSignature[0]) {
    ok = ReadPng(in, image, error);
  } else if (in.Peek() == 'P') {
    ok = ReadPpm(in, image, error);
  } else {
    error = in.Failed() ? "cannot read it" : "neither a binary PPM (P6) nor a PNG";
  }
  std::fclose(file);
  if (!ok) error = path + ": " + error;
  return ok;
}

bool IsWritableImageName(const std::string &path) {
#if MIRELDA_PNG_BACKEND != MIRELDA_PNG_NONE
  if (EndsWith(path, ".png")) return true;
#endif
  return EndsWith(path, ".ppm");
}

namespace {

// Every temporary file's name ends so, and no output's may (PendingFile::Open refuses it).
// So no output of this run or of another is ever renamed onto a temporary file, and no
// temporary file is ever made at a name an output goes to: a user's own files, whatever
// their names, are neither written over nor removed.
constexpr char kTemporarySuffix[] = ".mirelda-tmp";

bool IsTemporaryName(std::string name) {
#ifdef _WIN32
  // Windows drops a name's trailing dots and spaces: "x.mirelda-tmp. " is x.mirelda-tmp.
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
#endif
  return EndsWith(name, kTemporarySuffix);
}

// The file an output's bytes go into: the one a link names, so that it is replaced rather
// than the link; a link that names nothing is itself replaced.
fs::path OutputTarget(const fs::path &path) {
  std::error_code failure;
  if (fs::is_symlink(fs::symlink_status(path, failure))) {
    fs::path resolved = fs::canonical(path, failure);
    if (!failure) return resolved;
  }
  return path;
}

// Names as the system compares them: Windows' names ignore case.
bool SameName(const fs::path &a, const fs::path &b) {
  if (a.empty() || b.empty()) return false;
#ifdef _WIN32
  return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
#else
  return a == b;
#endif
}

uint64_t RandomBits() {
  // Only for names that are unlikely to be taken: the exclusive create, not the randomness,
  // keeps two files apart, so a clock will do where the system offers no random device.
  static thread_local std::mt19937_64 engine = [] {
    uint64_t seed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    try {
      std::random_device device;
      seed ^= uint64_t{device()} << 32 | device();
    } catch (...) {
    }
    return std::mt19937_64(seed);
  }();
  return engine();
}

// ".NAME.XXXXXX.mirelda-tmp" beside the target, on its file system so that the rename
// cannot fail for crossing one: hidden where a leading dot hides; the target's name (as
// much of it as leaves the whole within the system's name length) says whose it is.
fs::path TemporaryBeside(const fs::path &target) {
  constexpr size_t kKeptNameBytes = 96;
  std::string name = Utf8FromPath(target.filename());
  if (name.size() > kKeptNameBytes) {
    size_t end = kKeptNameBytes;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end; // whole characters
    name.resize(end);
  }
  // Lower case and digits only: Windows' names ignore case.
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  uint64_t bits = RandomBits();
  std::string random(6, '0');
  for (char &c : random) {
    c = kDigits[bits % 36];
    bits /= 36;
  }
  return target.parent_path() / PathFromUtf8("." + name + "." + random + kTemporarySuffix);
}

// A new file, made for writing only where nothing stands, not even a link: null, with
// errno set (EEXIST when something did), otherwise.
std::FILE *OpenNew(const fs::path &path) {
#ifdef _WIN32
  const int descriptor =
      _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  std::FILE *file = descriptor < 0 ? nullptr : _fdopen(descriptor, "wb");
  if (descriptor >= 0 && file == nullptr) _close(descriptor);
#else
  const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  std::FILE *file = descriptor < 0 ? nullptr : fdopen(descriptor, "wb");
  if (descriptor >= 0 && file == nullptr) close(descriptor);
#endif
  return file;
}

// The stream of the tool's own that `path` names (/dev/stdout, or the file standard output
// was sent to), if any: written through the stream, the bytes come after what the tool
// printed there before, rather than over it (a file opened anew starts at its beginning)
// or in place of it (a file renamed over the one the stream writes to).
std::FILE *OwnStream(const fs::path &path) {
#ifdef _WIN32
  (void)path;
#else
  struct stat named;
  if (stat(path.c_str(), &named) != 0) return nullptr;
  for (std::FILE *stream : {stdout, stderr}) {
    struct stat held;
    if (fstat(fileno(stream), &held) == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino)
      return stream;
  }
#endif
  return nullptr;
}

std::FILE *OpenExisting(const fs::path &path) {
#ifdef _WIN32
  return _wfopen(path.c_str(), L"wb");
#else
  return std::fopen(path.c_str(), "wb");
#endif
}

} // namespace

bool SameOutputFile(const std::string &first, const std::string &second) {
  const fs::path a = OutputTarget(PathFromUtf8(first)), b = OutputTarget(PathFromUtf8(second));
  std::error_code failure;
  const fs::file_status statusA = fs::status(a, failure), statusB = fs::status(b, failure);
  const bool existsA = fs::exists(statusA), existsB = fs::exists(statusB);
  if (existsA && !fs::is_regular_file(statusA)) return false; // a device or a pipe, or a folder Open refuses
  if (existsA != existsB) return false;
  if (existsA) {
    const bool same = fs::equivalent(a, b, failure);
    if (!failure) return same;
  }
  std::error_code failureA, failureB;
  const fs::path absoluteA = fs::absolute(a, failureA).lexically_normal();
  const fs::path absoluteB = fs::absolute(b, failureB).lexically_normal();
  if (!failureA && !failureB && SameName(absoluteA, absoluteB)) return true;
  // Through linked folders, which the names' spellings do not show.
  const fs::path resolvedA = fs::weakly_canonical(a, failureA), resolvedB = fs::weakly_canonical(b, failureB);
  return !failureA && !failureB && SameName(resolvedA, resolvedB);
}

PendingFile::~PendingFile() { Discard(); }

bool PendingFile::Open(const std::string &path, std::string &error) {
  Discard();
  path_ = path;
  closed_ = false;
  errno_ = 0;
  if (path.empty()) {
    error = "cannot write \"\": an empty name";
    return false;
  }
  if (IsTemporaryName(path)) {
    error = "cannot write " + path + ": names ending in " + kTemporarySuffix + " are the tool's temporary files";
    return false;
  }
  const fs::path name = PathFromUtf8(path);
  target_ = OutputTarget(name);
  std::error_code failure;
  const fs::file_status status = fs::status(target_, failure);
  if (fs::is_directory(status)) {
    error = "cannot write " + path + ": it is a folder";
    return false;
  }
  if (std::FILE *stream = OwnStream(name)) {
    file_ = stream;
    ownStream_ = true;
  } else if (fs::exists(status) && !fs::is_regular_file(status)) {
    file_ = OpenExisting(name);
  } else {
    // A name taken, by a user's file or another run's, is passed over for another.
    constexpr int kAttempts = 100;
    for (int attempt = 0; attempt < kAttempts && file_ == nullptr; ++attempt) {
      temporary_ = TemporaryBeside(target_);
      file_ = OpenNew(temporary_);
      if (file_ == nullptr && errno != EEXIST) break;
    }
  }
  if (file_ == nullptr) {
    errno_ = errno;
    temporary_.clear(); // never made: nothing of this run's to remove
    return Fail(error);
  }
  return true;
}

bool PendingFile::Write(const void *data, size_t size) {
  if (file_ == nullptr) return false;
  if (size > 0 && std::fwrite(data, 1, size, file_) != size) {
    if (errno_ == 0) errno_ = errno != 0 ? errno : EIO;
    return false;
  }
  return true;
}

bool PendingFile::Close(std::string &error) {
  if (file_ == nullptr) return closed_ || Fail(error);
  errno = 0;
  const bool flushed = std::fflush(file_) == 0 && std::ferror(file_) == 0;
  if (!flushed && errno_ == 0) errno_ = errno != 0 ? errno : EIO;
  const bool closed = ownStream_ || std::fclose(file_) == 0;
  if (!closed && errno_ == 0) errno_ = errno != 0 ? errno : EIO;
  file_ = nullptr;
  ownStream_ = false;
  if (errno_ != 0 || !flushed || !closed) {
    Discard();
    return Fail(error);
  }
  closed_ = true;
  return true;
}

bool PendingFile::Commit(std::string &error) {
  if (!Close(error)) return false;
  closed_ = false;
  if (temporary_.empty()) return true;
  std::error_code failure;
  fs::rename(temporary_, target_, failure);
  if (failure) {
    Discard();
    error = "cannot write " + path_ + ": " + failure.message();
    return false;
  }
  temporary_.clear();
  return true;
}

void PendingFile::Discard() {
  if (file_ != nullptr && !ownStream_) std::fclose(file_);
  file_ = nullptr;
  ownStream_ = false;
  closed_ = false;
  std::error_code ignored;
  if (!temporary_.empty()) fs::remove(temporary_, ignored);
  temporary_.clear();
}

bool PendingFile::Fail(std::string &error) {
  error = "cannot write " + path_ + (errno_ != 0 ? std::string(": ") + std::strerror(errno_) : "");
  return false;
}

bool EncodeImage(const std::string &path, int64_t width, int64_t height, const uint8_t *rgb,
                 std::vector<uint8_t> &bytes, std::string &error) {
  if (EndsWith(path, ".ppm")) {
    const std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    bytes.assign(header.begin(), header.end());
    bytes.insert(bytes.end(), rgb, rgb + width * height * 3);
    return true;
  }
#if MIRELDA_PNG_BACKEND != MIRELDA_PNG_NONE
  if (EndsWith(path, ".png")) return EncodePngBackend(width, height, rgb, bytes, error);
#endif
  error = path + ": the name must end in .png or .ppm";
  return false;
}

bool WriteImageFile(const std::string &path, int64_t width, int64_t height, const uint8_t *rgb,
                    std::string &error) {
  std::vector<uint8_t> bytes;
  PendingFile file;
  if (!EncodeImage(path, width, height, rgb, bytes, error) || !file.Open(path, error)) return false;
  file.Write(bytes.data(), bytes.size());
  return file.Commit(error);
}

} // namespace mirelda::tool

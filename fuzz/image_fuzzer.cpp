// Feeds bytes to the picture readers of mirelda-host, as they read an --image file: the
// PPM reader (header and pixels) and the build's PNG reader (libpng where the platform has
// it), with the tool's size limits in force. Each input goes to both decoders as it is; a
// PNG once more with every chunk's CRC put right, so that a change to a header field
// reaches the decoder instead of ending at the checksum; and, where the platform has
// in-memory files, to the file reader, which must agree with the decoder it picks.
//
// What each run checks without a second decoder: a picture that reads is 1 to 8192 pixels
// a side and at most 33,554,432 in all, with width * height * 3 bytes; a PPM's pixels are
// bytes of the file as they stand; a PNG's size is its header's, and a grey one reads as
// three equal channels; a refusal gives its reason. The sanitizers see to the rest: no
// crash, no leak, no undefined behaviour.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "image_file.h"

#include "no_coverage.h"

namespace {

using mirelda::tool::RgbImage;

struct Outcome {
  bool ok = false;
  RgbImage image;
  std::string error;
};

const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

uint32_t BigEndian32(const uint8_t *p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

[[noreturn]] void Fail(const std::string &what, const char *reader) {
  std::fprintf(stderr, "image fuzzer: %s: %s\n", reader, what.c_str());
  std::abort();
}

MIRELDA_NO_COVERAGE bool Contains(const std::vector<uint8_t> &bytes, const std::vector<uint8_t> &run) {
  return std::search(bytes.begin(), bytes.end(), run.begin(), run.end()) != bytes.end();
}

// What holds for any reader's answer.
MIRELDA_NO_COVERAGE void CheckOutcome(const Outcome &outcome, const char *reader) {
  if (!outcome.ok) {
    if (outcome.error.empty()) Fail("refused without a reason", reader);
    return;
  }
  const RgbImage &image = outcome.image;
  if (image.width < 1 || image.height < 1 || image.width > mirelda::tool::kMaxFileSide ||
      image.height > mirelda::tool::kMaxFileSide ||
      image.width * image.height > mirelda::tool::kMaxFilePixels)
    Fail("read a picture of " + std::to_string(image.width) + "x" + std::to_string(image.height), reader);
  if (image.rgb.size() != static_cast<size_t>(image.width * image.height * 3))
    Fail(std::to_string(image.rgb.size()) + " bytes for " + std::to_string(image.width) + "x" +
             std::to_string(image.height),
         reader);
}

// A PNG that reads has the size its image header gives, and a grey one (colour types 0
// and 4) three equal channels in every pixel.
MIRELDA_NO_COVERAGE void CheckPng(const std::vector<uint8_t> &file, const Outcome &outcome,
                                  const char *reader) {
  CheckOutcome(outcome, reader);
  if (!outcome.ok) return;
  if (file.size() < 26) Fail("read a PNG without a whole image header", reader);
  const RgbImage &image = outcome.image;
  if (image.width != BigEndian32(&file[16]) || image.height != BigEndian32(&file[20]))
    Fail("the size read is not the header's", reader);
  const uint8_t colourType = file[25];
  if (colourType == 0 || colourType == 4)
    for (size_t i = 0; i < image.rgb.size(); i += 3)
      if (image.rgb[i] != image.rgb[i + 1] || image.rgb[i] != image.rgb[i + 2])
        Fail("a grey PNG read with unequal channels at byte " + std::to_string(i), reader);
}

MIRELDA_NO_COVERAGE void CheckPpm(const std::vector<uint8_t> &file, const Outcome &outcome,
                                  const char *reader) {
  CheckOutcome(outcome, reader);
  if (outcome.ok && !Contains(file, outcome.image.rgb)) Fail("pixels that are not the file's bytes", reader);
}

MIRELDA_NO_COVERAGE uint32_t Crc32(const uint8_t *data, size_t size) {
  static const std::vector<uint32_t> table = [] {
    std::vector<uint32_t> entries(256);
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      entries[n] = c;
    }
    return entries;
  }();
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

// The same chunks, each whole one with the CRC its type and data have. False when that
// changes nothing.
MIRELDA_NO_COVERAGE bool MendCrcs(std::vector<uint8_t> &file) {
  if (file.size() < 8 || std::memcmp(file.data(), kPngSignature, 8) != 0) return false;
  bool mended = false;
  for (size_t at = 8; file.size() - at >= 12;) {
    const uint32_t length = BigEndian32(&file[at]);
    if (length > file.size() - at - 12) break;
    const size_t crcAt = at + 8 + length;
    const uint32_t crc = Crc32(&file[at + 4], length + 4);
    if (BigEndian32(&file[crcAt]) != crc) {
      for (int i = 0; i < 4; ++i) file[crcAt + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
      mended = true;
    }
    at = crcAt + 4;
  }
  return mended;
}

Outcome DecodePpm(const std::vector<uint8_t> &file) {
  Outcome outcome;
  outcome.ok = mirelda::tool::DecodePpm(file, outcome.image, outcome.error);
  return outcome;
}

Outcome DecodePng(const std::vector<uint8_t> &file) {
  Outcome outcome;
  outcome.ok = mirelda::tool::DecodePng(file, outcome.image, outcome.error);
  return outcome;
}

#if defined(__linux__)
// One in-memory file for the whole run, holding each input in turn: the file reader opens
// it by name, as the tool opens --image.
class MemoryFile {
public:
  MemoryFile() : descriptor_(memfd_create("mirelda_image_fuzzer", MFD_CLOEXEC)) {
    if (descriptor_ < 0) Fail("no in-memory file", "harness");
    path_ = "/proc/self/fd/" + std::to_string(descriptor_);
  }
  const std::string &Hold(const uint8_t *data, size_t size) {
    if (ftruncate(descriptor_, 0) != 0 || pwrite(descriptor_, data, size, 0) != static_cast<ssize_t>(size))
      Fail("cannot fill the in-memory file", "harness");
    return path_;
  }

private:
  int descriptor_;
  std::string path_;
};

MIRELDA_NO_COVERAGE bool Same(const Outcome &a, const Outcome &b) {
  return a.ok == b.ok && a.image.width == b.image.width && a.image.height == b.image.height &&
         a.image.rgb == b.image.rgb;
}

// The file reader decides the format by the first byte, then reads as the decoder does.
void CheckFileReader(const uint8_t *data, size_t size, const Outcome &ppm, const Outcome &png) {
  static MemoryFile file;
  const std::string &path = file.Hold(data, size);
  Outcome read;
  read.ok = mirelda::tool::ReadImageFile(path, read.image, read.error);
  CheckOutcome(read, "file reader");
  if (!read.ok && read.error.rfind(path + ": ", 0) != 0)
    Fail("a reason without the file's name", "file reader");
  const int first = size > 0 ? data[0] : -1;
  const Outcome *decoded = first == kPngSignature[0] ? &png : first == 'P' ? &ppm : nullptr;
  if (decoded == nullptr) {
    if (read.ok) Fail("read a file that is neither PPM nor PNG", "file reader");
    return;
  }
  if (!Same(read, *decoded)) Fail("answered otherwise than the decoder", "file reader");
  if (!read.ok && read.error != path + ": " + decoded->error)
    Fail("\"" + read.error + "\" where the decoder said \"" + decoded->error + "\"", "file reader");
}
#endif

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<uint8_t> file(data, data + size);
  const Outcome ppm = DecodePpm(file);
  CheckPpm(file, ppm, "PPM decoder");
  const Outcome png = DecodePng(file);
  CheckPng(file, png, "PNG decoder");
#if defined(__linux__)
  CheckFileReader(data, size, ppm, png);
#endif
  if (MendCrcs(file)) CheckPng(file, DecodePng(file), "PNG decoder, CRCs mended");
  return 0;
}

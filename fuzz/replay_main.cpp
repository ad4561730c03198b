// Runs the capture fuzzer's check on saved inputs, without libFuzzer: every file named,
// and every file in every folder named. Each input that ever failed is kept in
// regressions/, so that all builds (the Windows one under Wine too) replay it.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int main(int argc, char **argv) {
  namespace fs = std::filesystem;
  int replayed = 0;
  auto replay = [&](const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(input.data(), input.size()); // aborts on a finding
    ++replayed;
  };
  for (int i = 1; i < argc; ++i) {
    const fs::path path = argv[i];
    if (fs::is_directory(path)) {
      for (const auto &entry : fs::directory_iterator(path))
        if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') replay(entry.path());
    } else {
      replay(path);
    }
  }
  if (replayed == 0) {
    std::fprintf(stderr, "no inputs replayed\n");
    return 1;
  }
  std::printf("%d passed, 0 failed\n", replayed);
  return 0;
}

#include "fuzz_file.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {
void remove_fuzz_folder(void) {
  std::error_code ec;
  std::filesystem::remove_all(fuzz_folder(), ec);
}
}  // namespace

const std::string& fuzz_folder(void) {
  static const std::string folder = [] {
    std::string f = (std::filesystem::temp_directory_path() / ("kaldro-fuzz-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(f);
    return f;
  }();
  // libFuzzer ends a timed run with exit(): the scratch folder goes with it instead of staying in
  // the temporary folder. Registered after the name exists, so it runs before the name is destroyed.
  static const bool removed_at_exit = std::atexit(remove_fuzz_folder) == 0;
  (void)removed_at_exit;
  return folder;
}

void fuzz_write(const std::string& path, const uint8_t* data, size_t size) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) abort();
  if (size) fwrite(data, 1, size, f);
  fclose(f);
}

/*
 * Each test gets a new, uniquely named folder below a base folder, deleted with its contents on
 * destruction. Helpers write and read whole files in binary mode.
 */
#include "support/temp_dir.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

temp_dir::temp_dir() {
  static std::atomic<unsigned> counter{0};
  const char* base_env = std::getenv("KALDRO_TEST_TMP");
  fs::path base = base_env && *base_env ? fs::path(base_env) : fs::temp_directory_path() / "kaldro-tests";
  // Failing to create the base throws, while the destructor's removal ignores errors.
  fs::create_directories(base);
  std::random_device rd;
  for (;;) {
    fs::path p = base / ("t" + std::to_string(rd() % 1000000) + "-" + std::to_string(counter++));
    // create_directory returns false when the name exists, so a collision retries with the next
    // counter value.
    if (fs::create_directory(p)) {
      path = fs::absolute(p).generic_string();
      return;
    }
  }
}

temp_dir::~temp_dir() {
  std::error_code ec;
  fs::remove_all(path, ec);
}

void write_text_file(const std::string& path, const std::string& content) {
  // Missing parent folders are created first.
  fs::create_directories(fs::path(path).parent_path());
  // Binary mode keeps content byte for byte, with no newline conversion on Windows.
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << content;
}

std::string read_text_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// A scratch folder per test, under $KALDRO_TEST_TMP (the build folder) or the system's temp folder.
#pragma once

#include <string>

struct temp_dir {
  std::string path;   // absolute, '/'-separated, no trailing separator
  temp_dir();
  ~temp_dir();        // removes the folder and everything below it
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;

  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// Test file helpers on plain std::filesystem, independent of the code under test.
void write_text_file(const std::string& path, const std::string& content);
std::string read_text_file(const std::string& path);

/*
 * Finds a built program from an environment override, or relative to the build folder above the
 * test binary.
 */
#include "support/program.h"

#include <cstdlib>
#include <filesystem>

std::string built_program(const char* env_name, const std::string& relative) {
  const char* v = std::getenv(env_name);
  if (v && *v) return v;
  std::filesystem::path build = std::filesystem::path(test_binary_folder()).parent_path();
  return (build / relative).generic_string();
}

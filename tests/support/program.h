// Running built programs (the launcher, the publisher) from the tests.
#pragma once

#include <string>
#include <vector>

struct program_result {
  int exit_code = -1;  // -1: could not start or timed out
  std::string output;  // standard output and standard error, interleaved
  long peak_kib = -1;  // the program's peak resident memory in KiB where the platform tells; else -1
};

// Runs argv[0] with the arguments, the test's environment plus the "NAME=value" entries of env,
// and waits for it (and for everything that keeps its output open) up to timeout_s seconds.
program_result run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                           int timeout_s = 300);

// Path of a program of this build: the environment variable env_name when set, else the build
// folder (the parent of the test binary's folder) joined with relative.
std::string built_program(const char* env_name, const std::string& relative);

// Platform: the folder of the running test binary ('/'-separated).
std::string test_binary_folder();
// Platform: file names of the built launcher and publisher below the build folder, and the name
// the tests give their copy of the launcher (one that start-up does not rename).
extern const char launcher_build_name[];
extern const char publish_build_name[];
extern const char launcher_copy_name[];

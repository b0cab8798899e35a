// Platform pieces of the engine tests: file times, child processes, small mounts.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The last-write time in the platform's own unit, and setting it back exactly.
uint64_t raw_file_time(const std::string& path);
void set_raw_file_time(const std::string& path, uint64_t time);

// Runs this test binary again with --gtest_filter=filter and the extra environment; waits for it
// and returns its exit code (-1 when it could not be started).
int run_test_child(const std::string& filter, const std::vector<std::pair<std::string, std::string>>& env);

// Mounts a tmpfs of the given size (bytes) on an existing empty folder, or makes a folder a
// read-only view of itself. False where the platform or the permissions do not allow it.
bool mount_small_volume(const std::string& folder, uint64_t size);
bool mount_read_only(const std::string& folder);
void unmount_folder(const std::string& folder);

// Releases for engine tests: real manifests written by our writer and read back by our reader,
// chunk lists cut by the real chunker, stores filled with zstd-compressed chunks.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "release/manifest.h"
#include "release/store.h"
#include "support/temp_dir.h"

// Deterministic pseudo-random bytes.
std::string test_bytes(size_t n, uint64_t seed);

struct release_file {
  std::string path;
  std::string content;
  uint8_t mode;
  std::string overlay;   // for file_mode_overlay

  release_file(std::string p, std::string c, uint8_t m = file_mode_release, std::string o = {})
      : path(std::move(p)), content(std::move(c)), mode(m), overlay(std::move(o)) {}
};

struct engine_release {
  std::string name;
  std::vector<release_file> files;
  std::map<std::string, std::string> chunks;   // chunk id (raw bytes) -> raw bytes
  std::string manifest_path;
  manifest m{};

  engine_release() = default;
  ~engine_release() { manifest_free(&m); }
  engine_release(const engine_release&) = delete;
  engine_release& operator=(const engine_release&) = delete;
};

// Cuts the files, writes "<dir>/<name>.manifest" and loads it into r.m.
void make_release(engine_release* r, const std::string& dir, const std::string& name, std::vector<release_file> files);

// An open store in a folder, closed at the end of the scope.
struct test_store {
  chunk_store s{};
  explicit test_store(const std::string& folder);
  ~test_store() { store_close(&s); }
  test_store(const test_store&) = delete;
  test_store& operator=(const test_store&) = delete;
};

// Adds the release's chunks (all, or those of the listed files only) to the store and flushes it.
void store_release(chunk_store* s, const engine_release& r, const std::set<std::string>& only_files = {});
// Adds every chunk whose raw bytes are not in the excluded release.
void store_release_except(chunk_store* s, const engine_release& r, const engine_release& except);

// Records every progress report.
struct progress_log {
  std::vector<std::string> stages;
  std::vector<uint64_t> done, total;
  std::atomic<int32_t> cancel{0};
  // Raises cancel when a report of this stage has done > cancel_after (if set).
  std::string cancel_stage;
  uint64_t cancel_after = UINT64_MAX;
  // Called after each report is recorded (to change the disk between two phases).
  std::function<void(const std::string& stage, uint64_t done, uint64_t total)> on_report;
};
engine_opts opts_for(const engine_release& r, progress_log* progress = nullptr, const char* channel = nullptr);

// Writes the release's files into root as plain files (not through the engine).
void write_release_files(const std::string& root, const engine_release& r);

// The files the engine must produce: seeds and overlays of other channels left to the caller.
struct folder_expectation {
  std::map<std::string, std::string> files;   // path -> content
  std::set<std::string> absent;
};
folder_expectation expect_release(const engine_release& r, const char* channel = nullptr);
// Compares the folder with the expectation, finds no ".zrqnew", ".zrqtmp" or journal, and checks
// every database row against the disk (size, time, hash, chunk rows).
void check_install(const std::string& root, const folder_expectation& e);
// Database rows: path -> installed flag.
std::map<std::string, bool> db_rows(const std::string& root);
// Every file below root (relative '/' paths), the work folder left out.
std::set<std::string> list_files(const std::string& root);

std::string file_content(const std::string& path);
// Equal bytes; on failure tells the sizes and the first difference, not the content.
::testing::AssertionResult has_content(const std::string& path, const std::string& expected);
bool path_exists(const std::string& path);
// Sets the last-write time back to what it was before the content was changed.
void rewrite_keeping_time(const std::string& path, const std::string& content);

// A scratch folder with an install folder "game" and helpers to run the engine on it.
struct engine_test : ::testing::Test {
  temp_dir dir;
  std::string root = dir / "game";
  std::string releases = dir / "releases";

  int update(const engine_release& r, chunk_store* store, progress_log* p = nullptr, const char* channel = nullptr);
  int plan(const engine_release& r, chunk_store* store, install_plan* out, progress_log* p = nullptr,
           const char* channel = nullptr);
  // Installs the release from a store of its own; fails the test unless it succeeds.
  void install(const engine_release& r, const char* channel = nullptr);
};

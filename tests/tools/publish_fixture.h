// Helpers for the publisher's tests: source folders, quiet release options, reading a published
// release back independently of the tool's own verify code.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "publish/keys.h"
#include "publish/release.h"
#include "release/manifest.h"

// Deterministic bytes: random (incompressible) or text-like (compressible).
std::string pub_random_bytes(size_t n, uint64_t seed);
std::string pub_text_bytes(size_t n, uint64_t seed);

// Files through the kit, so UTF-8 names are the same on every platform (and long names work).
void pub_write_file(const std::string& path, const std::string& content);
std::string pub_read_file(const std::string& path);

// A fresh key pair.
publish_key pub_key();

// Options for a quiet release of source into out.
release_options pub_release_options(const std::string& source, const std::string& out, const std::string& id);

// Publishes and fails the test on refusal (printing the problems).
release_summary pub_publish(const release_options& o, const publish_key& k);

// The content of every file of the manifest, rebuilt from the bundles below tree with zstd
// directly; a chunk that does not decompress to its length and id makes the test fail.
std::map<std::string, std::string> pub_read_back(const std::string& tree, const manifest& m);

// Names of the files in a folder (not recursive); empty when it does not exist.
std::vector<std::string> pub_list(const std::string& folder);

// Whether some ".kaldro-publish-*" folder was left in the folder.
bool pub_stage_left(const std::string& folder);

// Publishing a source folder holding these files (content "x") must be refused, with offending
// in the report, nothing below the output folder and no temporary folder left. raw_names: the
// names are written byte for byte by the C++ library (POSIX names with '\\' or bad UTF-8).
void pub_expect_refused(const std::vector<std::string>& files, const std::string& offending, bool raw_names = false);

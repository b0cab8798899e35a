// The world of an end-to-end launcher test: a publisher key, a sample game folder published with
// the real kaldro-publish into a folder that a real nginx serves, and a copy of the real launcher
// program in a folder of its own with a launcher.json that points it at that channel and key.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/program.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"

class LauncherTest : public ::testing::Test {
 protected:
  temp_dir tmp;
  nginx_server server;
  std::string publish_bin;
  std::string launcher_bin;
  std::string key;           // secret key file
  std::string pubkey;        // 64 hex digits
  std::string source;        // the publisher's game folder
  std::string game;          // the install folder (exists, empty at first)
  std::string launcher_dir;  // the launcher copy's folder
  std::string exe;           // the launcher copy

  void SetUp() override;

  // kaldro-publish with these arguments; the test fails unless it succeeds.
  void publish(const std::vector<std::string>& args);
  // Publishes the source folder as release id (on top of base, a release id, when given).
  void release(const std::string& id, const std::string& base = "");
  // Writes the channel "live" naming release id, with more kaldro-publish channel options.
  void channel(const std::string& id, const std::vector<std::string>& extra = {});
  std::string channel_url() const { return server.url + "/channels/live.json"; }
  std::string channel_path() const { return server.root + "/channels/live.json"; }

  // launcher.json beside the launcher: this channel and key, the install folder, then the extra
  // members (JSON text starting with ",") or all of it replaced by whole when given.
  void write_settings(const std::string& extra = "");
  // Runs the launcher copy (headless unless the arguments say otherwise) with the test hooks on.
  program_result run(const std::vector<std::string>& args = {"--headless"}, const std::vector<std::string>& env = {});
  // The launcher log, every '\\' turned into '/'.
  std::string log() const;

  // Sample files: deterministic pseudo-random bytes for a name and size.
  static std::string sample_bytes(const std::string& seed, size_t size);
  void write_source_file(const std::string& rel, const std::string& content);
  // Every file below a folder (relative '/' paths, the work folder .zrq left out) and its bytes.
  static std::vector<std::pair<std::string, std::string>> tree(const std::string& folder);
  // nginx's log once it stopped growing (it logs each request just after answering it).
  std::vector<nginx_log_entry> settled_log() const;
  // Body bytes nginx sent for bundle files in requests from log entry `from` on.
  uint64_t bundle_bytes_since(size_t from) const;
};

// With a launcher on the server that the channel can offer.
class SelfUpdateTest : public LauncherTest {
 protected:
  std::string offered;  // the file the server hands out as the new launcher

  void SetUp() override {
    LauncherTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    offered = server.root + "/launcher/next.exe";
    // The launcher build with a marker appended: still the same program, but another file.
    write_text_file(offered, read_text_file(launcher_bin) + "\nKALDRO-NEXT-LAUNCHER\n");
  }
  // Offers version with the size and hash of `described`, served from the offered file.
  void offer(const std::string& version, const std::string& described) {
    channel("v1", {"--launcher-version", version, "--launcher-file", described, "--launcher-url",
                   server.url + "/launcher/next.exe"});
  }
};

// Signs a document with the fixture's key file: writes path + ".sig" over the file's bytes.
void sign_file(const std::string& key_file, const std::string& path);

// A message for EXPECT failures: the program output and the launcher log.
#define LAUNCHER_CONTEXT(r) ("output:\n" + (r).output + "\nlog:\n" + log())

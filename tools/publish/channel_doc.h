// The channel document: which release is current and where it is served, signed as it stands.
//
// Output below the output folder: channels/<name>.json and channels/<name>.json.sig.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kit/buf.h"
#include "publish/keys.h"
#include "publish/report.h"

struct channel_launcher {
  std::string version;
  std::string url;
  std::string blake3;      // 64 hex digits
  uint64_t size;
};

// Every key of the document; an unset optional is left out of it.
struct channel_fields {
  std::optional<std::string> product, project, channel, patch, status, news, intro_video, next_client;
  std::string client;                            // current.client
  std::optional<int32_t> build;                  // current.build
  std::optional<std::string> marker;             // current.marker
  std::optional<std::string> maintenance;        // maintenance on, with this message
  std::optional<std::string> min_launcher;
  std::vector<std::string> manifests, bundles;   // base URLs
  std::optional<std::string> home, register_;    // links
  uint64_t issued;
  std::optional<channel_launcher> launcher;
};

// Appends the JSON document (two-space indents, one line feed at the end).
void channel_document(const channel_fields* f, byte_buf* out);

struct channel_options {
  std::string out;                 // published tree holding manifests/<release>.manifest
  std::string release_id;
  std::string name = "live";       // file name under channels/
  std::string base_url;            // base URL of the tree on the primary host
  std::vector<std::string> mirrors;
  std::optional<std::string> channel, patch, maintenance, min_launcher, news, home, register_;
  std::optional<std::string> product, project, status, next, intro_video;
  std::optional<std::string> launcher_version, launcher_file, launcher_url;
  std::optional<uint64_t> issued;  // default: now
};

// Checks that the release is published whole in the tree and signed by this key, then writes the
// signed document. 0 written; 1 refused (reasons in the report; nothing written).
int channel_publish(const channel_options* o, const publish_key* k, std::string* path_out, publish_report* r);

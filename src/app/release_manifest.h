// The signed manifest of the channel's current release, kept in the install's work folder. A copy
// is settled on only once it verifies: its signature with the public key, its release name, and,
// when the channel gives one, its build number (a release republished under the same name is a new
// build). The work folder's copy is reused while it verifies; otherwise the channel's manifest base
// URLs are tried in order until one serves a copy that does, and only that copy is written.
#pragma once

#include <cstdint>

struct channel_info;
struct manifest;

enum manifest_result : int {
  manifest_ok = 0,
  manifest_unreachable = 1,    // no base URL served both files
  manifest_bad_signature = 2,  // some base URL served both, none with a valid signature
  manifest_damaged = 3,        // signed, but the bytes do not read as this release's manifest
};

// Fills m from manifest_path and sig_path (".sig" beside it), downloading them when the local copy
// is missing or does not verify (it is deleted then). Each refused copy is logged with its reason.
int obtain_manifest(const channel_info* c, const char* manifest_path, const char* sig_path,
                    const uint8_t pubkey[32], manifest* m);

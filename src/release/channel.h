// Channel document (signed JSON), signature check and version comparison.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kit/maps.h"

struct channel_info {
  char* product;
  char* project;
  char* channel;
  char* patch;                 // never null after success
  struct {
    char* client;              // never null after success
    char* server;
    char* marker;              // never null after success
    int32_t build;
  } current;
  struct {
    char* client;
  } next;
  struct {
    bool on;
    char* message;
  } maintenance;
  char* min_launcher;          // never null after success
  string_list manifests;
  string_list bundles;
  char* status;
  char* news;
  struct {
    char* home;
    char* register_;           // the document's "register"
    char* launcher;
  } links;
  uint64_t issued;
  char* intro_video;           // never null after success
  struct {
    char* version;
    char* url;
    char* blake3;
    uint64_t size;
  } launcher;
};

// 0 success, 2 unusable document. On 2, c holds nothing that needs freeing.
// Numbers are truncated toward zero; values outside the field's range clamp to its nearest end
// (NaN reads as 0).
int channel_parse(const uint8_t* bytes, size_t len, channel_info* c);
void channel_free(channel_info* c);

// Detached Ed25519 signature over the exact bytes; a signature that is not 64 bytes never verifies.
bool verify_signature(const uint8_t* msg, size_t msg_len, const uint8_t* sig, size_t sig_len, const uint8_t pubkey[32]);

// -1, 0, 1 as a is older than, equal to or newer than b (dotted decimal components, read as
// strtol reads them; a missing component is 0). Where a component reads nothing (a letter, a
// second '.'), it counts as 0 and one character is skipped: "1.2a" equals "1.2", "1.2b3" reads as
// 1.2.0.3. A null string compares as "".
int version_compare(const char* a, const char* b);

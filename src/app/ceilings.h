// The most bytes the launcher takes into memory for each document it downloads. A server that
// answers with more is cut off there (transfer/http.h), so no answer, hostile or broken, makes
// the launcher hold more than these.
#pragma once

#include <cstdint>

// The channel and the news: a few KiB in practice.
constexpr uint64_t channel_ceiling = 1048576;
constexpr uint64_t news_ceiling = 1048576;
// A signature is 64 bytes; a few KiB leaves room for nothing but mistakes.
constexpr uint64_t signature_ceiling = 4096;
// A release manifest holds about 40 bytes per distinct chunk before compression. A 200 GB release
// cut at the chunker's 64 KiB normal size has about 3.2 million chunks, some 130 MB of payload:
// 256 MiB holds it even if compression gains nothing, with room for the file entries.
constexpr uint64_t manifest_ceiling = 268435456;
// The new launcher's ceiling is the size the channel gives for it: not one byte past it.

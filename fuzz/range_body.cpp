// The answer to range requests on any bytes: a table of chunk entries (as a hostile manifest may
// hold them) is merged into range jobs the way the downloader does it, and each job's answer, cut
// from the rest of the input as the server's bundle file, is checked chunk by chunk.
//
// Input: one byte of flags (bit 0: the server ignores the range and answers with the whole file),
// one byte of chunk count (at most 16), then per chunk 29 bytes: offset u32, compressed length u32,
// raw length u32 (little-endian), id (16 bytes), bundle (1 byte: 0 or 1, anything else is foreign);
// everything after is the bundle file.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kit/log.h"
#include "release/hash.h"
#include "transfer/download.h"

namespace {

uint32_t read_u32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

constexpr size_t entry_size = 29;

void drop_line(const char*) {}

}  // namespace

// A bad chunk is logged on most runs: keep the fuzzer's own output readable.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  log_sink = drop_line;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  bool whole_file = data[0] & 1;
  size_t count = data[1] % 17;
  if (size < 2 + count * entry_size) return 0;
  std::vector<manifest_chunk> chunks(count);
  for (size_t i = 0; i < count; i++) {
    const uint8_t* e = data + 2 + i * entry_size;
    chunks[i].offset = read_u32(e);
    chunks[i].comp = read_u32(e + 4);
    chunks[i].raw = read_u32(e + 8);
    memcpy(chunks[i].id, e + 12, 16);
    chunks[i].bundle = e[28];
  }
  const uint8_t* file = data + 2 + count * entry_size;
  uint64_t file_len = size - 2 - count * entry_size;

  manifest_bundle bundles[2] = {};
  manifest m{};
  m.bundles = bundles;
  m.bundle_count = 2;
  m.chunks = chunks.data();
  m.chunk_count = (uint32_t)count;
  std::vector<uint32_t> wanted;
  for (uint32_t i = 0; i < count; i++)
    if (chunk_usable(&m, i)) wanted.push_back(i);

  range_job* jobs = nullptr;
  size_t job_count = range_jobs_build(&m, wanted.data(), wanted.size(), &jobs);
  static uint8_t raw_buf[chunk_max_size];
  for (size_t k = 0; k < job_count; k++) {
    const range_job* j = &jobs[k];
    // What a server sends: the asked slice (cut short where the file ends), or the whole file.
    const uint8_t* body = file;
    uint64_t len = file_len;
    if (!whole_file) {
      uint64_t first = j->first < file_len ? j->first : file_len;
      uint64_t last = j->last < file_len ? j->last + 1 : file_len;
      body = file + first;
      len = last - first;
    }
    // Copied, so that reading past the answer shows as a fault.
    std::vector<uint8_t> answer(body, body + len);
    range_body_check(&m, j, answer.data(), answer.size(), raw_buf);
  }
  range_jobs_free(jobs, job_count);
  return 0;
}

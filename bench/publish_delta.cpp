// What a player who has release v1 installed downloads to reach v2: the chunks of v2 that v1
// lacks, fetched the way the downloader fetches them (merged byte ranges, gaps included).
//
// usage: kaldro_bench_publish_delta V1.manifest V2.manifest
#include <cstdio>
#include <vector>

#include "kit/maps.h"
#include "release/manifest.h"
#include "transfer/download.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s V1.manifest V2.manifest\n", argv[0]);
    return 2;
  }
  manifest v1{}, v2{};
  if (manifest_read(argv[1], &v1) != 0 || manifest_read(argv[2], &v2) != 0) {
    fprintf(stderr, "cannot read the manifests\n");
    return 1;
  }
  std::vector<uint32_t> wanted;
  uint64_t comp = 0, raw = 0, total_comp = 0;
  for (uint32_t i = 0; i < v2.chunk_count; i++) {
    total_comp += v2.chunks[i].comp;
    if (id_map_get(&v1.chunk_map, v2.chunks[i].id, nullptr)) continue;
    wanted.push_back(i);
    comp += v2.chunks[i].comp;
    raw += v2.chunks[i].raw;
  }
  range_job* jobs = nullptr;
  size_t n = range_jobs_build(&v2, wanted.data(), wanted.size(), &jobs);
  uint64_t fetched = 0;
  for (size_t j = 0; j < n; j++) fetched += jobs[j].last - jobs[j].first + 1;
  range_jobs_free(jobs, n);
  printf("v2_chunks=%u v2_comp_bytes=%llu new_chunks=%zu new_raw_bytes=%llu new_comp_bytes=%llu range_requests=%zu "
         "download_bytes=%llu overfetch_bytes=%llu\n",
         v2.chunk_count, (unsigned long long)total_comp, wanted.size(), (unsigned long long)raw, (unsigned long long)comp, n,
         (unsigned long long)fetched, (unsigned long long)(fetched - comp));
  manifest_free(&v1);
  manifest_free(&v2);
  return 0;
}

// The manifest reader on any bytes: header, payload and paths, then the lookups the engine makes.
#include "release/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  manifest m;
  if (manifest_parse(data, size, &m) == 0) {
    uint32_t index = 0;
    for (uint32_t i = 0; i < m.file_count; i++) manifest_find_file(&m, m.files[i].path, &index);
  }
  manifest_free(&m);
  return 0;
}

// The chunk store's index file on any bytes: open the store over it and look up what it lists.
#include <string>

#include "fuzz_file.h"
#include "release/store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string folder = fuzz_folder() + "/cache";
  fuzz_write(folder + "/index.bin", data, size);
  chunk_store s;
  if (store_open(&s, folder.c_str()) == 0) {
    // Ids as they lie in the input: found or not, never a fault.
    for (size_t at = 4; at + 16 <= size && at < 4096; at += 16) {
      store_entry e;
      store_find(&s, data + at, &e);
    }
    store_close(&s);
  }
  return 0;
}

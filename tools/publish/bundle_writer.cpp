/*
 * Packs frames into bundle files named by random 16-byte ids. bundle_append fills the open file
 * and starts a new one when the limit would be passed, and finish or abandon closes the last one.
 */
#include "publish/bundle_writer.h"

#include <sodium.h>

#include "kit/mem.h"

std::string bundle_file_name(const uint8_t id[16]) {
  char hex[33];
  hex_encode(id, 16, hex);
  return std::string(hex) + ".bundle";
}

void bundle_writer_init(bundle_writer* w, const std::string& folder, uint64_t limit) {
  w->folder = folder;
  w->limit = limit;
  w->file = nullptr;
  w->bundles.clear();
}

static bool bundle_close(bundle_writer* w) {
  bool ok = file_flush(w->file);
  file_close(w->file);
  w->file = nullptr;
  return ok;
}

bool bundle_append(bundle_writer* w, const uint8_t* frame, uint32_t n, uint32_t* bundle, uint64_t* offset) {
  // A bundle rolls over only when it already holds data. With limit 100, a 60-byte bundle plus a
  // 50-byte frame starts a new file, while a 150-byte frame goes alone into an empty one.
  if (w->file && w->bundles.back().size > 0 && w->bundles.back().size + n > w->limit) {
    if (!bundle_close(w)) return false;
  }
  if (!w->file) {
    manifest_bundle b{};
    randombytes_buf(b.id, sizeof b.id);
    w->file = create_write((w->folder + "/" + bundle_file_name(b.id)).c_str());
    if (!w->file) return false;
    w->bundles.push_back(b);
  }
  manifest_bundle& b = w->bundles.back();
  if (!file_write(w->file, frame, n)) return false;
  *bundle = uint32_t(w->bundles.size() - 1);
  *offset = b.size;
  b.size += n;
  return true;
}

bool bundle_writer_finish(bundle_writer* w) {
  return !w->file || bundle_close(w);
}

void bundle_writer_abandon(bundle_writer* w) {
  file_close(w->file);
  w->file = nullptr;
}

/*
 * Wraps native_open, native_read and native_write in portable file helpers. Opening for writing
 * first creates the parent folders. Reads and writes are split into calls of at most 64 MiB, and
 * positioned transfers seek and then move the bytes. Whole files are read with a trailing zero,
 * and a file is replaced by writing, flushing and moving a temporary copy over it.
 */
#include "kit/file.h"

#include <cstdlib>

#include "kit/mem.h"
#include "kit/path.h"
#include "kit/platform.h"

// One platform call takes a 32-bit length.
static const uint64_t max_call = 67108864;

file_handle* open_read(const char* path) { return native_open(path, open_mode_read); }

static bool make_parent(const char* path) {
  if (!path) return false;
  char* parent = path_parent(path);
  // An empty parent, a bare file name, needs no folders. A null path fails.
  bool ok = !*parent || make_dirs(parent);
  free(parent);
  return ok;
}

file_handle* create_write(const char* path) {
  return make_parent(path) ? native_open(path, open_mode_write) : nullptr;
}

file_handle* open_append(const char* path) {
  return make_parent(path) ? native_open(path, open_mode_append) : nullptr;
}

file_handle* open_update(const char* path) {
  return make_parent(path) ? native_open(path, open_mode_update) : nullptr;
}

uint64_t file_read(file_handle* f, void* dest, uint64_t n) {
  uint64_t got = 0;
  while (got < n) {
    // Each call moves at most max_call bytes so the length fits the 32-bit argument. For example,
    // 100 MiB is read as 64 MiB, then 36 MiB.
    uint64_t want = n - got < max_call ? n - got : max_call;
    int64_t r = native_read(f, static_cast<uint8_t*>(dest) + got, static_cast<uint32_t>(want));
    // End of file or an error stops the loop with a short count, which callers compare with n.
    if (r <= 0) break;
    got += static_cast<uint64_t>(r);
  }
  return got;
}

bool file_read_at(file_handle* f, uint64_t offset, void* dest, uint64_t n) {
  return native_seek(f, offset) && file_read(f, dest, n) == n;
}

bool file_write(file_handle* f, const void* bytes, uint64_t n) {
  uint64_t done = 0;
  while (done < n) {
    uint64_t want = n - done < max_call ? n - done : max_call;
    int64_t r = native_write(f, static_cast<const uint8_t*>(bytes) + done, static_cast<uint32_t>(want));
    // A zero-byte write counts as failure; otherwise the loop could spin forever.
    if (r <= 0) return false;
    done += static_cast<uint64_t>(r);
  }
  return true;
}

bool file_write_at(file_handle* f, uint64_t offset, const void* bytes, uint64_t n) {
  return native_seek(f, offset) && file_write(f, bytes, n);
}

bool read_whole_file(const char* path, byte_buf* out) {
  *out = byte_buf{};
  file_handle* f = open_read(path);
  if (!f) return false;
  uint64_t size = 0;
  // UINT64_MAX is refused because size + 1 for the terminator would wrap.
  if (!file_size(f, &size) || size == UINT64_MAX) {
    file_close(f);
    return false;
  }
  buf_reserve(out, size + 1);
  uint64_t got = file_read(f, out->data, size);
  file_close(f);
  // A file that shrank after file_size was read gives a short read and fails.
  if (got < size) {
    buf_free(out);
    return false;
  }
  out->len = size;
  out->data[size] = 0;
  return true;
}

bool write_file_atomic(const char* path, const void* bytes, uint64_t n) {
  if (!path || !*path) return false;
  char* tmp = must_printf("%s.zrqtmp", path);
  bool ok = false;
  file_handle* f = create_write(tmp);
  if (f) {
    bool written = file_write(f, bytes, n) && file_flush(f);
    file_close(f);
    // The temporary file is flushed before the move, so the target only ever names fully written
    // data.
    ok = written && file_move(tmp, path);
  }
  // On any failure the temporary file is removed and the target keeps its old content.
  if (!ok) file_remove(tmp);
  free(tmp);
  return ok;
}

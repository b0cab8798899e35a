/*
 * Writes secret key bytes to a file only its owner can read, synced to disk before the write
 * counts. Replacing goes through a temporary file that is renamed over the target.
 */
#include "publish/keys.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

// Loops over short writes and retries after EINTR; a zero-byte write counts as failure.
static bool write_all(int fd, const void* bytes, size_t n) {
  const char* p = static_cast<const char*>(bytes);
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return fsync(fd) == 0;
}

// O_EXCL with mode 0600: the key is never readable by others, not even for a moment.
static int create_private(const char* path, const void* bytes, size_t n) {
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  // Returns 1 when the file already exists and 2 for any other failure; a failed write removes the
  // partial file.
  if (fd < 0) return errno == EEXIST ? 1 : 2;
  bool ok = write_all(fd, bytes, n);
  ok = close(fd) == 0 && ok;
  if (!ok) unlink(path);
  return ok ? 0 : 2;
}

int secret_file_write(const char* path, const void* bytes, size_t n, bool replace) {
  if (!replace) return create_private(path, bytes, n);
  std::string tmp = std::string(path) + ".zrqtmp";
  // A leftover temporary file is removed first, since O_EXCL would otherwise refuse it; every
  // failure on this path returns 2.
  unlink(tmp.c_str());
  int rc = create_private(tmp.c_str(), bytes, n);
  if (rc != 0) return 2;
  if (rename(tmp.c_str(), path) != 0) {
    unlink(tmp.c_str());
    return 2;
  }
  return 0;
}

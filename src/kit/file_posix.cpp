#include <dirent.h>
// glibc's <fcntl.h> defines a struct file_handle of its own (name_to_handle_at), which we never
// use: keep it out of the way of ours.
#define file_handle glibc_file_handle
#include <fcntl.h>
#undef file_handle
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kit/file.h"
#include "kit/mem.h"
#include "kit/path.h"
#include "kit/platform.h"

struct file_handle {
  int fd;
};

file_handle* native_open(const char* path, native_open_mode mode) {
  char* p = file_path(path);
  if (!p) return nullptr;
  int flags = O_CLOEXEC;
  if (mode == open_mode_read) flags |= O_RDONLY;
  if (mode == open_mode_write) flags |= O_WRONLY | O_CREAT | O_TRUNC;
  if (mode == open_mode_append || mode == open_mode_update) flags |= O_WRONLY | O_CREAT;
  int fd;
  do {
    fd = open(p, flags, 0666);
  } while (fd < 0 && errno == EINTR);
  free(p);
  if (fd < 0) return nullptr;
  // A folder is not a file to read (Windows refuses to open one this way, too).
  struct stat st;
  bool usable = fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
  if (usable && mode == open_mode_append) usable = lseek(fd, 0, SEEK_END) >= 0;
  if (!usable) {
    close(fd);
    return nullptr;
  }
  file_handle* f = static_cast<file_handle*>(must_alloc(sizeof(file_handle)));
  f->fd = fd;
  return f;
}

int64_t native_read(file_handle* f, void* dest, uint32_t n) {
  ssize_t r;
  do {
    r = read(f->fd, dest, n);
  } while (r < 0 && errno == EINTR);
  return r;
}

int64_t native_write(file_handle* f, const void* bytes, uint32_t n) {
  ssize_t r;
  do {
    r = write(f->fd, bytes, n);
  } while (r < 0 && errno == EINTR);
  return r;
}

bool native_seek(file_handle* f, uint64_t offset) {
  if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
  return lseek(f->fd, static_cast<off_t>(offset), SEEK_SET) >= 0;
}

bool file_flush(file_handle* f) { return fsync(f->fd) == 0; }

bool file_set_size(file_handle* f, uint64_t size) {
  if (size > static_cast<uint64_t>(INT64_MAX)) return false;
  int rc;
  do {
    rc = ftruncate(f->fd, static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

bool file_has_data_at(file_handle* f, uint64_t offset) {
  if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
  off_t data = lseek(f->fd, static_cast<off_t>(offset), SEEK_DATA);
  // ENXIO: only a hole follows; any other failure (no SEEK_DATA here) tells nothing.
  if (data < 0) return errno != ENXIO;
  return static_cast<uint64_t>(data) == offset;
}

bool file_size(file_handle* f, uint64_t* size) {
  struct stat st;
  if (fstat(f->fd, &st) != 0) return false;
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

void file_close(file_handle* f) {
  if (!f) return;
  close(f->fd);
  free(f);
}

// A link (refused by O_NOFOLLOW) has no data of its own to flush.
static bool fsync_path(const char* p, int flags) {
  int fd = open(p, O_RDONLY | O_CLOEXEC | flags);
  if (fd < 0) return errno == ELOOP;
  bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

// The folder part of an absolute path ("/" for a top-level entry).
static char* folder_of(const char* p) {
  char* folder = must_strdup(p);
  char* slash = strrchr(folder, '/');
  if (slash == folder) slash[1] = 0;
  else if (slash) *slash = 0;
  return folder;
}

// POSIX lets others rename and delete open files; only a busy mount point or device refuses.
bool file_error_held(void) { return errno == EBUSY; }

bool file_move(const char* from, const char* to) {
  char* src = file_path(from);
  char* dst = file_path(to);
  bool ok = src && dst && rename(src, dst) == 0;
  if (ok) {
    // On disk means: the data of the file and the entries of both folders.
    ok = fsync_path(dst, O_NOFOLLOW);
    char* dst_folder = folder_of(dst);
    char* src_folder = folder_of(src);
    ok = fsync_path(dst_folder, O_DIRECTORY) && ok;
    if (strcmp(src_folder, dst_folder) != 0) ok = fsync_path(src_folder, O_DIRECTORY) && ok;
    free(dst_folder);
    free(src_folder);
  }
  free(src);
  free(dst);
  return ok;
}

const bool volume_flush_available = true;

bool volume_flush(const char* folder) {
  char* p = file_path(folder);
  if (!p) return false;
  int fd = open(p, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  free(p);
  if (fd < 0) return false;
  bool ok = syncfs(fd) == 0;
  close(fd);
  return ok;
}

bool file_move_batched(const char* from, const char* to) {
  char* src = file_path(from);
  char* dst = file_path(to);
  bool ok = src && dst && rename(src, dst) == 0;
  free(src);
  free(dst);
  return ok;
}

static bool is_dir(const char* p) {
  struct stat st;
  return stat(p, &st) == 0 && S_ISDIR(st.st_mode);
}

bool file_remove(const char* path) {
  char* p = file_path(path);
  if (!p) return false;
  bool ok = unlink(p) == 0;
  if (!ok && errno == ENOENT) {
    // Only the file itself may be missing, not its folder.
    char* folder = folder_of(p);
    ok = is_dir(folder);
    free(folder);
  }
  free(p);
  return ok;
}

bool file_exists(const char* path) {
  char* p = file_path(path);
  if (!p) return false;
  struct stat st;
  bool ok = lstat(p, &st) == 0;
  free(p);
  return ok;
}

bool is_folder(const char* path) {
  char* p = file_path(path);
  if (!p) return false;
  bool ok = is_dir(p);
  free(p);
  return ok;
}

bool file_stat(const char* path, uint64_t* size, uint64_t* mtime_ns) {
  char* p = file_path(path);
  if (!p) return false;
  struct stat st;
  bool ok = stat(p, &st) == 0 && !S_ISDIR(st.st_mode);
  free(p);
  if (!ok) return false;
  if (size) *size = static_cast<uint64_t>(st.st_size);
  if (mtime_ns) {
    *mtime_ns = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000u + static_cast<uint64_t>(st.st_mtim.tv_nsec);
  }
  return true;
}

// A folder must be listable and writable for its entries to go, as a read-only attribute is
// reset on Windows. Only the owner (or root) can change that; otherwise the removal fails.
static void make_removable(int parent_fd, const char* name, const struct stat& st) {
  if ((st.st_mode & S_IRWXU) != S_IRWXU) fchmodat(parent_fd, name, (st.st_mode & 07777) | S_IRWXU, 0);
}

// Deletes everything inside the open folder fd (which it closes). Links are never followed:
// every entry is examined and opened relative to its folder without following a link.
static bool remove_contents(int fd) {
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return true;   // cannot be listed: no entries
  }
  bool ok = true;
  while (struct dirent* e = readdir(dir)) {
    const char* name = e->d_name;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
    struct stat st;
    if (fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      ok = false;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      make_removable(dirfd(dir), name, st);
      int child = openat(dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) ok = remove_contents(child) && ok;
      ok = unlinkat(dirfd(dir), name, AT_REMOVEDIR) == 0 && ok;
    } else {
      ok = unlinkat(dirfd(dir), name, 0) == 0 && ok;
    }
  }
  closedir(dir);
  return ok;
}

bool folder_has_entries(const char* folder) {
  char* p = file_path(folder);
  DIR* dir = p ? opendir(p) : nullptr;
  free(p);
  if (!dir) return false;
  bool any = false;
  while (!any) {
    dirent* e = readdir(dir);
    if (!e) break;
    any = strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0;
  }
  closedir(dir);
  return any;
}

bool remove_tree(const char* folder) {
  char* p = file_path(folder);
  struct stat st;
  if (!p || lstat(p, &st) != 0) {
    free(p);
    return true;
  }
  bool ok;
  if (S_ISLNK(st.st_mode)) {
    // A link to a folder goes as a link; its target is never entered.
    ok = is_dir(p) && unlink(p) == 0;
  } else if (!S_ISDIR(st.st_mode)) {
    ok = false;
  } else {
    if ((st.st_mode & S_IRWXU) != S_IRWXU) chmod(p, (st.st_mode & 07777) | S_IRWXU);
    int fd = open(p, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ok = fd < 0 || remove_contents(fd);
    ok = rmdir(p) == 0 && ok;
  }
  free(p);
  return ok;
}

uint64_t free_space(const char* folder) {
  char* p = file_path(folder);
  if (!p) return 0;
  struct statvfs vfs;
  bool ok = statvfs(p, &vfs) == 0;
  free(p);
  return ok ? static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize : 0;
}

file_lock_result file_lock(const char* path, file_handle** out) {
  *out = nullptr;
  char* p = file_path(path);
  if (!p) return lock_unavailable;
  int fd;
  do {
    fd = open(p, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  free(p);
  if (fd < 0) return lock_unavailable;
  int rc;
  do {
    rc = flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    int error = errno;
    close(fd);
    errno = error;
    return error == EWOULDBLOCK ? lock_held_elsewhere : lock_unavailable;
  }
  file_handle* f = static_cast<file_handle*>(must_alloc(sizeof(file_handle)));
  f->fd = fd;
  *out = f;
  return lock_taken;
}

bool file_allocated_size(const char* path, uint64_t* bytes) {
  char* p = file_path(path);
  if (!p) return false;
  struct stat st;
  bool ok = stat(p, &st) == 0 && S_ISREG(st.st_mode);
  free(p);
  if (ok) *bytes = static_cast<uint64_t>(st.st_blocks) * 512;
  return ok;
}

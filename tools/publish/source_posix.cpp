/*
 * Lists one folder on POSIX with readdir and types each entry with fstatat without following
 * links, so a symbolic link shows up as a link and never as its target.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "publish/source.h"

bool list_folder(const char* folder, std::vector<folder_entry>* out, std::string* err) {
  out->clear();
  DIR* d = opendir(folder);
  if (!d) {
    *err = strerror(errno);
    return false;
  }
  // readdir returns null both at the end and on error. Clearing errno before each call tells the
  // two apart.
  errno = 0;
  while (dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    struct stat st;
    folder_entry_kind kind = entry_other;
    // If fstatat fails, the entry stays entry_other and is later refused as not a regular file.
    if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(st.st_mode)) kind = entry_link;
      else if (S_ISDIR(st.st_mode)) kind = entry_folder;
      else if (S_ISREG(st.st_mode)) kind = entry_file;
    }
    out->push_back({e->d_name, kind, true});   // POSIX names are bytes; UTF-8 is checked later
    errno = 0;
  }
  int read_errno = errno;
  closedir(d);
  if (read_errno != 0) {
    *err = strerror(read_errno);
    return false;
  }
  return true;
}

/*
 * Checks Windows-only behaviour of the file module. It covers remove_tree against junctions and
 * read-only attributes, and the conversion of file times to nanoseconds since 1970. It also covers
 * which opens a file under writing still allows, moves and removals over read-only files, and
 * patient operations that wait while another handle blocks a file. wide turns a path into the long
 * wide form the Win32 calls take, and make_junction writes a mount-point reparse buffer by hand.
 * junction_works confirms that the link really leads to its target, so tests skip where no usable
 * link appears.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

#include "kit/file.h"
#include "kit/path.h"
#include "support/temp_dir.h"

namespace {
std::wstring wide(const std::string& path) {
  // long_path returns heap memory, which is released with free once it has been copied into the
  // std::wstring.
  wchar_t* p = long_path(path.c_str());
  std::wstring out = p;
  free(p);
  return out;
}

// A mount-point reparse point (what mklink /J makes); falls back to a folder symbolic link.
// On failure, why tells what went wrong.
bool make_junction(const std::string& link, const std::string& target, std::string* why) {
  std::wstring link_w = wide(link);
  std::wstring target_w = wide(target);            // \\?\X:\...
  std::wstring substitute = L"\\??\\" + target_w.substr(4);
  std::wstring print = target_w.substr(4);
  // A junction is set on an empty folder. The handle uses backup semantics so that a folder can be
  // opened at all, and open-reparse-point so that the call acts on the link itself.
  if (CreateDirectoryW(link_w.c_str(), nullptr)) {
    HANDLE h = CreateFileW(link_w.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      // Both names are stored with their terminating zeros, the substitute first. For example, a
      // print name of 10 characters gives a substitute of 14, so names is (15 + 11) × 2 = 52 bytes
      // and the buffer is 8 + 8 + 52 = 68 bytes.
      size_t names = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
      std::vector<uint8_t> buf(8 + 8 + names);
      // Stores a 16-bit value low byte first at the given offset.
      auto put16 = [&](size_t at, size_t v) {
        buf[at] = static_cast<uint8_t>(v);
        buf[at + 1] = static_cast<uint8_t>(v >> 8);
      };
      uint32_t tag = IO_REPARSE_TAG_MOUNT_POINT;
      memcpy(buf.data(), &tag, 4);
      // The data length counts the four 16-bit fields after the 8-byte header plus the names,
      // which is 60 in the example. Bytes 6 and 7 stay zero from the vector's initialisation.
      put16(4, 8 + names);                                     // data length
      put16(8, 0);                                             // substitute offset
      put16(10, substitute.size() * sizeof(wchar_t));
      // Offsets are relative to the start of the names and step over the substitute's zero, while
      // the lengths leave the zeros out. In the example the lengths are 28 and 20 bytes, with
      // print at offset 30.
      put16(12, (substitute.size() + 1) * sizeof(wchar_t));    // print offset
      put16(14, print.size() * sizeof(wchar_t));
      memcpy(buf.data() + 16, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
      memcpy(buf.data() + 16 + (substitute.size() + 1) * sizeof(wchar_t), print.c_str(),
             (print.size() + 1) * sizeof(wchar_t));
      DWORD ret = 0;
      BOOL ok = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buf.data(), static_cast<DWORD>(buf.size()), nullptr, 0,
                                &ret, nullptr);
      // The error is read before CloseHandle, which may change it.
      DWORD error = GetLastError();
      CloseHandle(h);
      if (ok) return true;
      *why = "FSCTL_SET_REPARSE_POINT: error " + std::to_string(error);
    }
    // Any failure above removes the folder again so that the symbolic-link fallback can create the
    // link path.
    RemoveDirectoryW(link_w.c_str());
  }
  if (!CreateSymbolicLinkW(link_w.c_str(), target_w.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY | 0x2)) {
    *why += "; CreateSymbolicLinkW: error " + std::to_string(GetLastError());
    return false;
  }
  return true;
}

bool is_reparse_point(const std::string& path) {
  DWORD attrs = GetFileAttributesW(wide(path).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Whether a junction (or folder link) was made that really leads to the target. Wine 8 answers
// FSCTL_SET_REPARSE_POINT with ERROR_NOT_SUPPORTED and CreateSymbolicLinkW with a success that
// creates nothing.
bool junction_works(const std::string& link, const std::string& target, std::string* why) {
  if (!make_junction(link, target, why)) return false;
  // The link must carry the reparse attribute and must also show the target's keep.txt through it,
  // which the callers write beforehand.
  if (!is_reparse_point(link) || !file_exists((link + "/keep.txt").c_str())) {
    *why += "; no working link was created";
    return false;
  }
  return true;
}
}  // namespace

// Declares why in the test's own scope, so the macro can be used only once per test. It skips the
// rest of the test when no working link can be made.
#define REQUIRE_JUNCTION(link, target)                                                   \
  std::string why;                                                                        \
  if (!junction_works(link, target, &why))                                                \
  GTEST_SKIP() << "this system cannot create a junction or folder link (" << why << ")"

TEST(file_win32, remove_tree_removes_a_junction_without_entering_it) {
  temp_dir t;
  write_text_file(t / "outside/keep.txt", "keep");
  write_text_file(t / "tree/sub/x", "x");
  REQUIRE_JUNCTION(t / "tree/sub/junction", t / "outside");
  EXPECT_TRUE(remove_tree((t / "tree").c_str()));
  EXPECT_FALSE(file_exists((t / "tree").c_str()));
  EXPECT_EQ(read_text_file(t / "outside/keep.txt"), "keep");
}

TEST(file_win32, remove_tree_of_a_junction_removes_only_the_link) {
  temp_dir t;
  write_text_file(t / "outside/keep.txt", "keep");
  REQUIRE_JUNCTION(t / "junction", t / "outside");
  EXPECT_TRUE(remove_tree((t / "junction").c_str()));
  EXPECT_FALSE(file_exists((t / "junction").c_str()));
  EXPECT_EQ(read_text_file(t / "outside/keep.txt"), "keep");
}

TEST(file_win32, remove_tree_resets_read_only_attributes) {
  temp_dir t;
  write_text_file(t / "tree/ro/f.txt", "x");
  ASSERT_TRUE(SetFileAttributesW(wide(t / "tree/ro/f.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  // The tree holds both a read-only file and a read-only folder, and the test expects both to be
  // gone.
  ASSERT_TRUE(SetFileAttributesW(wide(t / "tree/ro").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_TRUE(remove_tree((t / "tree").c_str()));
  EXPECT_FALSE(file_exists((t / "tree").c_str()));
}

TEST(file_win32, stat_time_is_file_time_in_ns_since_1970) {
  temp_dir t;
  write_text_file(t / "f", "x");
  struct row {
    uint64_t ticks;   // 100 ns since 1601
    uint64_t ns;
  };
  // Each row follows ns = (ticks − 116444736000000000) × 100, where the first row's tick count
  // marks 1970. For example, the third row gives 15778368000000000 × 100 = 1577836800000000000.
  const row rows[] = {
      {116444736000000000ull, 0},
      {116444736000000000ull + 10000000ull, 1000000000ull},
      {132223104000000000ull, 1577836800000000000ull},   // 2020-01-01
  };
  for (const row& r : rows) {
    // Setting the time needs only attribute-writing access, and others may keep reading.
    HANDLE h = CreateFileW(wide(t / "f").c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FILETIME ft{static_cast<DWORD>(r.ticks), static_cast<DWORD>(r.ticks >> 32)};
    EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &ft));
    CloseHandle(h);
    // ns starts at 1 so that the first row, which expects 0, shows the value was really written.
    uint64_t ns = 1;
    ASSERT_TRUE(file_stat((t / "f").c_str(), nullptr, &ns));
    EXPECT_EQ(ns, r.ns) << r.ticks;
  }
}

TEST(file_win32, a_file_being_written_may_only_be_read) {
  temp_dir t;
  file_handle* w = create_write((t / "f").c_str());
  ASSERT_NE(w, nullptr);
  file_handle* r = open_read((t / "f").c_str());
  // While create_write's handle is open, another reader is let in, but a second writer, appending
  // or truncating, is refused.
  EXPECT_NE(r, nullptr);
  EXPECT_EQ(open_append((t / "f").c_str()), nullptr);
  EXPECT_EQ(create_write((t / "f").c_str()), nullptr);
  file_close(r);
  file_close(w);
}

TEST(file_win32, move_replaces_a_read_only_target) {
  temp_dir tmp;
  write_text_file(tmp / "new", "new content");
  write_text_file(tmp / "old", "old content");
  ASSERT_TRUE(SetFileAttributesW(wide(tmp / "old").c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(file_move((tmp / "new").c_str(), (tmp / "old").c_str()));
  EXPECT_EQ(read_text_file(tmp / "old"), "new content");
  EXPECT_FALSE(file_exists((tmp / "new").c_str()));
}

TEST(file_win32, remove_clears_a_read_only_attribute) {
  temp_dir tmp;
  write_text_file(tmp / "ro", "x");
  ASSERT_TRUE(SetFileAttributesW(wide(tmp / "ro").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(file_remove((tmp / "ro").c_str()));
  EXPECT_FALSE(file_exists((tmp / "ro").c_str()));
}

// Another program's handle on a file: reading allowed to others, deleting and replacing not.
HANDLE hold_open(const std::string& path) {
  return CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

void count_wait(void* context) { ++*static_cast<int*>(context); }

// Every patient operation on a file held for a moment: it waits (telling once) and succeeds; held
// past the patience it fails with the plain call's error and leaves the file.
TEST(file_win32, patient_moves_and_removals_wait_for_a_held_file) {
  struct row {
    const char* name;
    bool (*op)(const std::string& dir, const file_patience* p);
    // For the tree row the held file lies two levels inside t, so the tree removal meets it only
    // while descending.
    const char* held;   // below the folder
  };
  const row rows[] = {
      {"move over a held target",
       [](const std::string& d, const file_patience* p) { return file_move_patiently((d + "/new").c_str(), (d + "/f").c_str(), p); },
       "f"},
      {"batched move of a held source",
       [](const std::string& d, const file_patience* p) {
         return file_move_batched_patiently((d + "/f").c_str(), (d + "/moved").c_str(), p);
       },
       "f"},
      {"remove", [](const std::string& d, const file_patience* p) { return file_remove_patiently((d + "/f").c_str(), p); },
       "f"},
      {"remove a tree", [](const std::string& d, const file_patience* p) { return remove_tree_patiently((d + "/t").c_str(), p); },
       "t/deep/g"},
  };
  // file_patience_ms is a shared atomic setting that each case changes, so its value is saved
  // first and put back after the loop.
  uint32_t saved = file_patience_ms.load();
  for (const row& r : rows) {
    for (bool released : {true, false}) {
      SCOPED_TRACE(std::string(r.name) + (released ? ", released after 600 ms" : ", held past the patience"));
      temp_dir tmp;
      write_text_file(tmp / "f", "old");
      write_text_file(tmp / "new", "new");
      write_text_file(tmp / "t/deep/g", "g");
      HANDLE h = hold_open(tmp / r.held);
      ASSERT_NE(h, INVALID_HANDLE_VALUE);
      // 15000 ms far outlasts the 600 ms hold, while 300 ms runs out before any release. In the
      // held case the handle is closed only after the operation has given up.
      file_patience_ms = released ? 15000 : 300;
      std::thread closer;
      if (released) closer = std::thread([h] {
          Sleep(600);
          CloseHandle(h);
        });
      int waits = 0;
      file_patience p = {count_wait, &waits};
      bool ok = r.op(tmp.path, &p);
      // Taken at once, before join and CloseHandle can overwrite this thread's last error.
      DWORD error = GetLastError();
      if (closer.joinable()) closer.join();
      if (!released) CloseHandle(h);
      EXPECT_EQ(ok, released);
      EXPECT_EQ(waits, 1);
      if (!released) {
        EXPECT_TRUE(error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED) << error;
        EXPECT_TRUE(file_exists((tmp / r.held).c_str()));
      }
    }
  }
  file_patience_ms = saved;
}

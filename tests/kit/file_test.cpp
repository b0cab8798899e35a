/*
 * Exercises the portable file module on real files in a temporary folder. It covers whole-file
 * reads that add a zero after the content, atomic writes through a temporary beside the target,
 * and handles for reading, writing and appending. It also covers moves, removals, tree removal,
 * status queries, the patient variants that report waits through a callback, and an exclusive
 * lock. Each test builds its own folder with temp_dir and checks results with std::filesystem or
 * read_text_file, so the module is judged by what lands on disk rather than by its own readers.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "kit/file.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

TEST(file, read_whole_file_of_an_empty_file) {
  temp_dir t;
  write_text_file(t / "empty", "");
  byte_buf b{};
  ASSERT_TRUE(read_whole_file((t / "empty").c_str(), &b));
  EXPECT_EQ(b.len, 0u);
  // An empty file still gets a 256-byte block, so data is not null on success and the trailing
  // zero has room.
  EXPECT_EQ(b.cap, 256u);
  ASSERT_NE(b.data, nullptr);
  EXPECT_EQ(b.data[0], 0);
  buf_free(&b);
}

TEST(file, read_whole_file_adds_a_zero_behind_the_content) {
  temp_dir t;
  std::string content(1000, 'q');
  content[500] = 0;
  write_text_file(t / "f", content);
  byte_buf b{};
  ASSERT_TRUE(read_whole_file((t / "f").c_str(), &b));
  ASSERT_EQ(b.len, 1000u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b.data), b.len), content);
  // The zero sits one past len, outside the counted content, so the buffer also reads as a C
  // string. The zero at index 500 shows that zeros inside the content are kept.
  EXPECT_EQ(b.data[1000], 0);
  buf_free(&b);
}

TEST(file, read_whole_file_fails_cleanly) {
  temp_dir t;
  // A missing file, a folder and an empty path each fail and leave the record as zeroed as it
  // started.
  for (const std::string& p : {t / "missing", t.path, std::string()}) {
    byte_buf b{};
    EXPECT_FALSE(read_whole_file(p.c_str(), &b)) << p;
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.len, 0u);
  }
}

TEST(file, write_file_atomic_replaces_and_leaves_no_temporary) {
  temp_dir t;
  // The sub/dir parents do not exist yet, so write_file_atomic must create them.
  std::string p = t / "sub/dir/settings.json";
  ASSERT_TRUE(write_file_atomic(p.c_str(), "first", 5));
  EXPECT_EQ(read_text_file(p), "first");
  ASSERT_TRUE(write_file_atomic(p.c_str(), "2", 1));
  EXPECT_EQ(read_text_file(p), "2");
  // A null source with length zero still writes, leaving an empty file rather than none.
  ASSERT_TRUE(write_file_atomic(p.c_str(), nullptr, 0));
  EXPECT_TRUE(fs::exists(p));
  EXPECT_EQ(fs::file_size(p), 0u);
  // The temporary is named after the target with .zrqtmp added, and none may remain after a
  // successful write.
  EXPECT_FALSE(fs::exists(p + ".zrqtmp"));
}

TEST(file, write_file_atomic_failure_leaves_the_target_alone) {
  temp_dir t;
  // The target is a folder with content: the move fails, the temporary goes away.
  write_text_file(t / "target/keep", "k");
  EXPECT_FALSE(write_file_atomic((t / "target").c_str(), "x", 1));
  EXPECT_EQ(read_text_file(t / "target/keep"), "k");
  EXPECT_FALSE(fs::exists(t / "target.zrqtmp"));
  // The temporary's place is a folder: nothing can be written.
  write_text_file(t / "f", "old");
  fs::create_directory(t / "f.zrqtmp");
  EXPECT_FALSE(write_file_atomic((t / "f").c_str(), "new", 3));
  EXPECT_EQ(read_text_file(t / "f"), "old");
  // An empty path fails instead of writing anywhere.
  EXPECT_FALSE(write_file_atomic("", "x", 1));
}

TEST(file, create_write_truncates_and_open_append_appends) {
  temp_dir t;
  std::string p = t / "a/b/f.bin";
  file_handle* f = create_write(p.c_str());
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(file_write(f, "hello world", 11));
  EXPECT_TRUE(file_flush(f));
  uint64_t size = 0;
  EXPECT_TRUE(file_size(f, &size));
  EXPECT_EQ(size, 11u);
  file_close(f);
  f = open_append(p.c_str());
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(file_write(f, "!", 1));
  file_close(f);
  EXPECT_EQ(read_text_file(p), "hello world!");
  // Opening an existing file with create_write truncates it to zero bytes.
  f = create_write(p.c_str());
  ASSERT_NE(f, nullptr);
  file_close(f);
  EXPECT_EQ(read_text_file(p), "");
  // Closing a null handle must not crash.
  file_close(nullptr);
}

TEST(file, open_append_creates_a_missing_file) {
  temp_dir t;
  file_handle* f = open_append((t / "new/log.txt").c_str());
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(file_write(f, "x", 1));
  file_close(f);
  EXPECT_EQ(read_text_file(t / "new/log.txt"), "x");
}

TEST(file, open_fails_for_missing_files_folders_and_blocked_parents) {
  temp_dir t;
  write_text_file(t / "file", "x");
  EXPECT_EQ(open_read((t / "missing").c_str()), nullptr);
  EXPECT_EQ(open_read(t.path.c_str()), nullptr);
  EXPECT_EQ(open_read(""), nullptr);
  EXPECT_EQ(create_write(t.path.c_str()), nullptr);
  // A path whose parent is a regular file cannot be opened for writing or appending.
  EXPECT_EQ(create_write((t / "file/sub").c_str()), nullptr);
  EXPECT_EQ(open_append((t / "file/sub").c_str()), nullptr);
  EXPECT_EQ(create_write(""), nullptr);
}

TEST(file, read_and_read_at) {
  temp_dir t;
  write_text_file(t / "f", "0123456789");
  file_handle* f = open_read((t / "f").c_str());
  ASSERT_NE(f, nullptr);
  char buf[32] = {};
  EXPECT_EQ(file_read(f, buf, 4), 4u);
  EXPECT_EQ(std::string(buf, 4), "0123");
  // file_read returns the count it got, here the 6 bytes left of 10, and running into the end is
  // not an error.
  EXPECT_EQ(file_read(f, buf, 32), 6u);   // stops at the end
  EXPECT_EQ(std::string(buf, 6), "456789");
  EXPECT_TRUE(file_read_at(f, 7, buf, 3));
  EXPECT_EQ(std::string(buf, 3), "789");
  // file_read_at needs every byte it is asked for: at offset 8 only 2 of 3 exist, so it fails,
  // while zero bytes at offset 10, the exact end, succeed. Its offset does not depend on where
  // file_read stopped, as the read at 7 shows.
  EXPECT_FALSE(file_read_at(f, 8, buf, 3));
  EXPECT_FALSE(file_read_at(f, 100, buf, 1));
  EXPECT_TRUE(file_read_at(f, 10, buf, 0));
  file_close(f);
}

TEST(file, reading_is_shared_with_writers_and_deleters) {
  temp_dir t;
  write_text_file(t / "f", "abc");
  file_handle* r = open_read((t / "f").c_str());
  ASSERT_NE(r, nullptr);
  // While the read handle is open, another handle may open the file for appending and the file may
  // be removed. Closing the reader afterwards must still work.
  file_handle* w = open_append((t / "f").c_str());
  EXPECT_NE(w, nullptr);
  file_close(w);
  EXPECT_TRUE(file_remove((t / "f").c_str()));
  file_close(r);
}

TEST(file, move_replaces_the_target) {
  temp_dir t;
  write_text_file(t / "a", "new");
  write_text_file(t / "b", "old");
  EXPECT_TRUE(file_move((t / "a").c_str(), (t / "b").c_str()));
  EXPECT_FALSE(fs::exists(t / "a"));
  EXPECT_EQ(read_text_file(t / "b"), "new");
  fs::create_directory(t / "d");
  // A move into an existing folder under a new name works. A move whose destination folder is
  // missing fails, so file_move does not create parents.
  EXPECT_TRUE(file_move((t / "b").c_str(), (t / "d/c").c_str()));
  EXPECT_EQ(read_text_file(t / "d/c"), "new");
  EXPECT_FALSE(file_move((t / "missing").c_str(), (t / "x").c_str()));
  EXPECT_FALSE(file_move((t / "d/c").c_str(), (t / "nofolder/x").c_str()));
}

TEST(file, remove_table) {
  temp_dir t;
  write_text_file(t / "f", "x");
  fs::create_directory(t / "dir");
  EXPECT_TRUE(file_remove((t / "f").c_str()));
  EXPECT_FALSE(fs::exists(t / "f"));
  // Removing a file that is already gone counts as success, while a missing parent folder is a
  // failure.
  EXPECT_TRUE(file_remove((t / "f").c_str()));              // missing file
  EXPECT_FALSE(file_remove((t / "nofolder/f").c_str()));    // missing parent
  EXPECT_FALSE(file_remove((t / "dir").c_str()));           // a folder is not a file
  EXPECT_FALSE(file_remove(""));
}

TEST(file, exists_is_folder_and_stat) {
  temp_dir t;
  write_text_file(t / "f", "12345");
  EXPECT_TRUE(file_exists((t / "f").c_str()));
  // file_exists is true for folders too; only is_folder tells files and folders apart.
  EXPECT_TRUE(file_exists(t.path.c_str()));
  EXPECT_FALSE(file_exists((t / "g").c_str()));
  EXPECT_FALSE(file_exists(""));
  EXPECT_TRUE(is_folder(t.path.c_str()));
  EXPECT_FALSE(is_folder((t / "f").c_str()));
  EXPECT_FALSE(is_folder((t / "g").c_str()));

  uint64_t size = 0, mtime = 0;
  ASSERT_TRUE(file_stat((t / "f").c_str(), &size, &mtime));
  EXPECT_EQ(size, 5u);
  // mtime is in nanoseconds since 1970. The bounds accept a file time up to 5 s after the current
  // second and up to 600 s before it.
  uint64_t now_ns = static_cast<uint64_t>(time(nullptr)) * 1000000000ull;
  EXPECT_LT(mtime, now_ns + 5000000000ull);
  EXPECT_GT(mtime, now_ns - 600000000000ull);
  EXPECT_TRUE(file_stat((t / "f").c_str(), nullptr, nullptr));
  EXPECT_FALSE(file_stat(t.path.c_str(), &size, &mtime));   // a folder
  EXPECT_FALSE(file_stat((t / "g").c_str(), &size, &mtime));
}

TEST(file, folder_has_entries_table) {
  temp_dir t;
  fs::create_directory(t / "empty");
  fs::create_directory(t / "with_folder");
  fs::create_directory(t / "with_folder/sub");
  write_text_file(t / "with_file/f", "x");
  struct row {
    std::string path;
    bool has;
  } rows[] = {{t / "empty", false}, {t / "with_folder", true}, {t / "with_file", true},
              {t / "with_file/f", false}, {t / "missing", false}, {"", false}};
  // Only a folder with at least one entry, file or folder, answers true. An empty folder, a file,
  // a missing path and an empty path all answer false.
  for (const row& r : rows) EXPECT_EQ(folder_has_entries(r.path.c_str()), r.has) << r.path;
}

TEST(file, stat_time_follows_the_last_write) {
  temp_dir t;
  write_text_file(t / "f", "x");
  // The time is set 400 days back so that it cannot be confused with the moment the file was
  // written.
  auto when = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  fs::last_write_time(t / "f", when);
  uint64_t a = 0;
  ASSERT_TRUE(file_stat((t / "f").c_str(), nullptr, &a));
  fs::last_write_time(t / "f", when + std::chrono::seconds(3));
  uint64_t b = 0;
  ASSERT_TRUE(file_stat((t / "f").c_str(), nullptr, &b));
  // Shifting the time by exactly 3 s must shift the result by exactly 3,000,000,000 ns, so whole
  // seconds pass through the conversion without rounding.
  EXPECT_EQ(b - a, 3000000000ull);
  uint64_t now_ns = static_cast<uint64_t>(time(nullptr)) * 1000000000ull;
  // The absolute value must lie within a day of 400 days ago, which ties file_stat's epoch to the
  // one time() uses.
  EXPECT_NEAR(static_cast<double>(now_ns - a) / 1e9 / 86400, 400, 1);
}

TEST(file, remove_tree_deletes_everything_below) {
  temp_dir t;
  write_text_file(t / "tree/a/b/c.txt", "c");
  write_text_file(t / "tree/a/d.txt", "d");
  write_text_file(t / "tree/e", "");
  fs::create_directories(t / "tree/empty/deeper");
  // A read-only file inside the tree must not stop the removal.
  fs::permissions(t / "tree/a/d.txt", fs::perms::owner_read, fs::perm_options::replace);
  EXPECT_TRUE(remove_tree((t / "tree").c_str()));
  EXPECT_FALSE(fs::exists(t / "tree"));
  // A missing tree and an empty path both count as already removed, unlike file_remove, which
  // fails on an empty path.
  EXPECT_TRUE(remove_tree((t / "tree").c_str()));   // missing
  EXPECT_TRUE(remove_tree(""));
}

// A failure that no other program's handle explains is not waited for.
TEST(file, patient_operations_fail_at_once_on_other_errors) {
  temp_dir t;
  int waits = 0;
  // file_patience pairs a callback with the context it receives; each call here adds one to waits.
  file_patience p = {[](void* c) { ++*static_cast<int*>(c); }, &waits};
  EXPECT_FALSE(file_move_patiently((t / "missing").c_str(), (t / "to").c_str(), &p));
  EXPECT_FALSE(file_move_batched_patiently((t / "missing").c_str(), (t / "to").c_str(), &p));
  EXPECT_FALSE(file_remove_patiently((t / "no/folder/f").c_str(), &p));
  write_text_file(t / "f", "x");
  EXPECT_FALSE(remove_tree_patiently((t / "f").c_str(), &p));
  EXPECT_EQ(waits, 0);
  write_text_file(t / "a", "a");
  // A null patience is accepted, and with nothing in the way the operations succeed directly.
  EXPECT_TRUE(file_move_patiently((t / "a").c_str(), (t / "b").c_str(), nullptr));
  EXPECT_TRUE(file_remove_patiently((t / "b").c_str(), nullptr));
  EXPECT_FALSE(fs::exists(t / "b"));
}

TEST(file, remove_tree_refuses_a_file) {
  temp_dir t;
  write_text_file(t / "f", "x");
  EXPECT_FALSE(remove_tree((t / "f").c_str()));
  EXPECT_TRUE(fs::exists(t / "f"));
}

TEST(file, free_space_of_a_folder) {
  temp_dir t;
  EXPECT_GT(free_space(t.path.c_str()), 0u);
  EXPECT_EQ(free_space((t / "missing").c_str()), 0u);
  EXPECT_EQ(free_space(""), 0u);
}

TEST(file, paths_longer_than_260_characters_work) {
  temp_dir t;
  std::string p = t.path;
  // Twelve segments, each a slash plus 30 letters, add 372 characters, and /f.txt adds 6 more.
  // That is 378 before the temporary folder's own path, so the final path passes 380 and well
  // exceeds 260.
  for (int i = 0; i < 12; i++) p += "/" + std::string(30, static_cast<char>('a' + i));
  p += "/f.txt";
  ASSERT_GT(p.size(), 380u);
  ASSERT_TRUE(write_file_atomic(p.c_str(), "deep", 4));
  byte_buf b{};
  ASSERT_TRUE(read_whole_file(p.c_str(), &b));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b.data), b.len), "deep");
  buf_free(&b);
  uint64_t size = 0;
  EXPECT_TRUE(file_stat(p.c_str(), &size, nullptr));
  EXPECT_EQ(size, 4u);
  // Removing the first 30-letter folder takes the whole deep chain with it.
  EXPECT_TRUE(remove_tree((t / std::string(30, 'a')).c_str()));
  EXPECT_FALSE(file_exists((t / std::string(30, 'a')).c_str()));
}

TEST(file, odd_paths_give_plain_results) {
  temp_dir t;
  // Invalid UTF-8 reaches the file system with U+FFFD in its place, on every platform.
  ASSERT_TRUE(write_file_atomic((t / "bad\xFF.txt").c_str(), "b", 1));
  EXPECT_TRUE(file_exists((t / "bad\xEF\xBF\xBD.txt").c_str()));
  byte_buf b{};
  EXPECT_TRUE(read_whole_file((t / "bad\xFF.txt").c_str(), &b));
  buf_free(&b);
  // A name far beyond any platform limit is simply not there.
  std::string huge = t / std::string(5000, 'n');
  EXPECT_FALSE(file_exists(huge.c_str()));
  EXPECT_EQ(open_read(huge.c_str()), nullptr);
  EXPECT_FALSE(write_file_atomic(huge.c_str(), "x", 1));
  // Separators of either kind, doubled or trailing, name the same folder.
  fs::create_directories(t / "a/b");
  EXPECT_TRUE(is_folder((t / "a\\b\\").c_str()));
  EXPECT_TRUE(is_folder((t / "a//b/./").c_str()));
  EXPECT_TRUE(is_folder((t / "a/b/../b").c_str()));
}

TEST(file, lock_is_exclusive_until_its_handle_closes) {
  temp_dir t;
  file_handle* first = nullptr;
  file_handle* second = nullptr;
  ASSERT_EQ(file_lock((t / "launcher.lock").c_str(), &first), lock_taken);
  // A second attempt while the first handle is open reports lock_held_elsewhere and leaves the
  // out-pointer null.
  EXPECT_EQ(file_lock((t / "launcher.lock").c_str(), &second), lock_held_elsewhere);
  EXPECT_EQ(second, nullptr);
  file_close(first);
  EXPECT_EQ(file_lock((t / "launcher.lock").c_str(), &second), lock_taken);
  file_close(second);
  // A missing parent folder gives lock_unavailable, which differs from contention, so file_lock
  // does not create folders.
  EXPECT_EQ(file_lock((t / "missing/launcher.lock").c_str(), &second), lock_unavailable);
}

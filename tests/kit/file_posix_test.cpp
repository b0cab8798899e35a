/*
 * Checks POSIX-only behaviour of the file module. remove_tree deletes symbolic links as plain
 * entries and never descends through them, copes with folders that lack write permission, and
 * refuses a link that leads to a file. file_exists sees a link even when its target is gone,
 * file_move moves a link rather than its target, and opened files carry close-on-exec.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "kit/file.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

TEST(file_posix, remove_tree_removes_links_and_never_follows_them) {
  temp_dir t;
  write_text_file(t / "outside/keep.txt", "keep");
  write_text_file(t / "tree/sub/x", "x");
  fs::create_directory_symlink(t / "outside", t / "tree/link");
  fs::create_directory_symlink(t / "outside", t / "tree/sub/link2");
  fs::create_symlink(t / "outside/keep.txt", t / "tree/filelink");
  fs::create_symlink(t / "nowhere", t / "tree/dangling");
  EXPECT_TRUE(remove_tree((t / "tree").c_str()));
  EXPECT_FALSE(fs::exists(fs::symlink_status(t / "tree")));
  EXPECT_EQ(read_text_file(t / "outside/keep.txt"), "keep");
}

TEST(file_posix, remove_tree_of_a_link_removes_only_the_link) {
  temp_dir t;
  write_text_file(t / "outside/keep.txt", "keep");
  fs::create_directory_symlink(t / "outside", t / "link");
  EXPECT_TRUE(remove_tree((t / "link").c_str()));
  EXPECT_FALSE(fs::exists(fs::symlink_status(t / "link")));
  EXPECT_EQ(read_text_file(t / "outside/keep.txt"), "keep");
}

TEST(file_posix, remove_tree_handles_read_only_folders) {
  temp_dir t;
  write_text_file(t / "tree/ro/inner/f", "x");
  // Mode 0500 takes away the owner's write permission on both folders, which unlinking their
  // entries normally needs; the test still expects the whole tree gone.
  chmod((t / "tree/ro/inner").c_str(), 0500);
  chmod((t / "tree/ro").c_str(), 0500);
  EXPECT_TRUE(remove_tree((t / "tree").c_str()));
  EXPECT_FALSE(fs::exists(t / "tree"));
}

TEST(file_posix, exists_sees_a_dangling_link) {
  temp_dir t;
  fs::create_symlink(t / "nowhere", t / "dangling");
  EXPECT_TRUE(file_exists((t / "dangling").c_str()));
  EXPECT_FALSE(is_folder((t / "dangling").c_str()));
}

TEST(file_posix, opened_files_are_not_inherited) {
  temp_dir t;
  write_text_file(t / "f", "x");
  file_handle* f = open_read((t / "f").c_str());
  ASSERT_NE(f, nullptr);
  // Some descriptor of this process now points at the file; it must carry FD_CLOEXEC.
  bool found = false;
  // Linux lists each open descriptor in /proc/self/fd as a link to the opened path. read_symlink
  // takes an error code so that an entry that cannot be resolved does not throw.
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(e.path(), ec) == fs::path(t / "f")) {
      int fd = std::stoi(e.path().filename().string());
      // FD_CLOEXEC keeps a child started through exec from inheriting the descriptor.
      EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
      found = true;
    }
  }
  EXPECT_TRUE(found);
  file_close(f);
}

TEST(file_posix, move_of_a_link_moves_the_link) {
  temp_dir t;
  write_text_file(t / "target", "t");
  fs::create_symlink(t / "target", t / "link");
  EXPECT_TRUE(file_move((t / "link").c_str(), (t / "moved").c_str()));
  EXPECT_TRUE(fs::is_symlink(t / "moved"));
  EXPECT_EQ(read_text_file(t / "moved"), "t");
}

TEST(file_posix, remove_tree_of_a_link_to_a_file_fails_and_keeps_it) {
  temp_dir t;
  write_text_file(t / "target", "t");
  fs::create_symlink(t / "target", t / "link");
  EXPECT_FALSE(remove_tree((t / "link").c_str()));
  EXPECT_TRUE(fs::is_symlink(t / "link"));
}

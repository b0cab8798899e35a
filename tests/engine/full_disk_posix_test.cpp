// A real small volume that runs full, or turns read-only, where an update writes: the build (new
// files beside the old), the state database, the commit journal. Each case: the documented result,
// the old files byte for byte, and a next run that completes once there is room again.
// Mounting needs root; elsewhere every case skips.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "engine/engine.h"
#include "engine/engine_fixture.h"
#include "engine/test_platform.h"
#include "support/log_capture.h"

namespace {

enum class trouble { full, read_only };
enum class moment { before_update, after_build };

struct disk_case {
  const char* name;
  const char* volume;    // the mounted folder below the install folder ("" the install folder itself)
  trouble what;
  moment when;
  uint64_t leave;        // bytes left free on a volume that runs full
  int result;            // of the run that meets the trouble
  const char* logged;    // part of a line that run logs ("" none asked for)
  bool updated;          // that run still puts the new files in place (the database is only a cache)
};

// Sized for the release below: the old files fit, the new big.dat (3 MiB) does not once filled.
const disk_case disk_cases[] = {
    {"build_runs_out_of_room", "", trouble::full, moment::before_update, 1 << 20, 1, "build failed for big.dat",
     false},
    // The journal's atomic write reports nothing of its own; the caller names the failed install.
    {"journal_finds_no_room", ".zrq", trouble::full, moment::after_build, 0, 1, "", false},
    // Room for the journal only: the rows of the commit cannot be written. The files are in place
    // and the next scan hashes and records them.
    {"database_rows_find_no_room", ".zrq", trouble::full, moment::after_build, 4096, 0,
     "sqlite COMMIT: database or disk is full", true},
    {"database_cannot_open_on_a_full_volume", ".zrq", trouble::full, moment::before_update, 0, 1, "sqlite schema: ",
     false},
    {"read_only_install_folder", "", trouble::read_only, moment::before_update, 0, 1, "sqlite schema: ", false},
    {"read_only_data_folder", "data", trouble::read_only, moment::before_update, 0, 1,
     "build failed for data/a.dat", false},
};

void PrintTo(const disk_case& c, std::ostream* out) { *out << c.name; }

// Writes a file into the folder until its volume is full, then gives back `leave` bytes.
void fill_volume(const std::string& folder, uint64_t leave) {
  std::string path = folder + "/filler";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  static const std::string block(65536, 'f');
  off_t size = 0;
  for (size_t step = block.size(); step > 0; step /= 2) {
    ssize_t n;
    while ((n = write(fd, block.data(), step)) > 0) size += n;
  }
  if (leave > 0) {
    ASSERT_EQ(ftruncate(fd, size > (off_t)leave ? size - (off_t)leave : 0), 0);
  }
  close(fd);
}

bool remount(const std::string& folder, bool read_only) {
  return mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | (read_only ? MS_RDONLY : 0), nullptr) == 0;
}

uint64_t plenty_of_space(const char*) { return uint64_t(1) << 40; }

struct full_disk_test : engine_test, ::testing::WithParamInterface<disk_case> {
  engine_release v1, v2;
  std::string volume;
  uint64_t (*saved_free_space)(const char*) = engine_free_space;

  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small volume needs root";
    make_release(&v1, releases, "r1", {{"data/a.dat", test_bytes(60000, 1)}, {"top.dat", test_bytes(30000, 2)}});
    make_release(&v2, releases, "r2",
                 {{"data/a.dat", test_bytes(60000, 3)}, {"top.dat", test_bytes(30000, 2)},
                  {"big.dat", test_bytes(3 << 20, 4)}});
    volume = *GetParam().volume ? root + "/" + GetParam().volume : root;
    std::filesystem::create_directories(volume);
    if (!mount_small_volume(volume, 8 << 20)) {
      volume.clear();
      GTEST_SKIP() << "tmpfs cannot be mounted here";
    }
    // The free-space rule before the build is its own test: here the volume itself says no.
    engine_free_space = plenty_of_space;
  }
  void TearDown() override {
    engine_free_space = saved_free_space;
    if (!volume.empty()) unmount_folder(volume);
  }

  void cause_trouble() {
    if (GetParam().what == trouble::full) {
      fill_volume(volume, GetParam().leave);
    } else {
      ASSERT_TRUE(remount(volume, true));
    }
  }
  void end_trouble() {
    if (GetParam().what == trouble::full) {
      std::filesystem::remove(volume + "/filler");
    } else {
      ASSERT_TRUE(remount(volume, false));
    }
  }
};

TEST_P(full_disk_test, fails_cleanly_and_the_next_run_completes) {
  const disk_case& c = GetParam();
  install(v1);
  test_store store(dir / "cache");
  store_release(&store.s, v2);

  progress_log progress;
  bool caused = false;
  if (c.when == moment::before_update) {
    cause_trouble();
    caused = true;
  } else {
    progress.on_report = [&](const std::string& stage, uint64_t done, uint64_t total) {
      if (stage == "build" && done == total && !caused) {
        caused = true;
        cause_trouble();
      }
    };
  }
  {
    log_capture log;
    EXPECT_EQ(update(v2, &store.s, &progress), c.result) << log.joined();
    EXPECT_TRUE(caused);
    if (*c.logged) {
      EXPECT_TRUE(log.contains(c.logged)) << log.joined();
    }
  }
  const engine_release& expected = c.updated ? v2 : v1;
  for (const release_file& f : expected.files) EXPECT_TRUE(has_content(root + "/" + f.path, f.content)) << f.path;
  EXPECT_FALSE(path_exists(root + "/.zrq/commit.journal"));
  if (!c.updated) {
    EXPECT_FALSE(path_exists(root + "/big.dat"));
  }

  end_trouble();
  {
    log_capture log;
    ASSERT_EQ(update(v2, &store.s), 0) << log.joined();
  }
  check_install(root, expect_release(v2));
}

INSTANTIATE_TEST_SUITE_P(each_stage, full_disk_test, ::testing::ValuesIn(disk_cases),
                         [](const ::testing::TestParamInfo<disk_case>& info) { return info.param.name; });

}  // namespace

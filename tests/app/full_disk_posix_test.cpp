// The launcher on a real volume that runs full or turns read-only: the pass ends on its error
// screen with the game folder as it was, and the next pass after room is back completes. Mounting
// needs root; elsewhere these tests skip.
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>

#include "app/launcher_fixture.h"

namespace fs = std::filesystem;

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Unmounts at the end of the scope, before the scratch folder goes.
struct mounted {
  std::string folder;
  ~mounted() {
    if (!folder.empty()) umount2(folder.c_str(), MNT_DETACH);
  }
};

class VolumeTest : public LauncherTest {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small volume needs root";
    LauncherTest::SetUp();
  }
  // v1 installed, v2 (most of world.pak new) published and offered.
  void install_then_offer_v2() {
    ASSERT_EQ(run().exit_code, 0) << log();
    offer_v2();
  }
  void offer_v2() {
    std::string world = read_text_file(source + "/Data/world.pak");
    world.replace(100000, 2 << 20, sample_bytes("patch", 2 << 20));
    write_source_file("Data/world.pak", world);
    release("v2", "v1");
    channel("v2");
  }
};

}  // namespace

// Downloaded chunks go straight into the new files: the game's own volume running full during the
// download ends the pass on its error screen with the old files whole, and the next pass after room
// is back completes. (The free space the launcher sees is faked: its margin is larger than the volume.)
TEST_F(VolumeTest, GameVolumeRunsFullDuringTheDownload) {
  mounted volume;
  if (mount("kaldro-test", game.c_str(), "tmpfs", 0, "size=5m") != 0) GTEST_SKIP() << "tmpfs cannot be mounted";
  volume.folder = game;
  const std::vector<std::string> roomy = {"KALDRO_TEST_FREE_SPACE=1000000000000"};
  ASSERT_EQ(run({"--headless"}, roomy).exit_code, 0) << log();
  offer_v2();
  auto v1_tree = tree(game);
  program_result r = run({"--headless"}, roomy);
  EXPECT_EQ(r.exit_code, 3) << LAUNCHER_CONTEXT(r);
  EXPECT_TRUE(contains(log(), "status[6]: Cài đặt thất bại (mã 1). Hãy bấm Thử lại.")) << log();
  EXPECT_EQ(tree(game), v1_tree);

  ASSERT_EQ(mount(nullptr, game.c_str(), nullptr, MS_REMOUNT, "size=64m"), 0);
  r = run({"--headless"}, roomy);
  ASSERT_EQ(r.exit_code, 0) << LAUNCHER_CONTEXT(r);
  EXPECT_EQ(tree(game), tree(source));
}

// A read-only game folder stops the pass where it first has to write: the new release's manifest
// or, when that is already on the machine, the download cache.
TEST_F(VolumeTest, ReadOnlyGameFolderChangesNothingUntilItIsWritable) {
  install_then_offer_v2();
  auto v1_tree = tree(game);
  struct stop {
    bool manifest_local;
    std::string status;
  } stops[] = {
      {false, "status[6]: Không tải được dữ liệu phiên bản v2."},
      {true, "status[6]: Không tạo được thư mục tạm trong " + game},
  };
  for (const stop& s : stops) {
    SCOPED_TRACE(s.status);
    if (s.manifest_local) {
      for (const char* name : {"v2.manifest", "v2.manifest.sig"})
        fs::copy_file(server.root + "/manifests/" + name, game + "/.zrq/manifests/" + name,
                      fs::copy_options::overwrite_existing);
    }
    mounted volume;
    if (mount(game.c_str(), game.c_str(), nullptr, MS_BIND, nullptr) != 0) GTEST_SKIP() << "no bind mount here";
    volume.folder = game;
    ASSERT_EQ(mount(nullptr, game.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
    program_result r = run();
    EXPECT_EQ(r.exit_code, 3) << LAUNCHER_CONTEXT(r);
    EXPECT_TRUE(contains(log(), s.status)) << log();
    EXPECT_EQ(tree(game), v1_tree);
  }
  program_result r = run();
  ASSERT_EQ(r.exit_code, 0) << LAUNCHER_CONTEXT(r);
  EXPECT_EQ(tree(game), tree(source));
}

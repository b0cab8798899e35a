// A release file that another program (an antivirus scanner, say) holds open without delete
// sharing while the pass commits: held for a few seconds the pass waits, says so and completes;
// held longer than the patience the pass ends as before, and the next pass completes.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "app/launcher_fixture.h"

namespace fs = std::filesystem;

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const char waiting_line[] = "Data/world.pak is held by another program";

class HeldFileTest : public LauncherTest {
 protected:
  void SetUp() override {
    LauncherTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(run().exit_code, 0) << log();
    std::string world = read_text_file(source + "/Data/world.pak");
    world.replace(1 << 20, 100000, sample_bytes("patch", 100000));
    write_source_file("Data/world.pak", world);
    release("v2", "v1");
    channel("v2");
  }
  HANDLE hold_world() {
    return CreateFileW(fs::u8path(game + "/Data/world.pak").wstring().c_str(), GENERIC_READ, FILE_SHARE_READ,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
};

TEST_F(HeldFileTest, HeldForThreeSecondsDuringTheCommitThePassWaitsAndCompletes) {
  HANDLE held = hold_world();
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  std::atomic<bool> done{false};
  // The scanner lets go 3 s after the launcher first met the file, or when the pass has ended.
  std::thread scanner([&] {
    while (!done && !contains(log(), waiting_line)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int i = 0; i < 60 && !done; i++) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    CloseHandle(held);
  });
  program_result r = run();
  done = true;
  scanner.join();
  ASSERT_EQ(r.exit_code, 0) << LAUNCHER_CONTEXT(r);
  EXPECT_EQ(tree(game), tree(source)) << "nothing damaged";
  std::string l = log();
  EXPECT_TRUE(contains(l, std::string(waiting_line) + "; waiting up to 15 s")) << l;
  EXPECT_TRUE(contains(r.output, "Đang chờ tệp Data/world.pak được giải phóng…")) << r.output;
  EXPECT_TRUE(contains(r.output, "Sẵn sàng vào game. Bản v2")) << r.output;
}

TEST_F(HeldFileTest, HeldLongerThanThePatienceThePassFailsAndTheNextCompletes) {
  HANDLE held = hold_world();
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  program_result r = run({"--headless"}, {"KALDRO_TEST_FILE_PATIENCE_MS=500"});
  CloseHandle(held);
  EXPECT_EQ(r.exit_code, 3) << LAUNCHER_CONTEXT(r);
  std::string l = log();
  EXPECT_TRUE(contains(l, "rename Data/world.pak failed")) << l;
  EXPECT_TRUE(contains(l, "journal kept, rerun to complete")) << l;

  r = run();
  ASSERT_EQ(r.exit_code, 0) << LAUNCHER_CONTEXT(r);
  EXPECT_TRUE(contains(log(), "unfinished commit found, completing it")) << log();
  EXPECT_EQ(tree(game), tree(source));
}

}  // namespace

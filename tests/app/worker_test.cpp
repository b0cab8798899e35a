// The update worker inside the test process: the poll pass against a real channel, the poll
// timer's decision, and the small helpers.
#include "app/worker.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "app/launcher_fixture.h"
#include "app/self_update.h"
#include "app/settings.h"
#include "kit/mem.h"
#include "kit/workers.h"
#include "support/log_capture.h"
#include "model/screen_model.h"
#include "release/manifest.h"

namespace fs = std::filesystem;

namespace {

// The model's screen is read under the screen lock, because update passes write it from the
// worker.
screen_state current_screen() {
  lock_enter(screen_lock());
  screen_state s = model.screen;
  lock_leave(screen_lock());
  return s;
}

// Writes the screen under the same lock, to set the state a pass with an install folder would have
// left.
void show_screen(screen_state s) {
  lock_enter(screen_lock());
  model.screen = s;
  lock_leave(screen_lock());
}

}  // namespace

// The process-wide settings point at the fixture's channel; no install folder, so a full pass
// ends on the not-installed screen once the channel is in the model.
class WorkerTest : public LauncherTest {
 protected:
  // The launcher settings and update flags are shared by the whole test process, so SetUp resets
  // them before running a full pass that leaves the model on the not-installed screen.
  void SetUp() override {
    LauncherTest::SetUp();
    // When the base fixture skipped or failed, the channel is not usable, so nothing else is set
    // up.
    if (IsSkipped() || HasFatalFailure()) return;
    settings_free(&settings);
    settings.channel_url = must_strdup(channel_url().c_str());
    // The fixture's hex public key must decode to exactly 32 bytes.
    ASSERT_TRUE(hex_decode(pubkey.c_str(), settings.pubkey, 32));
    settings.have_pubkey = true;
    settings.threads = 8;
    settings.poll_seconds = 300;
    exe_path = must_strdup((tmp / "launcher/kaldro-launcher-under-test").c_str());
    exe_dir = must_strdup(launcher_dir.c_str());
    after_update = false;
    // The atomic flags carry over between tests in one process, so they are cleared before each
    // test.
    self_update_tried.store(false);
    restart_pending.store(false);
    update_pass(0);
    ASSERT_EQ(current_screen(), screen_not_installed);
  }
  void TearDown() override {
    settings_free(&settings);
    free(exe_path);
    free(exe_dir);
    exe_path = exe_dir = nullptr;
  }
  // A poll pass; true when it went on to a full pass.
  bool poll(log_capture& logs) {
    size_t before = logs.count("status[0]: Đang kiểm tra phiên bản…");
    update_pass(1);
    return logs.count("status[0]: Đang kiểm tra phiên bản…") > before;
  }
};

TEST_F(WorkerTest, PollPassRunsAFullPassOnlyForAChange) {
  log_capture logs;
  EXPECT_FALSE(poll(logs)) << logs.joined();
  EXPECT_EQ(logs.count("poll:"), 0u);
  // A poll that finds the channel unchanged writes no poll line and no status.
  EXPECT_EQ(logs.count("status["), 0u) << "a poll that finds nothing shows nothing";

  release("v2", "v1");
  channel("v2");
  EXPECT_TRUE(poll(logs));
  EXPECT_EQ(logs.count("poll: channel changed (release v2, maintenance off, launcher -)"), 1u) << logs.joined();
  EXPECT_FALSE(poll(logs)) << "the model holds v2 now";

  channel("v2", {"--maintenance", "Bảo trì A"});
  EXPECT_TRUE(poll(logs));
  EXPECT_EQ(logs.count("poll: channel changed (release v2, maintenance on, launcher -)"), 1u) << logs.joined();
  // The screen is set by hand because without an install folder the pass ends on not-installed,
  // not on the maintenance screen.
  show_screen(screen_maintenance);  // as a pass with an install folder would end
  EXPECT_FALSE(poll(logs)) << "same release, same maintenance message";
  channel("v2", {"--maintenance", "Bảo trì B"});
  EXPECT_TRUE(poll(logs)) << "another maintenance message";
  show_screen(screen_maintenance);
  channel("v2");
  EXPECT_TRUE(poll(logs)) << "maintenance over";
}

// A launcher offered by the channel is tried once: the download fails its check against the
// channel, and the same offer does not start further passes.
TEST_F(WorkerTest, PollAsksOnceForAnOfferedLauncher) {
  std::string offered = server.root + "/launcher/next.exe";
  // Shorter than described (a longer one is cut off at the described size while downloading).
  write_text_file(offered, "not the launcher");
  std::string described = tmp / "described.exe";
  write_text_file(described, "the launcher the channel describes");
  channel("v1", {"--launcher-version", "9.0.0", "--launcher-file", described, "--launcher-url",
                 server.url + "/launcher/next.exe"});
  log_capture logs;
  EXPECT_TRUE(poll(logs));
  EXPECT_EQ(logs.count("poll: channel changed (release v1, maintenance off, launcher 9.0.0)"), 1u) << logs.joined();
  // The downloaded file is cut at the described size, and the mismatch is logged once.
  EXPECT_EQ(logs.count("does not match the channel"), 1u) << logs.joined();
  EXPECT_TRUE(self_update_tried.load());
  EXPECT_FALSE(poll(logs)) << "the same offer does not start passes again";

  self_update_tried.store(false);
  // After a self-update, even a fresh offer (self_update_tried cleared) does not make a poll start
  // a pass.
  after_update = true;
  EXPECT_FALSE(poll(logs)) << "a launcher that was just updated does not ask";
  after_update = false;
}

// Both a channel without a signature and a channel URL that points nowhere end the poll with no
// status, no screen change and no busy worker.
TEST_F(WorkerTest, PollFailsSilently) {
  log_capture logs;
  fs::remove(channel_path() + ".sig");
  EXPECT_FALSE(poll(logs));
  free(settings.channel_url);
  settings.channel_url = must_strdup((tmp / "nowhere.json").c_str());
  EXPECT_FALSE(poll(logs));
  EXPECT_EQ(logs.count("status["), 0u) << logs.joined();
  EXPECT_EQ(current_screen(), screen_not_installed);
  EXPECT_EQ(worker_busy.load(), 0);
}

TEST_F(WorkerTest, PollTimerStartsAPollPassOnlyWhenDue) {
  show_screen(screen_not_installed);
  last_pass_end.store(0);
  poll_tick();
  // Last end time 0 would be due, so only the not-installed screen keeps the poll from starting.
  EXPECT_EQ(worker_busy.load(), 0) << "only the ready and maintenance screens poll";

  show_screen(screen_ready);
  last_pass_end.store(now_seconds());
  poll_tick();
  EXPECT_EQ(worker_busy.load(), 0) << "the interval has not passed";

  settings.poll_seconds = 10;
  // With a 10 s interval, a pass that ended 11 s ago is due; the loop waits up to 500 × 10 ms = 5
  // s for the pass to finish.
  last_pass_end.store(now_seconds() - 11);
  double before = last_pass_end.load();
  poll_tick();
  for (int i = 0; i < 500 && (worker_busy.load() != 0 || last_pass_end.load() == before); i++) sleep_ms(10);
  EXPECT_EQ(worker_busy.load(), 0);
  EXPECT_GT(last_pass_end.load(), before) << "a poll pass ran";

  settings.poll_seconds = 300;
  show_screen(screen_maintenance);  // 60 s in maintenance
  // poll_seconds is back to 300, yet a pass 61 s ago is due on the maintenance screen, so
  // maintenance polls every 60 s.
  last_pass_end.store(now_seconds() - 61);
  before = last_pass_end.load();
  poll_tick();
  for (int i = 0; i < 500 && (worker_busy.load() != 0 || last_pass_end.load() == before); i++) sleep_ms(10);
  EXPECT_GT(last_pass_end.load(), before);
}

TEST(Worker, PreviewStartsNoThread) {
  preview_mode = true;
  // In preview mode start_worker starts no thread: a poll request leaves busy at 0, while a full
  // request sets busy to 1 and shows the checking screen.
  EXPECT_FALSE(start_worker(1));
  EXPECT_EQ(worker_busy.load(), 0);
  EXPECT_FALSE(start_worker(0));
  EXPECT_EQ(worker_busy.load(), 1);
  lock_enter(screen_lock());
  EXPECT_EQ(model.screen, screen_checking);
  EXPECT_STREQ(model.status_text, "Đang kiểm tra phiên bản…");
  lock_leave(screen_lock());
  preview_mode = false;
  // The flag and busy count are restored by hand, because this test has no fixture TearDown.
  worker_busy.store(0);
}

TEST(Worker, ReleaseNamesThatStayInsideTheManifestsFolder) {
  // Names with dots inside are accepted, while empty, dot-only, separator, drive-colon or absolute
  // names and null are refused, so a name cannot leave the manifests folder.
  for (const char* ok : {"v1", "2024.10.21-live", "a b", "..x", "x.."}) EXPECT_TRUE(release_name_plain(ok)) << ok;
  for (const char* bad : {"", ".", "..", "../x", "a/b", "a\\b", "C:x", "/abs", "x:"})
    EXPECT_FALSE(release_name_plain(bad)) << bad;
  EXPECT_FALSE(release_name_plain(nullptr));
}

TEST(Worker, ResetStateDbRemovesTheDatabaseAndItsSideFiles) {
  temp_dir tmp;
  for (const char* name : {"state.db", "state.db-wal", "current.manifest"})
    write_text_file(tmp / (std::string(".zrq/") + name), "x");
  // Only state.db and its -wal file are removed; current.manifest in the same folder is kept.
  reset_state_db(tmp.path.c_str());
  EXPECT_FALSE(fs::exists(tmp / ".zrq/state.db"));
  EXPECT_FALSE(fs::exists(tmp / ".zrq/state.db-wal"));
  EXPECT_TRUE(fs::exists(tmp / ".zrq/current.manifest"));
}

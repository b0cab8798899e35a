// The screen model's setters: what they store, what they log, and what they tell the window.
#include "model/screen_model.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "json/json.h"
#include "kit/workers.h"
#include "release/channel.h"
#include "support/log_capture.h"

namespace {

// Counts only msg_model_changed posts; that is how these tests see that a setter notified the
// window.
std::atomic<int> model_posts{0};
void count_post(uint32_t msg) {
  if (msg == msg_model_changed) model_posts++;
}

// Installs the counting window for one test.
struct window_stub {
  window_stub() {
    model_posts = 0;
    window_post.store(count_post);
  }
  // Clearing the hook on destruction leaves no pointer to this test's counter for later tests.
  ~window_stub() { window_post.store(nullptr); }
};

channel_info channel_with(const char* patch, const char* client, bool maintenance, const char* message) {
  channel_info c = {};
  // channel_info's fields are non-const char pointers, so the literals are cast.
  c.patch = (char*)patch;
  c.current.client = (char*)client;
  c.maintenance.on = maintenance;
  c.maintenance.message = (char*)message;
  return c;
}

std::string status(void) {
  // Model fields are read under screen_lock.
  lock_enter(screen_lock());
  std::string s = model.status_text;
  lock_leave(screen_lock());
  return s;
}

bool valid_utf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = (unsigned char)s[i];
    // The lead byte gives the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and 11110xxx is
    // 4; anything else, including a stray continuation byte, is invalid.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; k++)
      if (((unsigned char)s[i + k] & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

}  // namespace

TEST(ScreenModel, StatusKeepsProgressOnlyWhileDownloadingOrInstalling) {
  window_stub w;
  struct row {
    screen_state screen;
    bool keeps;
  };
  for (const row& r : {row{screen_downloading, true}, row{screen_installing, true}, row{screen_error, false},
                       row{screen_checking, false}, row{screen_ready, false}}) {
    SCOPED_TRACE(r.screen);
    // Each row starts a fresh phase so that earlier progress does not carry over.
    reset_phase_clock();
    set_progress(100, 1000);
    lock_enter(screen_lock());
    model.speed = 5;
    lock_leave(screen_lock());
    // set_status keeps the done bytes, total bytes and speed only on the downloading and
    // installing screens, and zeroes them on the others.
    set_status(r.screen, "x %d", 1);
    lock_enter(screen_lock());
    EXPECT_EQ(model.screen, r.screen);
    EXPECT_EQ(model.done_bytes, r.keeps ? 100u : 0u);
    EXPECT_EQ(model.total_bytes, r.keeps ? 1000u : 0u);
    EXPECT_EQ(model.speed, r.keeps ? 5.0 : 0.0);
    lock_leave(screen_lock());
  }
  // Five rows, each with one set_progress and one set_status, give 10 posts.
  EXPECT_EQ(model_posts.load(), 10) << "every setter tells the window";
}

TEST(ScreenModel, EveryStatusChangeIsLoggedButTheScanProgress) {
  log_capture logs;
  // An error status is logged with its screen number in brackets, the line break included.
  set_status(screen_error, "Không tải được %s\n%s", "thông tin cập nhật", "http://x");
  // This checking status with a file counter is the one that stays out of the log.
  set_status(screen_checking, "Đang kiểm tra dữ liệu… %llu/%llu tệp", 1ull, 9ull);
  set_status(screen_installing, "Đang hoàn tất… %llu/%llu", 1ull, 2ull);
  std::vector<std::string> lines = logs.lines();
  ASSERT_EQ(lines.size(), 2u) << logs.joined();
  EXPECT_EQ(lines[0], "status[6]: Không tải được thông tin cập nhật\nhttp://x");
  EXPECT_EQ(lines[1], "status[2]: Đang hoàn tất… 1/2");
  // The stored text is the last one set, without the status[n] prefix.
  EXPECT_EQ(status(), "Đang hoàn tất… 1/2");
}

TEST(ScreenModel, LongTextIsCutAtACharacterBoundary) {
  std::string long_text;
  // 300 three-byte characters make 900 bytes, more than the model keeps.
  for (int i = 0; i < 300; i++) long_text += "ệ";  // 3 bytes each
  set_status(screen_error, "%s", long_text.c_str());
  std::string s = status();
  // The cut keeps at most 511 bytes and backs off up to two bytes so no character is split; here
  // it keeps 170 whole characters, 510 bytes.
  EXPECT_LE(s.size(), 511u);
  EXPECT_GE(s.size(), 509u);
  EXPECT_TRUE(valid_utf8(s));
  char small[5];
  // A 5-byte buffer holds 4 bytes of text, so "a" plus the 3-byte character fits exactly.
  copy_text(small, sizeof small, "aệb");
  EXPECT_STREQ(small, "aệ");
  // Here "ab" plus the 3-byte character would need 5 bytes, so the whole character is dropped.
  copy_text(small, sizeof small, "abệ");
  EXPECT_STREQ(small, "ab");
}

TEST(ScreenModel, ProgressMeasuresSpeedPerPhase) {
  reset_phase_clock();
  set_status(screen_downloading, "d");
  set_progress(1000, 10000);
  set_progress(2000, 10000);
  lock_enter(screen_lock());
  // Speed stays 0 until half a second has passed since the phase started.
  EXPECT_EQ(model.speed, 0.0) << "no speed in the first half second";
  double start = model.phase_start;
  lock_leave(screen_lock());
  EXPECT_GT(start, 0.0);

  sleep_ms(600);
  set_progress(3000, 10000);
  lock_enter(screen_lock());
  EXPECT_GT(model.speed, 0.0);
  // At most 3000 bytes after more than 0.6 s must stay under 3000 / 0.5 = 6000 bytes per second.
  EXPECT_LT(model.speed, 3000 / 0.5);
  // Progress that keeps growing stays in the same phase.
  EXPECT_EQ(model.phase_start, start);
  lock_leave(screen_lock());

  set_progress(10, 500);  // smaller than before: a new phase
  lock_enter(screen_lock());
  EXPECT_GT(model.phase_start, start);
  EXPECT_EQ(model.done_bytes, 10u);
  EXPECT_EQ(model.total_bytes, 500u);
  lock_leave(screen_lock());

  // set_build_progress also switches to the installing screen with its fixed text.
  set_build_progress(20, 500);
  lock_enter(screen_lock());
  EXPECT_EQ(model.screen, screen_installing);
  EXPECT_STREQ(model.status_text, "Đang cài đặt bản cập nhật…");
  EXPECT_EQ(model.done_bytes, 20u);
  lock_leave(screen_lock());
}

TEST(ScreenModel, ReadyAndMaintenanceWording) {
  struct row {
    channel_info c;
    screen_state screen;
    const char* text;
  };
  const row rows[] = {
      {channel_with("2024.10", "r1", false, nullptr), screen_ready, "Sẵn sàng vào game. Bản 2024.10"},
      {channel_with("", "r1", false, nullptr), screen_ready, "Sẵn sàng vào game. Bản r1"},
      {channel_with("p", "r1", true, nullptr), screen_maintenance,
       "Máy chủ đang bảo trì · Đã cập nhật bản p, vào được ngay khi máy chủ mở lại."},
      {channel_with("p", "r1", true, ""), screen_maintenance,
       "Máy chủ đang bảo trì · Đã cập nhật bản p, vào được ngay khi máy chủ mở lại."},
      {channel_with("", "r2", true, "Bảo trì đến 10h"), screen_maintenance,
       "Bảo trì đến 10h · Đã cập nhật bản r2, vào được ngay khi máy chủ mở lại."},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    // The patch name is shown when it is set, and the client release is used when it is empty;
    // under maintenance, a null or empty message falls back to the default wording.
    set_ready_status(&r.c, "Sẵn sàng vào game");
    lock_enter(screen_lock());
    EXPECT_EQ(model.screen, r.screen);
    lock_leave(screen_lock());
    EXPECT_EQ(status(), r.text);
  }
}

TEST(ScreenModel, ChannelFieldsAndMaintenanceMessage) {
  channel_info c = channel_with("2.0", "release-7", true, nullptr);
  c.links.home = (char*)"https://home";
  set_channel_fields(&c);
  set_maintenance_message(&c);
  lock_enter(screen_lock());
  EXPECT_STREQ(model.home_url, "https://home");
  // Links the channel lacks stay null rather than becoming empty strings.
  EXPECT_EQ(model.register_url, nullptr);
  EXPECT_STREQ(model.version_text, "2.0");
  EXPECT_STREQ(model.release_id, "release-7");
  ASSERT_NE(model.maintenance_message, nullptr);
  // With maintenance on and no message, the stored message is an empty string, not null; turning
  // maintenance off clears it to null.
  EXPECT_STREQ(model.maintenance_message, "");
  lock_leave(screen_lock());
  c.maintenance.on = false;
  set_maintenance_message(&c);
  lock_enter(screen_lock());
  EXPECT_EQ(model.maintenance_message, nullptr);
  lock_leave(screen_lock());
}

TEST(NewsParsing, KeepsTheFirstEightTitledItemsAndThreeTags) {
  // An untitled item comes first and is skipped, so the eight kept items are tin 0 to tin 7.
  std::string doc = "{\"items\": [{\"date\": \"no title\"}";
  for (int i = 0; i < 10; i++)
    doc += ", {\"title\": \"tin " + std::to_string(i) + "\", \"date\": \"0" + std::to_string(i) + "/10\"}";
  doc += "]}";
  json_node* root = json_parse(doc.c_str(), doc.size());
  ASSERT_NE(root, nullptr);
  set_news(json_member(root, "items"));
  json_free(root);
  lock_enter(screen_lock());
  ASSERT_EQ(model.news_count, 8);
  EXPECT_STREQ(model.news[0].title, "tin 0");
  EXPECT_STREQ(model.news[7].title, "tin 7");
  EXPECT_STREQ(model.news[7].date, "07/10");
  // A missing url is stored as an empty string.
  EXPECT_STREQ(model.news[7].url, "");
  lock_leave(screen_lock());

  const char tags[] =
      "{\"items\": [{\"title\": \"a\", \"url\": \"https://n/1\", \"tags\": [\"\", 5, \"Sự kiện\", null, \"Mới\", \"Hot\", \"X\"]},"
      " {\"title\": 7}, {\"title\": \"b\", \"tags\": \"not a list\"}, \"text\", {\"title\": \"\"}]}";
  root = json_parse(tags, strlen(tags));
  ASSERT_NE(root, nullptr);
  set_news(json_member(root, "items"));
  json_free(root);
  lock_enter(screen_lock());
  ASSERT_EQ(model.news_count, 3);
  EXPECT_STREQ(model.news[0].url, "https://n/1");
  ASSERT_EQ(model.news[0].tag_count, 3);
  EXPECT_STREQ(model.news[0].tags[0], "Sự kiện");
  EXPECT_STREQ(model.news[0].tags[1], "Mới");
  EXPECT_STREQ(model.news[0].tags[2], "Hot");
  EXPECT_STREQ(model.news[1].title, "b");
  EXPECT_EQ(model.news[1].tag_count, 0);
  EXPECT_STREQ(model.news[2].title, "") << "an empty title is still a title";
  lock_leave(screen_lock());
}

TEST(NewsParsing, AMissingOrWrongItemsMemberEmptiesTheList) {
  // The items member is missing, an object or a string, or the root is an array.
  const char* docs[] = {"{}", "{\"items\": {}}", "{\"items\": \"x\"}", "[1]"};
  for (const char* d : docs) {
    SCOPED_TRACE(d);
    const char one[] = "{\"items\": [{\"title\": \"a\"}]}";
    json_node* root = json_parse(one, strlen(one));
    // Each round first fills the list with one item, so a count of 0 afterwards shows the second
    // call cleared it.
    set_news(json_member(root, "items"));
    json_free(root);
    root = json_parse(d, strlen(d));
    ASSERT_NE(root, nullptr);
    set_news(json_member(root, "items"));
    json_free(root);
    lock_enter(screen_lock());
    EXPECT_EQ(model.news_count, 0);
    lock_leave(screen_lock());
  }
}

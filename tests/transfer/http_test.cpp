// The HTTP client against a real server of our own (every misbehaviour on demand) and nginx.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/log_capture.h"
#include "support/nginx_server.h"
#include "support/script_server.h"
#include "support/temp_dir.h"
#include "support/wine.h"
#include "transfer/http.h"

namespace {

// Copies exactly len bytes starting at data, so the buffer needs no terminating zero and may hold
// zero bytes.
std::string text_of(const byte_buf& b) { return std::string((const char*)b.data, b.len); }

// A URL path made of a case name.
std::string path_of(const char* name) {
  // Each case gets its own path on the shared server by turning spaces into underscores, e.g. "a
  // slice inside" becomes "/a_slice_inside".
  std::string p = std::string("/") + name;
  for (char& c : p) c = c == ' ' ? '_' : c;
  return p;
}

// Builds "0123456789" repeated to n characters, so any slice shows where it starts:
// digits(1000).substr(990) is "0123456789".
std::string digits(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = (char)('0' + i % 10);
  return s;
}

// Seconds on the monotonic clock as a double, so elapsed times can be subtracted directly.
double steady_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Waits shortened twentyfold; the hosts that fell back to http forgotten around every test.
struct http_client : ::testing::Test {
  // Holds the wait scale from before the test so TearDown can restore it and the shortened waits
  // do not leak into other suites.
  double saved_scale = 1;
  // One buffer reused by every case of a test; set_body only resets its length, and TearDown frees
  // it once.
  byte_buf body = {};
  script_server server;

  // Fails the test at once if the script server has no URL or the client cannot start, before any
  // global setting is changed.
  void SetUp() override {
    ASSERT_FALSE(server.url.empty());
    ASSERT_TRUE(http_init());
    saved_scale = http_wait_scale.load();
    // A scale of 0.05 turns retry waits of 400, 800 and 1600 ms into 20, 40 and 80 ms.
    http_wait_scale = 0.05;
    // Clears the per-host http preference so a fallback recorded by an earlier test cannot make
    // fetch_url start with http here.
    http_forget_hosts();
  }
  void TearDown() override {
    http_wait_scale = saved_scale;
    http_forget_hosts();
    buf_free(&body);
  }
  // Keeps the allocation and replaces the contents; tests preload text such as "old" to show that
  // http_get appends rather than replaces.
  void set_body(const std::string& s) {
    body.len = 0;
    buf_append(&body, s.data(), s.size());
  }
};

// ---------- http_get ----------

TEST_F(http_client, ranges_append_the_asked_bytes_after_what_the_body_held) {
  // Each case prefills "old" and expects exactly the asked bytes after it; any range (first >= 0)
  // expects 206, even 0-999, which covers the whole document.
  server.put("/doc", digits(1000));
  struct {
    int64_t first, last;
    std::string want;
  } cases[] = {
      {10, 19, digits(1000).substr(10, 10)},   // closed range, 206
      {990, -1, digits(1000).substr(990)},     // open-ended range
      {-1, -1, digits(1000)},                  // no range, 200
      {0, 999, digits(1000)},                  // the whole document as a range
  };
  for (const auto& c : cases) {
    set_body("old");
    int32_t status = -1;
    EXPECT_EQ(http_get((server.url + "/doc").c_str(), c.first, c.last, UINT64_MAX, &body, &status), 0) << c.first;
    EXPECT_EQ(status, c.first >= 0 ? 206 : 200);
    EXPECT_EQ(text_of(body), "old" + c.want);
  }
  // Four requests were made; the third, with first = -1, sent no Range header at all, so its range
  // is empty.
  std::vector<script_hit> hits = server.hits();
  ASSERT_EQ(hits.size(), 4u);
  EXPECT_EQ(hits[0].range, "bytes=10-19");
  EXPECT_EQ(hits[1].range, "bytes=990-");
  EXPECT_EQ(hits[2].range, "");
}

// Asks for one byte (0-0) and then checks the raw request head.
TEST_F(http_client, sends_the_user_agent_and_no_header_but_the_range) {
  server.put("/doc", "x");
  ASSERT_EQ(http_get((server.url + "/doc").c_str(), 0, 0, UINT64_MAX, &body, nullptr), 0);
  std::string head = server.hits().at(0).head;
  EXPECT_NE(head.find("\r\nUser-Agent: KALDRO-Launcher/1.0\r\n"), std::string::npos) << head;
  // Each header name is searched after a CRLF, so only a header line of that name matches, not
  // text inside another header.
  for (const char* unwanted : {"\r\nAccept:", "\r\nAccept-Encoding:", "\r\nCookie:", "\r\nReferer:"})
    EXPECT_EQ(head.find(unwanted), std::string::npos) << unwanted << " in\n" << head;
}

// A server that ignores ranges answers 200 with the whole file: the asked bytes are cut out of it.
TEST_F(http_client, a_200_to_a_range_gives_the_asked_slice_of_the_whole_file) {
  // The server ignores the Range header and sends all 100000 bytes with status 200; the client
  // must cut the slice out or fail.
  const std::string doc = digits(100000);
  struct row {
    const char* name;
    int64_t first, last;
    uint64_t ceiling;
    // Sets announce to -2 on the reply so the answer carries no Content-Length.
    bool no_length;   // the answer announces no Content-Length
    int result;
    std::string want;
  } cases[] = {
      {"the whole file", 0, 99999, UINT64_MAX, false, 0, doc},
      {"a slice inside", 500, 599, UINT64_MAX, false, 0, doc.substr(500, 100)},
      {"to the end", 99990, -1, UINT64_MAX, false, 0, doc.substr(99990)},
      {"past the end of the file", 99990, 100009, UINT64_MAX, false, 1, ""},
      {"a file over the ceiling", 0, 99, 50000, false, 7, ""},
      {"a file over the ceiling without a length", 60000, 60099, 50000, true, 7, ""},
      {"a file within the ceiling without a length", 600, 699, 50000, true, 0, doc.substr(600, 100)},
  };
  // Expected results: "past the end" asks 99990-100009 of a 100000-byte file and gets 1. "a file
  // over the ceiling" gets 7 though only 100 bytes were asked, because the whole file exceeds
  // 50000. Without a length, the slice at 60000 lies beyond the ceiling and gets 7, while the
  // slice ending at 699 succeeds.
  for (const row& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = path_of(c.name);
    script_reply ignore;
    ignore.ignore_range = true;
    if (c.no_length) ignore.announce = -2;
    server.put(path, doc);
    server.set(path, ignore);
    set_body("old");
    int32_t status = 0;
    EXPECT_EQ(http_get((server.url + path).c_str(), c.first, c.last, c.ceiling, &body, &status), c.result);
    // The status is reported as 200 in every case, including those that fail with 1 or 7.
    EXPECT_EQ(status, 200);
    if (c.result == 0) EXPECT_EQ(text_of(body), "old" + c.want);
  }
}

// Once a host answered a range with the whole file, it is asked for whole files (no Range header).
TEST_F(http_client, a_host_that_ignores_ranges_is_asked_for_whole_files) {
  // Only /a.bundle ignores ranges; /b.bundle would honour them, yet it is asked for whole after
  // the host is marked.
  script_reply ignore;
  ignore.ignore_range = true;
  server.put("/a.bundle", digits(5000));
  server.set("/a.bundle", ignore);
  server.put("/b.bundle", digits(3000));
  log_capture log;
  ASSERT_EQ(http_get_range((server.url + "/a.bundle").c_str(), 10, 19, UINT64_MAX, &body, 3), 0);
  EXPECT_EQ(text_of(body), digits(5000).substr(10, 10));
  body.len = 0;
  // With no Range header sent, the 3000-byte whole file comes back and bytes 2000-2999 are cut
  // from it, which is the same text as substr(2000).
  ASSERT_EQ(http_get_range((server.url + "/b.bundle").c_str(), 2000, 2999, UINT64_MAX, &body, 3), 0);
  EXPECT_EQ(text_of(body), digits(3000).substr(2000));
  std::vector<script_hit> hits = server.hits();
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].range, "bytes=10-19");
  EXPECT_EQ(hits[1].range, "");
  // The host is logged as address:port and exactly once, even though a second request follows.
  EXPECT_EQ(log.count("answers byte ranges with whole files: asking 127.0.0.1:" + std::to_string(server.port) +
                      " for whole files from now on"),
            1u)
      << log.joined();
}

// Every case fails with 1; status is what the answer carried (206 even when the body was too long
// or cut short) and 0 when the server hung up without answering.
TEST_F(http_client, bad_answers_fail_with_their_status) {
  struct {
    const char* name;
    script_reply reply;
    int32_t status;
  } cases[] = {
      {"404", {.status = 404}, 404},
      {"500", {.status = 500}, 500},
      {"more bytes than asked", {.extra_bytes = 5000}, 206},
      {"cut short", {.truncate_to = 40}, 206},
      {"no answer", {.hang_up = true}, 0},
  };
  for (const auto& c : cases) {
    std::string path = path_of(c.name);
    server.put(path, digits(100));
    server.set(path, c.reply);
    set_body("");
    int32_t status = -1;
    EXPECT_EQ(http_get((server.url + path).c_str(), 0, 99, UINT64_MAX, &body, &status), 1) << c.name;
    EXPECT_EQ(status, c.status) << c.name;
    // The body started empty, so at most the 100 asked bytes may remain after a failed answer.
    EXPECT_LE(body.len, 100u) << c.name;
  }
}

// The 403 answer's own body, "status 403\n" from the script server, is appended after "x" even
// though the call fails.
TEST_F(http_client, a_non_success_status_keeps_its_body_bytes) {
  script_reply forbidden;
  forbidden.status = 403;
  server.set("/secret", forbidden);
  set_body("x");
  int32_t status = 0;
  EXPECT_EQ(http_get((server.url + "/secret").c_str(), -1, -1, UINT64_MAX, &body, &status), 1);
  EXPECT_EQ(status, 403);
  EXPECT_EQ(text_of(body), "xstatus 403\n");
}

// A 1.5 s delay before answering must still succeed while the retry waits are scaled to 0.05.
TEST_F(http_client, a_slow_answer_within_the_timeouts_succeeds) {
  server.put("/slow", "late but whole");
  script_reply slow;
  slow.delay_ms = 1500;
  server.set("/slow", slow);
  EXPECT_EQ(http_get((server.url + "/slow").c_str(), -1, -1, UINT64_MAX, &body, nullptr), 0);
  EXPECT_EQ(text_of(body), "late but whole");
}

TEST_F(http_client, follows_a_redirect) {
  server.put("/new", "moved here");
  script_reply moved;
  moved.status = 302;
  // A relative Location header; the client resolves it against the same server and reports the
  // final 200.
  moved.headers = "Location: /new\r\n";
  server.set("/old", moved);
  int32_t status = 0;
  EXPECT_EQ(http_get((server.url + "/old").c_str(), -1, -1, UINT64_MAX, &body, &status), 0);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(text_of(body), "moved here");
}

// The inner server is destroyed at the end of its block, which leaves its port closed; with no
// HTTP answer the status stays 0.
TEST_F(http_client, nothing_listening_is_a_failure_without_status) {
  uint16_t closed_port = 0;
  {
    script_server gone;
    closed_port = gone.port;
  }
  int32_t status = -1;
  EXPECT_EQ(http_get(("http://127.0.0.1:" + std::to_string(closed_port) + "/x").c_str(), -1, -1, UINT64_MAX, &body, &status), 1);
  EXPECT_EQ(status, 0);
}

TEST_F(http_client, urls_that_cannot_be_split_give_5) {
  // A 300-character host and a 5000-character path are rejected with 5 like malformed URLs, and no
  // request reaches the server.
  std::string long_host = "http://" + std::string(300, 'a') + "/x";
  std::string long_path = server.url + "/" + std::string(5000, 'p');
  for (const std::string& url : {std::string("not a url"), std::string("ftp://127.0.0.1/x"), std::string(""),
                                 long_host, long_path}) {
    int32_t status = -1;
    EXPECT_EQ(http_get(url.c_str(), -1, -1, UINT64_MAX, &body, &status), 5) << url.substr(0, 40);
    EXPECT_EQ(status, 0);
  }
  EXPECT_EQ(server.hits().size(), 0u);
}

TEST_F(http_client, the_query_is_part_of_the_request) {
  // The server keys documents by path with query, so only a request carrying "?v=2" can find
  // "second".
  server.put("/doc?v=2", "second");
  EXPECT_EQ(http_get((server.url + "/doc?v=2").c_str(), -1, -1, UINT64_MAX, &body, nullptr), 0);
  EXPECT_EQ(text_of(body), "second");
}

// ---------- http_get_range ----------

TEST_F(http_client, retries_wait_400_800_1600_ms_scaled) {
  // At scale 0.25 the waits are 100, 200 and 400 ms. Only two waits fall between the three hits;
  // elapsed must reach 0.7 s (100+200+400) because a wait also follows the third attempt.
  http_wait_scale = 0.25;   // 100, 200, 400 ms: wide enough apart to tell under load
  script_reply broken;
  broken.status = 500;
  server.set("/bundle", broken);
  double start = steady_now();
  EXPECT_EQ(http_get_range((server.url + "/bundle").c_str(), 0, 9, UINT64_MAX, &body, 3), 1);
  double elapsed = steady_now() - start;
  std::vector<script_hit> hits = server.hits();
  ASSERT_EQ(hits.size(), 3u);
  double wait1 = hits[1].at - hits[0].at, wait2 = hits[2].at - hits[1].at;
  EXPECT_GE(wait1, 0.100);
  EXPECT_GE(wait2, 0.200);
  EXPECT_GT(wait2, wait1);
  // The last wait follows the last attempt; unscaled waits would take 2.8 s.
  EXPECT_GE(elapsed, 0.700);
  // Staying under 2.5 s shows the scale was applied; the unscaled waits alone would total 2.8 s.
  EXPECT_LT(elapsed, 2.5);
}

TEST_F(http_client, retry_counts_by_status) {
  struct {
    const char* name;
    script_reply reply;
    int result;
    size_t requests;
  } cases[] = {
      {"404 stops", {.status = 404}, 1, 1},
      {"403 stops", {.status = 403}, 1, 1},
      {"500 three times", {.status = 500}, 1, 3},
      {"503 three times", {.status = 503}, 1, 3},
      {"no answer three times", {.hang_up = true}, 1, 3},
      {"two failures then success", {.status = 500, .times = 2}, 0, 3},
      {"cut short twice then whole", {.times = 2, .truncate_to = 3}, 0, 3},
  };
  for (const auto& c : cases) {
    std::string path = path_of(c.name);
    server.put(path, digits(50));
    server.set(path, c.reply);
    set_body("keep");
    EXPECT_EQ(http_get_range((server.url + path).c_str(), 5, 14, UINT64_MAX, &body, 3), c.result) << c.name;
    EXPECT_EQ(server.count(path), c.requests) << c.name;
    // Failed attempts leave "keep" untouched, and after two truncated tries the body gains exactly
    // the ten asked bytes, not leftovers from the cut answers.
    EXPECT_EQ(text_of(body), c.result == 0 ? "keep" + digits(50).substr(5, 10) : "keep") << c.name;
  }
}

TEST_F(http_client, fewer_than_one_attempt_asks_nothing) {
  server.put("/doc", "x");
  set_body("keep");
  // Zero attempts returns 1 without a request and without touching the body.
  EXPECT_EQ(http_get_range((server.url + "/doc").c_str(), -1, -1, UINT64_MAX, &body, 0), 1);
  EXPECT_EQ(text_of(body), "keep");
  EXPECT_EQ(server.hits().size(), 0u);
}

TEST_F(http_client, a_bad_url_is_retried_like_any_failure) {
  // A URL that cannot be split gives 5 from http_get_range as well, not the generic 1.
  EXPECT_EQ(http_get_range("nonsense", -1, -1, UINT64_MAX, &body, 2), 5);
}

// ---------- fetch_whole ----------

TEST_F(http_client, fetch_whole_reads_local_paths_without_the_network) {
  temp_dir dir;
  write_text_file(dir / "channel.json", "{\"local\":true}");
  set_body("stale");
  EXPECT_EQ(fetch_whole((dir / "channel.json").c_str(), UINT64_MAX, &body), 0);
  EXPECT_EQ(text_of(body), "{\"local\":true}");
  EXPECT_EQ(fetch_whole((dir / "missing.json").c_str(), UINT64_MAX, &body), 1);
  EXPECT_EQ(body.len, 0u);
  EXPECT_EQ(server.hits().size(), 0u);
}

// fetch_whole replaces the body on success and empties it on every failure. A 404 is asked once, a
// 500 three times, and an answer cut to 1000 of 5000 bytes fails.
TEST_F(http_client, fetch_whole_holds_exactly_the_document_or_nothing) {
  server.put("/doc", "the document");
  set_body("stale bytes before");
  EXPECT_EQ(fetch_whole((server.url + "/doc").c_str(), UINT64_MAX, &body), 0);
  EXPECT_EQ(text_of(body), "the document");

  script_reply missing;
  missing.status = 404;
  server.set("/gone", missing);
  EXPECT_EQ(fetch_whole((server.url + "/gone").c_str(), UINT64_MAX, &body), 1);
  EXPECT_EQ(body.len, 0u);
  EXPECT_EQ(server.count("/gone"), 1u);

  script_reply broken;
  broken.status = 500;
  server.set("/broken", broken);
  EXPECT_EQ(fetch_whole((server.url + "/broken").c_str(), UINT64_MAX, &body), 1);
  EXPECT_EQ(body.len, 0u);
  EXPECT_EQ(server.count("/broken"), 3u);

  server.put("/short", digits(5000));
  script_reply cut;
  cut.truncate_to = 1000;
  server.set("/short", cut);
  EXPECT_EQ(fetch_whole((server.url + "/short").c_str(), UINT64_MAX, &body), 1);
  EXPECT_EQ(body.len, 0u);
}

// Hostile answers to a document with a 1 MiB ceiling: refused from the announced length, or cut
// off at the ceiling while reading, never held whole, never asked for again.
TEST_F(http_client, fetch_whole_stops_every_answer_at_its_ceiling) {
  // 1048576 is 1 MiB; 1610612736 is 1.5 * 1073741824, generated as it is sent.
  const uint64_t ceiling = 1048576;
  const int64_t huge = 1610612736;   // 1.5 GiB, made while it is sent
  struct row {
    const char* name;
    int64_t filler;
    int64_t announce;
    int result;
    uint64_t len;
  };
  // announce -1 sends the real length and -2 none. "length says small, body is huge" succeeds with
  // the announced 1000 bytes; the limit is inclusive, so exactly 1048576 bytes pass while 1048577
  // fail.
  const row cases[] = {
      {"huge with its length", huge, -1, 7, 0},
      {"endless without a length", huge, -2, 7, 0},
      {"length says huge, body is small", 1000, huge, 7, 0},
      {"length just over the ceiling", (int64_t)ceiling + 1, -1, 7, 0},
      {"length says small, body is huge", huge, 1000, 0, 1000},
      {"exactly the ceiling", (int64_t)ceiling, -1, 0, ceiling},
  };
  for (const row& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = path_of(c.name);
    script_reply r;
    r.filler = c.filler;
    r.announce = c.announce;
    server.set(path, r);
    std::string url = server.url + path;
    log_capture logs;
    EXPECT_EQ(fetch_whole(url.c_str(), ceiling, &body), c.result);
    EXPECT_EQ(body.len, c.len);
    // The buffer's capacity may never exceed twice the ceiling, so a huge answer cannot force a
    // huge allocation; count 1 shows a ceiling failure (7) is never retried.
    EXPECT_LE(body.cap, 2 * ceiling);
    EXPECT_EQ(server.count(path), 1u);
    if (c.result == 7) {
      EXPECT_TRUE(logs.contains(url + ": longer than its ceiling of 1048576 bytes, exceeded")) << logs.joined();
    }
  }
}

// The transfer floor, shortened to 20 bytes per second over 2 s: an answer below it ends its
// attempt (the trickle would otherwise take 100 s, the silence 60 s), one above it is left alone.
TEST_F(http_client, answers_below_the_transfer_floor_end_their_attempt) {
  // Saved here and restored after the loop, since the floor settings are globals shared with other
  // tests.
  int32_t saved_rate = http_floor_rate.load(), saved_seconds = http_floor_seconds.load();
  http_floor_rate = 20;
  http_floor_seconds = 2;
  struct row {
    const char* name;
    script_reply reply;
    int result;
  } cases[] = {
      // (the server answers one connection at a time: the silent one goes last)
      {"about 200 bytes per second", {.filler = 400, .drip_ms = 5}, 0},
      {"2 bytes per second", {.filler = 200, .drip_ms = 500}, 1},
      {"silent before answering", {.delay_ms = 60000}, 1},
  };
  for (const row& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = path_of(c.name);
    server.put(path, digits(300));
    server.set(path, c.reply);
    set_body("");
    int32_t status = 0;
    double start = steady_now();
    EXPECT_EQ(http_get((server.url + path).c_str(), -1, -1, 4096, &body, &status), c.result);
    // Finishing in under 30 s shows the floor ended the attempt, not the end of the answer.
    if (c.result != 0) EXPECT_LT(steady_now() - start, 30.0) << "ended by the floor, not by the answer";
  }
  http_floor_rate = saved_rate;
  http_floor_seconds = saved_seconds;
}

// A stop request ends a running transfer at once, while bytes trickle in or while the server is
// silent, and asks for no further attempt.
TEST_F(http_client, a_stop_request_ends_a_running_transfer_at_once) {
  struct row {
    const char* name;
    script_reply reply;
    bool on_wine;   // Wine's WinHTTP does not cancel a waiting call when its request is closed
  } cases[] = {
      {"trickling", {.filler = 100000, .drip_ms = 100}, true},
      {"silent", {.delay_ms = 60000}, false},
  };
  for (const row& c : cases) {
    SCOPED_TRACE(c.name);
    // Under Wine the silent case is skipped, for the reason given on on_wine.
    if (running_under_wine() && !c.on_wine) continue;
    // A fresh server per case, since the server answers one connection at a time and an abandoned
    // slow connection would hold up the next case.
    script_server slow;
    std::string path = path_of(c.name);
    slow.put(path, digits(100000));
    slow.set(path, c.reply);
    std::atomic<int32_t> stop{0};
    // Raises the stop flag 300 ms into the transfer from another thread; http_get_range must then
    // return 6.
    std::thread stopper([&stop] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      stop = 1;
    });
    set_body("");
    double start = steady_now();
    EXPECT_EQ(http_get_range((slow.url + path).c_str(), 0, 99999, UINT64_MAX, &body, 3, &stop), 6);
    double took = steady_now() - start;
    stopper.join();
    EXPECT_LT(took, 20.0) << "the answer would take a minute or more";
    EXPECT_EQ(body.len, 0u);
    // Three attempts were allowed, yet a single request shows a stop ends all retrying, and
    // nothing stays in the body.
    EXPECT_EQ(slow.count(path), 1u);
  }
}

// A 5000-byte file fails with 7 under a 4999-byte ceiling without being read, and is read whole
// under a ceiling of 5000.
TEST_F(http_client, a_local_document_over_its_ceiling_is_not_read) {
  temp_dir dir;
  write_text_file(dir / "channel.json", std::string(5000, ' '));
  log_capture logs;
  EXPECT_EQ(fetch_whole((dir / "channel.json").c_str(), 4999, &body), 7);
  EXPECT_EQ(body.len, 0u);
  EXPECT_TRUE(logs.contains("ceiling of 4999 bytes, exceeded")) << logs.joined();
  EXPECT_EQ(fetch_whole((dir / "channel.json").c_str(), 5000, &body), 0);
  EXPECT_EQ(body.len, 5000u);
}

// ---------- fetch_url ----------

// The script server speaks no TLS, so every https URL to it fails in the handshake (no HTTP answer)
// and its http form works.
TEST_F(http_client, fetch_url_falls_back_to_http_per_host_and_then_prefers_it) {
  // Expected log line: "<https url> failed, <http url>: ok, using http from now on", logged once
  // per host.
  server.put("/channel.json", "channel");
  server.put("/news.json", "news");
  std::string port = std::to_string(server.port);
  std::string https = "https://127.0.0.1:" + port;
  log_capture log;
  EXPECT_EQ(fetch_url((https + "/channel.json").c_str(), UINT64_MAX, &body), 0);
  EXPECT_EQ(text_of(body), "channel");
  EXPECT_TRUE(http_host_prefers_plain((https + "/any").c_str()));
  ASSERT_EQ(log.lines().size(), 1u) << log.joined();
  EXPECT_EQ(log.lines()[0], https + "/channel.json failed, " + server.url + "/channel.json: ok, using http from now on");

  // From now on http first for that host, silently: one plain request, no new log line.
  size_t before = server.hits().size();
  EXPECT_EQ(fetch_url((https + "/news.json").c_str(), UINT64_MAX, &body), 0);
  EXPECT_EQ(text_of(body), "news");
  // The hit count grows by exactly one, and no new log line appears for the second document.
  EXPECT_EQ(server.hits().size(), before + 1);
  EXPECT_EQ(log.lines().size(), 1u);

  // Another host (the same server under another name) still tries https first.
  std::string other = "https://localhost:" + port;
  EXPECT_FALSE(http_host_prefers_plain((other + "/news.json").c_str()));
  EXPECT_EQ(fetch_url((other + "/news.json").c_str(), UINT64_MAX, &body), 0);
  ASSERT_EQ(log.lines().size(), 2u) << log.joined();
  EXPECT_EQ(log.lines()[1], other + "/news.json failed, http://localhost:" + port + "/news.json: ok, using http from now on");
}

// Which failures of an https URL fall back to http: only those where no answer arrived.
TEST_F(http_client, fetch_url_falls_back_only_when_no_secure_connection_was_made) {
  server.put("/doc", "doc");
  std::string closed_port;   // refuses connections once its server is gone
  {
    script_server gone;
    closed_port = std::to_string(gone.port);
  }
  // Refused connections fall back to http, which also fails and logs "failed too"; a URL the
  // client cannot split returns 5 with no fallback and no log.
  struct row {
    const char* name;
    std::string url;
    int result;
    const char* log_end;   // the fallback line's end, or null for no fallback
  } cases[] = {
      {"TLS handshake fails", "https://127.0.0.1:" + std::to_string(server.port) + "/doc", 0,
       "ok, using http from now on"},
      {"connection refused", "https://127.0.0.1:" + closed_port + "/doc", 1, "failed too"},
      {"not a URL the client takes", "https://", 5, nullptr},
  };
  for (const row& c : cases) {
    SCOPED_TRACE(c.name);
    // Forgotten before each case so one case's fallback cannot change how the next URL is tried.
    http_forget_hosts();
    log_capture log;
    EXPECT_EQ(fetch_url(c.url.c_str(), UINT64_MAX, &body), c.result);
    if (c.log_end) {
      EXPECT_TRUE(log.contains(c.url + " failed, http://")) << log.joined();
      EXPECT_TRUE(log.contains(c.log_end)) << log.joined();
    } else {
      EXPECT_TRUE(log.lines().empty()) << log.joined();
    }
  }
}

TEST_F(http_client, fetch_url_does_not_fall_back_from_an_answer_over_its_ceiling) {
  // The host fell back before; its http form now answers too much: no https try after it.
  server.put("/small", "s");
  script_reply r;
  r.filler = 1 << 20;
  server.set("/big", r);
  std::string https = "https://127.0.0.1:" + std::to_string(server.port);
  // The first fetch marks the host for http. The second then gets a 1 MiB answer over a 1024-byte
  // ceiling and ends with 7 after a single request.
  ASSERT_EQ(fetch_url((https + "/small").c_str(), 1024, &body), 0);
  EXPECT_EQ(fetch_url((https + "/big").c_str(), 1024, &body), 7);
  EXPECT_EQ(server.count("/big"), 1u);
  EXPECT_EQ(body.len, 0u);
}

TEST_F(http_client, fetch_url_for_a_host_on_http_goes_back_to_https_silently) {
  server.put("/small", "s");
  script_reply missing;
  missing.status = 404;
  server.set("/gone", missing);
  std::string https = "https://127.0.0.1:" + std::to_string(server.port);
  // Marks the host as preferring http, then checks that a later 404 over http neither logs nor
  // clears that mark.
  ASSERT_EQ(fetch_url((https + "/small").c_str(), UINT64_MAX, &body), 0);
  log_capture log;
  EXPECT_EQ(fetch_url((https + "/gone").c_str(), UINT64_MAX, &body), 1);
  EXPECT_EQ(body.len, 0u);
  EXPECT_EQ(server.count("/gone"), 1u);   // http once (404 stops), then the https attempts
  EXPECT_TRUE(log.lines().empty()) << log.joined();
  EXPECT_TRUE(http_host_prefers_plain((https + "/gone").c_str()));
}

// The https handshake fails and http answers 404, so the call fails with one "failed too" line and
// no http preference is recorded.
TEST_F(http_client, fetch_url_when_both_fail_logs_failed_too_and_keeps_https) {
  script_reply missing;
  missing.status = 404;
  server.set("/gone", missing);
  std::string https = "https://127.0.0.1:" + std::to_string(server.port) + "/gone";
  log_capture log;
  EXPECT_EQ(fetch_url(https.c_str(), UINT64_MAX, &body), 1);
  EXPECT_EQ(body.len, 0u);
  EXPECT_FALSE(http_host_prefers_plain(https.c_str()));
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0], https + " failed, " + server.url + "/gone: failed too");
}

TEST_F(http_client, a_scheme_in_capitals_is_a_url_not_a_local_path) {
  server.put("/doc", "doc");
  std::string rest = "127.0.0.1:" + std::to_string(server.port) + "/doc";
  EXPECT_EQ(fetch_whole(("HTTP://" + rest).c_str(), UINT64_MAX, &body), 0);
  EXPECT_EQ(text_of(body), "doc");
  EXPECT_EQ(server.count("/doc"), 1u);
  // HTTPS in capitals is https: the handshake fails, and its http form answers.
  log_capture log;
  EXPECT_EQ(fetch_url(("HTTPS://" + rest).c_str(), UINT64_MAX, &body), 0);
  EXPECT_EQ(text_of(body), "doc");
  EXPECT_EQ(server.count("/doc"), 2u);
  // The log keeps the URL as given, in capitals, and names its http form with a lowercase scheme.
  EXPECT_TRUE(log.contains("HTTPS://" + rest + " failed, http://" + rest + ": ok, using http from now on"))
      << log.joined();
}

// An http URL and a file path go straight through, with no fallback and no log lines.
TEST_F(http_client, fetch_url_leaves_http_urls_and_paths_alone) {
  server.put("/doc", "plain");
  log_capture log;
  EXPECT_EQ(fetch_url((server.url + "/doc").c_str(), UINT64_MAX, &body), 0);
  EXPECT_EQ(text_of(body), "plain");
  temp_dir dir;
  write_text_file(dir / "f.txt", "file");
  EXPECT_EQ(fetch_url((dir / "f.txt").c_str(), UINT64_MAX, &body), 0);
  EXPECT_EQ(text_of(body), "file");
  EXPECT_TRUE(log.lines().empty());
}

// ---------- against nginx ----------

TEST(http_nginx, ranges_whole_files_and_missing_files) {
  nginx_server nginx;
  // Skips with the reason nginx gives when it cannot be started.
  if (nginx.url.empty()) GTEST_SKIP() << nginx.why;
  double saved = http_wait_scale.load();
  http_wait_scale = 0.05;
  write_text_file(nginx.root + "/b/data.bin", digits(300000));
  byte_buf body = {};
  int32_t status = 0;
  // Bytes 100-199999 are 199900 bytes, which nginx serves with 206.
  EXPECT_EQ(http_get((nginx.url + "/b/data.bin").c_str(), 100, 199999, UINT64_MAX, &body, &status), 0);
  EXPECT_EQ(status, 206);
  EXPECT_EQ(text_of(body), digits(300000).substr(100, 199900));
  EXPECT_EQ(fetch_whole((nginx.url + "/b/data.bin").c_str(), UINT64_MAX, &body), 0);
  EXPECT_EQ(text_of(body), digits(300000));
  // A 404 from nginx is not retried despite three allowed attempts.
  EXPECT_EQ(http_get_range((nginx.url + "/b/none.bin").c_str(), 0, 9, UINT64_MAX, &body, 3), 1);
  buf_free(&body);
  // Restored before the access-log checks, which may return early.
  http_wait_scale = saved;

  // Without an access log only the client-side results above are checked.
  if (nginx.access_log.empty()) return;
  std::vector<nginx_log_entry> log = nginx.log_entries(3);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].path, "/b/data.bin");
  EXPECT_EQ(log[0].status, 206);
  EXPECT_EQ(log[0].body_bytes, 199900u);
  EXPECT_EQ(log[0].range, "bytes=100-199999");
  EXPECT_EQ(log[1].body_bytes, 300000u);
  // Exactly three entries with the 404 last confirm the missing file was asked for only once.
  EXPECT_EQ(log[2].status, 404);   // tried once
}

}  // namespace

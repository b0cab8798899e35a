/*
 * Tests the logging kit. log_msg formats a message into the installed sink, or onto standard error
 * when there is none. die prints a FATAL line to standard error and exits with code 2, even while
 * a sink is installed. log_to_file appends time-stamped, CRLF-ended lines to the file named by the
 * global log_path. log_file_scope sets and restores that global, so the file tests leave it as
 * they found it even when an assertion returns early.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "kit/log.h"
#include "kit/mem.h"
#include "kit/workers.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {
// Points log_path at a file for one test and restores it afterwards.
struct log_file_scope {
  // The member initializer runs before the constructor body replaces log_path, so the old value is
  // captured first and the destructor can put it back; only the copy made in the constructor is
  // freed.
  char* previous = log_path;
  explicit log_file_scope(const std::string& path) { log_path = must_strdup(path.c_str()); }
  ~log_file_scope() {
    free(log_path);
    log_path = previous;
  }
};

// A line is a clock time with milliseconds, one space, then the message; group 1 captures the
// message, which may be empty.
const std::regex log_line("[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\\.[0-9]{3} (.*)");

// The messages of a log file; fails the test on a malformed line.
std::vector<std::string> messages_in(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    // Every line, the last one included, must end in CRLF; any text after the final CRLF fails the
    // test as unterminated.
    size_t end = text.find("\r\n", start);
    EXPECT_NE(end, std::string::npos) << "unterminated line";
    if (end == std::string::npos) break;
    std::string line = text.substr(start, end - start);
    std::smatch m;
    EXPECT_TRUE(std::regex_match(line, m, log_line)) << line;
    out.push_back(m[1]);
    // Skip both bytes of the CRLF.
    start = end + 2;
  }
  return out;
}
}  // namespace

TEST(log, long_message_is_cut_to_2047_bytes) {
  log_capture capture;
  std::string text(3000, 'x');
  // The distinct first byte shows that the cut keeps the start of the message.
  text[0] = 'a';
  log_msg("%s", text.c_str());
  // A short message after the long one must still arrive whole as its own line.
  log_msg("short %d", 5);
  ASSERT_EQ(capture.lines().size(), 2u);
  EXPECT_EQ(capture.lines()[0], text.substr(0, 2047));
  EXPECT_EQ(capture.lines()[1], "short 5");
}

TEST(log, without_a_sink_goes_to_stderr_with_a_line_feed) {
  log_sink_fn saved = log_sink;
  // Clearing the sink sends output to standard error; the saved sink is restored before the
  // expectation, so a failure still leaves it in place.
  log_sink = nullptr;
  testing::internal::CaptureStderr();
  log_msg("engine: %s", "no sink");
  std::string err = testing::internal::GetCapturedStderr();
  log_sink = saved;
  // Standard error gets a bare line feed, unlike the CRLF of the file.
  EXPECT_EQ(err, "engine: no sink\n");
}

TEST(log, die_writes_fatal_and_exits_with_2) {
  // The anchored pattern allows exactly one FATAL line, with the size formatted through %zu.
  EXPECT_EXIT(die("out of memory (%zu bytes)", size_t{12}), testing::ExitedWithCode(2),
              "^FATAL: out of memory \\(12 bytes\\)\n$");
}

TEST(log, die_ignores_the_sink) {
  // The capture is installed inside the death statement, so it is active when die runs; the
  // message still reaching standard error shows die bypasses the sink.
  EXPECT_EXIT(
      {
        log_capture capture;
        die("x");
      },
      testing::ExitedWithCode(2), "FATAL: x");
}

TEST(log, file_lines_have_time_and_crlf_and_folders_are_created) {
  temp_dir t;
  log_init();
  // Neither logs nor sub exists yet, so the first write has to create both folders.
  log_file_scope scope(t / "logs/sub/launcher.log");
  log_to_file("first line");
  // An empty message still gives a full line: time, space, CRLF.
  log_to_file("");
  log_to_file("d\xC3\xA0i");
  EXPECT_EQ(messages_in(read_text_file(t / "logs/sub/launcher.log")),
            (std::vector<std::string>{"first line", "", "d\xC3\xA0i"}));
}

TEST(log, file_is_appended_not_truncated) {
  temp_dir t;
  // The file already exists; both later lines must remain, so the second write does not wipe the
  // first.
  write_text_file(t / "launcher.log", "");
  log_file_scope scope(t / "launcher.log");
  log_to_file("one");
  log_to_file("two");
  EXPECT_EQ(messages_in(read_text_file(t / "launcher.log")), (std::vector<std::string>{"one", "two"}));
}

TEST(log, line_that_cannot_be_written_is_dropped) {
  temp_dir t;
  {
    log_file_scope scope(t.path);   // a folder cannot be opened as the log
    log_to_file("lost");
  }
  char* saved = log_path;
  // A null log_path is the other case where a line is dropped.
  log_path = nullptr;
  log_to_file("lost too");
  log_path = saved;
  // Passing only means neither dropped write crashed or exited.
  SUCCEED();
}

TEST(log, concurrent_lines_stay_whole) {
  temp_dir t;
  log_file_scope scope(t / "launcher.log");
  // Two hundred lines of over 300 bytes each are written from 8 threads; interleaved writes would
  // break the line pattern or the count.
  run_workers(200, 8, [](uint64_t item, int32_t, void*) {
    std::string line = "line " + std::to_string(item) + " " + std::string(300, 'z');
    log_to_file(line.c_str());
  }, nullptr);
  std::vector<std::string> got = messages_in(read_text_file(t / "launcher.log"));
  // Exactly 200 well-formed lines means no line was split or merged with another.
  EXPECT_EQ(got.size(), 200u);
}

// A small program for launch tests that records where it ran and what it was given.
#pragma once

#include <string>
#include <vector>

// The recorder's file name: "recorder" (POSIX, so that it is not handed to wine), "recorder.exe".
extern const char recorder_name[];

struct launch_record {
  std::string cwd;                // its working folder
  std::vector<std::string> args;  // its arguments after the program name
  std::string command_line;       // Windows: the whole command line it got; POSIX: ""
};

// Writes the recorder program at path; once started it writes its record to record_path.
// POSIX: a shell script without the run bit (as a release delivers files). Windows: a copy of this
// test binary, which records instead of testing while KALDRO_TEST_RECORD is set; the recorder
// sets it for its lifetime.
struct launch_recorder {
  std::string record_path;
  launch_recorder(const std::string& path, const std::string& record);
  ~launch_recorder();
  launch_recorder(const launch_recorder&) = delete;
  launch_recorder& operator=(const launch_recorder&) = delete;
  // Waits up to 30 s for the record.
  bool wait(launch_record* out) const;
  // Waits up to 10 s until no process of the recorder's name is left (an orphaned one is reaped
  // by init at its own pace), so that it does not hold the next test's update back.
  void wait_until_gone() const;
};

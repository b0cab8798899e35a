/*
 * Makes the recorder a shell script that writes its physical working folder and then each argument
 * on its own line. wait reads that record back: first line cwd, the rest args.
 */
#include <unistd.h>

#include <filesystem>

#include "app/launch_recorder.h"
#include "support/temp_dir.h"

const char recorder_name[] = "recorder";

launch_recorder::launch_recorder(const std::string& path, const std::string& record) : record_path(record) {
  // The script writes to "$out.part" and renames it, so wait never reads a half-written record.
  write_text_file(path,
                  "#!/bin/sh\nout='" + record +
                      "'\n{ pwd -P; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$out.part\" && "
                      "mv \"$out.part\" \"$out\"\n");
  // Owner read and write only: no run bit, as a release delivers files.
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

launch_recorder::~launch_recorder() { wait_until_gone(); }

bool launch_recorder::wait(launch_record* out) const {
  for (int i = 0; i < 300 && !std::filesystem::exists(record_path); i++) usleep(100000);
  if (!std::filesystem::exists(record_path)) return false;
  std::string text = read_text_file(record_path);
  *out = {};
  size_t at = 0;
  // For "/t\na\n" this gives cwd "/t" and args {"a"}; the trailing newline adds no empty argument.
  for (bool first = true; at < text.size(); first = false) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end - at);
    if (first) {
      out->cwd = line;
    } else {
      out->args.push_back(line);
    }
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return true;
}

// Which release-relative paths every player's machine can hold.
//
// Refused: empty segments, "." and "..", text that is not UTF-8, control characters and
// < > : " | ? * \, segments ending in a dot or a space, Windows device names (CON, PRN, AUX,
// NUL, COM0-9, LPT0-9, CONIN$, CONOUT$, also with an extension, any case), ".zrq" or its short
// name "ZRQ~n" as the first segment (the launcher's work folder), names ending in ".zrqnew" or ".zrqtmp" (the launcher's
// temporary names), paths longer than release_path_max bytes and segments longer than
// release_segment_max UTF-16 units (NTFS allows 255; the launcher appends ".zrqnew").
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>

enum : size_t {
  release_path_max = 1024,
  release_segment_max = 248,
};

// Empty when the '/'-separated relative path is safe, else the reason it is not.
std::string release_path_problem(const char* rel);

// The text with letters folded to one case the way Windows compares names (ASCII, Latin-1,
// Latin Extended-A, the Vietnamese letters, Greek, Cyrillic, full-width Latin).
std::string case_fold(const char* s);

// Paths seen so far, by folded spelling, with every folder of each path.
struct case_index {
  std::unordered_map<std::string, std::string> spelling;   // folded -> first spelling seen
};

// Adds the path and its folders. Empty result when nothing collides; otherwise the earlier
// spelling that differs from this one only in letter case (a file or a folder).
std::string case_index_add(case_index* ci, const char* rel);

// Path patterns for --seed, --overlay and --ignore, matched against a release-relative path
// ("Bin64/Game.exe"), case-sensitively, byte for byte:
//   *      any run of characters within one path segment (never '/')
//   **     any run of characters across segments; "**/" also matches no folder at all, so
//          "**/*.log" matches "a.log" and "x/y/a.log"
//   ?      one character (one UTF-8 sequence), never '/'
//   [abc] [a-z] [!a-z]   one byte from (or not from) the set, never '/'
// A '\' in a pattern is a separator like '/'; a trailing separator is dropped ("Logs/" is "Logs").
// A pattern that matches a folder applies to everything below it: "Logs" and "Cache*" cover
// "Logs/a.txt" and "Cache2/x/y".
#pragma once

// True when the pattern matches the path itself or one of its folders.
bool glob_match(const char* pattern, const char* path);
// True when the pattern matches exactly this text (no folder rule).
bool glob_match_exact(const char* pattern, const char* text);

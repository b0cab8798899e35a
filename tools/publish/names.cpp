/*
 * Decides which release-relative paths are allowed and detects names that differ only in letter
 * case. release_path_problem walks the path segment by segment while decoding UTF-8 strictly. Each
 * segment's Windows rules are checked, and UTF-16 units are counted against release_segment_max.
 * After the launcher's suffix rule, manifest_path_safe has the last word. case_fold maps each code
 * point to an upper form through fold_upper. case_index_add then records every folder prefix and
 * the whole path under its folded key.
 */
#include "publish/names.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "release/manifest.h"

namespace {

// Decodes one UTF-8 sequence at s[i]; returns its length or 0 when it is not valid UTF-8.
size_t utf8_decode(const unsigned char* s, size_t n, size_t i, uint32_t* cp) {
  // The lead byte fixes the length and the smallest value allowed at that length.
  unsigned char c = s[i];
  size_t len;
  uint32_t v, min;
  if (c < 0x80) {
    *cp = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    len = 2, v = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, v = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, v = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut short by the end of the text is invalid.
  if (i + len > n) return 0;
  for (size_t k = 1; k < len; k++) {
    if ((s[i + k] & 0xC0) != 0x80) return 0;
    v = (v << 6) | (s[i + k] & 0x3F);
  }
  // Overlong forms, values past U+10FFFF and surrogates are refused. For example, C0 80 decodes to
  // 0, which is below 0x80, so it is rejected.
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *cp = v;
  return len;
}

// Re-encodes a code point that utf8_decode has already validated, using the shortest form.
void utf8_append(std::string* out, uint32_t cp) {
  if (cp < 0x80) {
    out->push_back(char(cp));
  } else if (cp < 0x800) {
    out->push_back(char(0xC0 | (cp >> 6)));
    out->push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(char(0xE0 | (cp >> 12)));
    out->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(char(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(char(0xF0 | (cp >> 18)));
    out->push_back(char(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(char(0x80 | (cp & 0x3F)));
  }
}

// Maps lower-case forms down to their upper partner, for example 0x61 to 0x41. In the paired
// ranges, even is upper: 0x101 & ~1 gives 0x100. In the odd-upper ranges, 0x13A becomes 0x139
// while odd values stay as they are.
uint32_t fold_upper(uint32_t c) {
  if (c >= 'a' && c <= 'z') return c - 0x20;
  if (c < 0x80) return c;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
  if (c == 0xFF) return 0x178;
  if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return c & ~1u;
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c : c - 1;
  if (c == 0x1A1 || c == 0x1B0) return c - 1;   // ơ ư
  if ((c >= 0x3B1 && c <= 0x3C1) || (c >= 0x3C3 && c <= 0x3CB)) return c - 0x20;
  if (c >= 0x430 && c <= 0x44F) return c - 0x20;
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;
  if ((c >= 0x1E00 && c <= 0x1E95) || (c >= 0x1EA0 && c <= 0x1EFF)) return c & ~1u;
  if (c >= 0xFF41 && c <= 0xFF5A) return c - 0x20;
  return c;
}

// Only ASCII letters are folded; bytes of 0x80 and above must match exactly.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = char(x - 0x20);
    if (y >= 'a' && y <= 'z') y = char(y - 0x20);
    if (x != y) return false;
  }
  return true;
}

bool ends_with_ci(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && ascii_iequal(s.substr(s.size() - suffix.size()), suffix);
}

// Windows reserves these names whatever follows the first dot, and with trailing spaces.
bool is_device_name(std::string_view seg) {
  // The stem ends at the first dot and loses its trailing spaces, so "con .txt" reduces to "con"
  // and matches.
  std::string_view stem = seg.substr(0, seg.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  for (const char* d : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (ascii_iequal(stem, d)) return true;
  // With a stem such as "LPT1", the tail after the three letters is "1". "COM" alone is shorter
  // than 4 and is not matched.
  if (stem.size() >= 4 && (ascii_iequal(stem.substr(0, 3), "COM") || ascii_iequal(stem.substr(0, 3), "LPT"))) {
    std::string_view tail = stem.substr(3);
    if (tail.size() == 1 && tail[0] >= '0' && tail[0] <= '9') return true;
    // superscript one, two, three
    if (tail == "\xC2\xB9" || tail == "\xC2\xB2" || tail == "\xC2\xB3") return true;
  }
  return false;
}

std::string quoted(std::string_view seg, const char* why) {
  std::string s;
  s.reserve(seg.size() + strlen(why) + 2);
  s.push_back('\'');
  s.append(seg);
  s.push_back('\'');
  s.append(why);
  return s;
}

// The work-folder rules apply only when first is true, that is, to the path's first segment.
std::string segment_problem(std::string_view seg, bool first) {
  if (seg.empty()) return "empty path segment";
  if (seg == "." || seg == "..") return "'.' or '..' segment";
  if (seg.back() == '.' || seg.back() == ' ') return "name ends in a dot or a space (Windows drops it)";
  if (is_device_name(seg)) return quoted(seg, " is a reserved device name on Windows");
  if (first && ascii_iequal(seg, ".zrq")) return "'.zrq' is the launcher's work folder";
  // "ZRQ~12" is refused. "ZRQ~" alone has exactly 4 characters and passes this check.
  if (first && seg.size() > 4 && ascii_iequal(seg.substr(0, 4), "ZRQ~") &&
      seg.find_first_not_of("0123456789", 4) == std::string_view::npos)
    return quoted(seg, " can be the short name of the launcher's work folder .zrq");
  return {};
}

}  // namespace

std::string release_path_problem(const char* rel) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(rel);
  size_t n = strlen(rel);
  if (n == 0) return "empty path";
  // The limit is in bytes, not characters, so multi-byte names reach it sooner.
  if (n > release_path_max) return "path longer than " + std::to_string(size_t(release_path_max)) + " bytes";
  size_t seg_start = 0, seg_units = 0;
  // The loop runs to i == n so the final segment is checked too. A '/' byte never occurs inside a
  // multi-byte sequence, so splitting on it is exact.
  for (size_t i = 0; i <= n;) {
    if (i == n || s[i] == '/') {
      std::string_view seg(rel + seg_start, i - seg_start);
      std::string why = segment_problem(seg, seg_start == 0);
      if (!why.empty()) return why;
      // Code points from U+10000 count as two units. A segment of 248 ASCII letters passes; 249 is
      // refused.
      if (seg_units > release_segment_max)
        return "name longer than " + std::to_string(size_t(release_segment_max)) + " UTF-16 units";
      seg_start = i + 1;
      seg_units = 0;
      i++;
      continue;
    }
    uint32_t cp;
    size_t len = utf8_decode(s, n, i, &cp);
    if (len == 0) return "name is not valid UTF-8";
    if (cp < 0x20) return "name contains a control character";
    // Only ASCII code points are tested here, so multi-byte characters never reach strchr.
    if (cp < 0x80 && strchr("<>:\"|?*\\", int(cp))) return std::string("name contains '") + char(cp) + "' (not allowed on Windows)";
    seg_units += cp >= 0x10000 ? 2 : 1;
    i += len;
  }
  std::string_view last(rel);
  // The last segment is everything after the final '/', or the whole path when there is none.
  last = last.substr(last.rfind('/') == std::string_view::npos ? 0 : last.rfind('/') + 1);
  if (ends_with_ci(last, ".zrqnew") || ends_with_ci(last, ".zrqtmp"))
    return "name ends in one of the launcher's temporary suffixes (.zrqnew, .zrqtmp)";
  // The last word is the launcher's own reader: a path it refuses would make the manifest unusable.
  if (!manifest_path_safe(rel, n)) return "the launcher's manifest reader refuses this path";
  return {};
}

std::string case_fold(const char* s) {
  const unsigned char* u = reinterpret_cast<const unsigned char*>(s);
  size_t n = strlen(s);
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < n;) {
    uint32_t cp;
    size_t len = utf8_decode(u, n, i, &cp);
    // Invalid bytes pass through unchanged, so two different invalid spellings never fold to the
    // same key.
    if (len == 0) {   // not UTF-8: kept byte for byte
      out.push_back(char(u[i]));
      i++;
      continue;
    }
    utf8_append(&out, fold_upper(cp));
    i += len;
  }
  return out;
}

// Prefixes are taken at each '/' and at the end, so "Bin/A.dll" records "Bin" and "Bin/A.dll".
// emplace keeps the first spelling seen. If "Bin/a" came earlier, "BIN/b" returns "Bin" at its
// first prefix, and none of its prefixes are added. Re-adding an identical path returns empty.
std::string case_index_add(case_index* ci, const char* rel) {
  std::string path(rel);
  for (size_t i = 0; i <= path.size(); i++) {
    if (i < path.size() && path[i] != '/') continue;
    std::string prefix = path.substr(0, i);
    auto [it, added] = ci->spelling.emplace(case_fold(prefix.c_str()), prefix);
    if (!added && it->second != prefix) return it->second;
  }
  return {};
}

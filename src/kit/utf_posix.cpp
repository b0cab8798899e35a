// Our own conversion, with the replacement rules of the Windows converter: every maximal invalid
// subsequence of UTF-8 and every unpaired surrogate becomes U+FFFD.
#include "kit/utf.h"

#include <cstdint>
#include <cstring>

#include "kit/log.h"
#include "kit/mem.h"

// Decodes one scalar value at s; *used gets the bytes consumed (at least 1).
static uint32_t utf8_decode(const unsigned char* s, int* used) {
  unsigned char c = s[0];
  *used = 1;
  if (c < 0x80) return c;
  int extra;
  uint32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;   // allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    extra = 1;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    extra = 2;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;            // no overlong forms
    if (c == 0xED) hi = 0x9F;            // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    extra = 3;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;            // nothing above U+10FFFF
  } else {
    return 0xFFFD;
  }
  for (int i = 1; i <= extra; i++) {
    unsigned char b = s[i];
    bool fits = i == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    if (!fits) return 0xFFFD;             // the bytes so far are one invalid subsequence
    cp = (cp << 6) | (b & 0x3F);
    *used = i + 1;
  }
  return cp;
}

char16_t* utf8_to_utf16(const char* s) {
  if (!s) die("utf8->utf16 failed");
  size_t n = strlen(s);
  char16_t* out = static_cast<char16_t*>(must_alloc((n + 1) * sizeof(char16_t)));
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
  size_t o = 0;
  while (*p) {
    int used;
    uint32_t cp = utf8_decode(p, &used);
    p += used;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out[o++] = static_cast<char16_t>(0xD800 + (cp >> 10));
      out[o++] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out[o++] = static_cast<char16_t>(cp);
    }
  }
  out[o] = 0;
  return out;
}

char* utf16_to_utf8(const char16_t* s) {
  if (!s) die("utf16->utf8 failed");
  size_t n = 0;
  while (s[n]) n++;
  char* out = static_cast<char*>(must_alloc(3 * n + 1));
  size_t o = 0;
  for (size_t i = 0; i < n; i++) {
    uint32_t cp = s[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      i++;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out[o++] = static_cast<char>(cp);
    } else if (cp < 0x800) {
      out[o++] = static_cast<char>(0xC0 | (cp >> 6));
      out[o++] = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out[o++] = static_cast<char>(0xE0 | (cp >> 12));
      out[o++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out[o++] = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out[o++] = static_cast<char>(0xF0 | (cp >> 18));
      out[o++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out[o++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out[o++] = static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  out[o] = 0;
  return out;
}

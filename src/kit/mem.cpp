/*
 * Helpers that end the process through die instead of handing back a null block, build heap
 * strings from printf formats, turn bytes into hex text and back, compare 16-byte ids and split
 * writable text into lines in place. The string builders all allocate through must_alloc, so every
 * string they return is a heap block that the caller frees.
 */
#include "kit/mem.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kit/log.h"

// A size of 0 is raised to 1, so a success returns a real block and a null result can only mean
// exhaustion, which ends the process.
void* must_alloc(size_t size) {
  void* p = malloc(size ? size : 1);
  if (!p) die("out of memory (%zu bytes)", size);
  return p;
}

void* must_zalloc(size_t size) {
  void* p = calloc(1, size ? size : 1);
  if (!p) die("out of memory (%zu bytes)", size);
  return p;
}

// Uses the same 0-to-1 rule as must_alloc; on failure die ends the process while the old block is
// still held.
void* must_realloc(void* block, size_t size) {
  void* p = realloc(block, size ? size : 1);
  if (!p) die("out of memory (%zu bytes)", size);
  return p;
}

char* must_strdup(const char* s) {
  size_t n = strlen(s) + 1;
  char* copy = static_cast<char*>(must_alloc(n));
  memcpy(copy, s, n);
  return copy;
}

// Measures with a null buffer first, then formats into a block of exactly that size. The second
// pass reads from a va_copy because the measuring call uses up args. Example: "%d" with 42
// measures 2 and allocates 3 bytes.
char* must_vprintf(const char* fmt, va_list args) {
  va_list again;
  va_copy(again, args);
  int len = vsnprintf(nullptr, 0, fmt, args);
  if (len < 0) die("vsnprintf");
  char* out = static_cast<char*>(must_alloc(static_cast<size_t>(len) + 1));
  vsnprintf(out, static_cast<size_t>(len) + 1, fmt, again);
  va_end(again);
  return out;
}

char* must_printf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  char* out = must_vprintf(fmt, args);
  va_end(args);
  return out;
}

// Each byte gives its high nibble first, then its low one, so 0x3A becomes "3a".
void hex_encode(const uint8_t* bytes, size_t n, char* out) {
  static const char digits[] = "0123456789abcdef";
  for (size_t i = 0; i < n; i++) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 15];
  }
  out[2 * n] = 0;
}

static int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The length is checked before anything is written; digits are then read in pairs, high digit
// first.
bool hex_decode(const char* text, uint8_t* out, size_t n) {
  if (!text || strlen(text) != 2 * n) return false;
  for (size_t i = 0; i < n; i++) {
    int hi = hex_digit(text[2 * i]);
    int lo = hex_digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return true;
}

bool id_equal(const uint8_t* a, const uint8_t* b) { return memcmp(a, b, 16) == 0; }

// Writes a zero over the line feed and moves the cursor past it. At the end of the text the cursor
// rests on the terminator, so the next call returns null. Example: "a\r\n\nb" yields "a", then "",
// then "b".
char* next_line(char** cursor) {
  if (!cursor || !*cursor || !**cursor) return nullptr;
  char* line = *cursor;
  char* lf = strchr(line, '\n');
  if (lf) {
    *lf = 0;
    *cursor = lf + 1;
  } else {
    *cursor = line + strlen(line);
  }
  size_t len = strlen(line);
  if (len && line[len - 1] == '\r') line[len - 1] = 0;
  return line;
}

// Allocation that cannot fail, formatted strings, hex text and small text helpers.
// Every string returned here is released with free().
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

void* must_alloc(size_t size);                  // a request of 0 allocates 1 byte
void* must_zalloc(size_t size);
void* must_realloc(void* block, size_t size);
char* must_strdup(const char* s);
char* must_printf(const char* fmt, ...) __attribute__((format(gnu_printf, 1, 2)));
char* must_vprintf(const char* fmt, va_list args) __attribute__((format(gnu_printf, 1, 0)));

// Writes 2n lower-case hex digits and a terminating zero into out (room for 2n + 1 bytes).
void hex_encode(const uint8_t* bytes, size_t n, char* out);
// True only if text is exactly 2n hex digits (either case). A bad digit returns false after the
// pairs before it were written; a wrong length writes nothing.
bool hex_decode(const char* text, uint8_t* out, size_t n);

bool id_equal(const uint8_t* a, const uint8_t* b);   // 16-byte ids

// Cuts the writable text at the next line feed (dropping one trailing carriage return) and
// returns the line; none at the end of the text.
char* next_line(char** cursor);

// "win32 error %lu" with the calling thread's last platform error on Windows, the errno text on
// POSIX; one shared static buffer, valid until the next call from any thread.
const char* win32_error_text(void);

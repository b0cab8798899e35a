// UTF-8 <-> UTF-16, whole zero-terminated strings. Results are released with free().
// Invalid input converts with U+FFFD replacements; a conversion that yields nothing is fatal.
#pragma once

char16_t* utf8_to_utf16(const char* s);
char* utf16_to_utf8(const char16_t* s);

/*
 * Finds a raw-data resource of US English in the program's own module by its name, converted from
 * UTF-8 to UTF-16 first; a missing, unloadable or empty resource gives false.
 */
#include <windows.h>

#include <cstdlib>

#include "kit/utf.h"
#include "app/resources.h"

bool builtin_resource(const char* name, const uint8_t** bytes, size_t* size) {
  wchar_t* wide = (wchar_t*)utf8_to_utf16(name);
  HRSRC found = FindResourceExW(nullptr, RT_RCDATA, wide, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  free(wide);
  if (!found) return false;
  HGLOBAL loaded = LoadResource(nullptr, found);
  DWORD length = SizeofResource(nullptr, found);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (!data || length == 0) return false;
  *bytes = (const uint8_t*)data;
  *size = length;
  return true;
}

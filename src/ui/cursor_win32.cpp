/*
 * Hands the hot spot and image straight to the system, which builds a cursor (not an icon) from
 * them; the handle itself serves as the skin_cursor.
 */
#include <windows.h>

#include "ui/cursor.h"

skin_cursor* cursor_create(const uint8_t* hot_spot_and_image, size_t size) {
  HICON cursor = CreateIconFromResourceEx((PBYTE)hot_spot_and_image, (DWORD)size, FALSE, 0x00030000, 0, 0,
                                          LR_DEFAULTCOLOR);
  return (skin_cursor*)cursor;
}

void cursor_free(skin_cursor* c) {
  if (c) DestroyCursor((HCURSOR)c);
}

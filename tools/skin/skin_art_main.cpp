// skin_art RES_DIR TITLE_FONT TITLE_FONT_BOLD [ASSET...]
// Writes the built-in skin into RES_DIR/skin/ and the icon into RES_DIR/. TITLE_FONT is the
// regular face that ships as font_title.ttf; TITLE_FONT_BOLD, its bold sibling, only draws the
// logo's subtitle and the icon's letter. ASSET limits the run to some of: font bg logo buttons
// cursors click icon (default all).
#include "skin_art.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: skin_art RES_DIR TITLE_FONT TITLE_FONT_BOLD [font|bg|logo|buttons|cursors|click|icon]...\n");
    return 2;
  }
  std::string res_dir = argv[1];
  auto wanted = [&](const char* name) {
    if (argc == 4) return true;
    for (int i = 4; i < argc; ++i)
      if (std::strcmp(argv[i], name) == 0) return true;
    return false;
  };
  title_fonts fonts{};
  if (title_fonts_open(argv[2], argv[3], fonts) != 0) return 1;
  int failures = 0;
  if (wanted("font")) failures += check_and_copy_title_font(argv[2], res_dir);
  if (wanted("bg")) failures += make_background(res_dir);
  if (wanted("logo")) failures += make_logo(res_dir, fonts);
  if (wanted("buttons")) failures += make_window_buttons(res_dir);
  if (wanted("cursors")) failures += make_cursors(res_dir);
  if (wanted("click")) failures += make_click(res_dir);
  if (wanted("icon")) failures += make_icon(res_dir, fonts);
  return failures == 0 ? 0 : 1;
}

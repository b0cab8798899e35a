/*
 * Paints the main window from a copy of the screen model taken under its lock, so drawing never
 * reads the model while it changes. draw_base draws in layers: background, preview hint, logo,
 * news, status, progress bar and buttons, then the open menu last so it covers them. The layout
 * and label helpers are public so that other code can share the same row geometry and texts.
 */
#include "ui/main_screen.h"

#include <algorithm>
#include <cstdio>

#include "app/settings.h"
#include "kit/lock.h"
#include "ui/draw.h"
#include "ui/layout.h"
#include "ui/skin.h"

namespace {

// Binary units, used for sizes and for the download speed.
const double mib = 1048576.0, gib = 1073741824.0;

// Keeps the colour's RGB and puts alpha, given in the low byte, into the top byte.
argb with_alpha(argb colour, argb alpha) { return (colour & 0x00FFFFFF) | alpha << 24; }

// Matched on the exact tag text; any other tag gets the last, fallback colour.
argb tag_colour(const std::string& tag) {
  if (tag == "Sự kiện") return 0xFFFB7185;
  if (tag == "Hướng dẫn") return 0xFF4ADE80;
  if (tag == "Tin tức") return 0xFF60A5FA;
  return 0xFF9CA3AF;
}

void draw_background(gfx* g) {
  // The skin's override background comes first, then the skin image "bg", else a drawn fallback.
  bitmap* image = skin.background ? skin.background : get_image("bg");
  if (image) {
    gfx_draw_image(g, image, 0, 0, window_width, window_height);
    return;
  }
  fill_rounded_rect(g, 0, 0, 960, 600, 0, 0xFF5A3A1C, 0xFF1E1208);
  fill_rounded_rect(g, 0, 0, 960, 44, 0, 0xFF2A1A0C, 0xFF3B2612);
  gfx_line(g, 0, 44, 960, 44, 0xFF8B6A33, 1);
  gfx_line(g, 0, 488, 960, 488, 0xFF8B6A33, 1);
  stroke_rounded_rect(g, 0.5f, 0.5f, 959, 599, 6, 0xFF7A5A2A, 1);
}

void draw_logo(gfx* g) {
  // Drawn at its own size at 7,6, where the shine overlay expects the logo.
  if (bitmap* logo = get_image("logo")) {
    gfx_draw_image(g, logo, 7, 6, bitmap_width(logo), bitmap_height(logo));
    return;
  }
  draw_label(g, "KALDRO", 7, 6, 420, 56, 40, style_bold, 0xFFF3E5BF, align_near, family_title);
  draw_label(g, "ORVANTH", 9, 62, 420, 22, 12, style_bold, 0xFFE8C66A, align_near, family_ui);
}

void draw_news_row(gfx* g, const screen_copy::news_row& row, int i) {
  // Rows are 36 px apart, as in news_panel_bottom; for example, row 2 starts at 263.
  float y = 191.0f + 36.0f * (float)i;
  news_row_layout layout = layout_news_row(row);
  for (int t = 0; t < layout.tags_drawn; t++) {
    const std::string& tag = row.tags[t];
    float x = layout.tag_x[t], width = layout.tag_width[t];
    argb colour = tag_colour(tag);
    // Each tag is a pill with a faint fill in its colour and a half-pixel-inset outline, so the 1
    // px stroke falls on whole pixels.
    fill_rounded_rect(g, x, y, width, 22, 11, with_alpha(colour, 0x14), with_alpha(colour, 0x14));
    stroke_rounded_rect(g, x + 0.5f, y + 0.5f, width - 1, 21, 10.5f, with_alpha(colour, 0x80), 1);
    draw_label(g, tag.c_str(), x, y, width, 22, 12, style_regular, colour, align_centre, family_ui);
  }
  if (layout.date_width > 0) {
    float w = layout.date_width;
    // The date is right-aligned to end at 904, where layout_news_row reserved its width.
    draw_label(g, row.date.c_str(), 904 - w, y, w, 22, 12, style_regular, 0xFFC9B98A, align_far, family_ui);
  }
  if (layout.title_right <= layout.title_left) return;
  // Hit ids of news rows are 100 + i, so the hovered row gets the highlight colour.
  argb colour = win.hovered_id == hit_news_first + i ? 0xFFE8C66A : 0xFFF3E5BF;
  draw_label(g, row.title.c_str(), layout.title_left, y - 1, layout.title_right - layout.title_left, 24, 15,
             style_regular, colour, align_near, family_ui);
}

void draw_news(gfx* g, const screen_copy& s) {
  int bottom = news_panel_bottom(s.news_count);
  if (bitmap* panel = get_image("news_panel")) {
    gfx_draw_image(g, panel, 580, 134, 340, bottom - 134);
  } else {
    fill_rounded_rect(g, 580, 134, 340, (float)(bottom - 134), 6, 0xD81C1208, 0xD81C1208);
    gfx_line(g, 592, 178, 908, 178, 0xFF6B5127, 1);
  }
  draw_label(g, "Bảng Tin", 596, 138, 308, 36, 18, style_bold, 0xFFE8C66A, align_centre, family_title);
  // With no news, a placeholder line replaces the rows.
  if (s.news_count == 0) {
    draw_label(g, "Chưa có tin.", 596, 184, 308, 36, 14, style_regular, 0xFFC9B98A, align_near, family_ui);
    return;
  }
  // Capped at news_max as well, so a count larger than the array is never read past.
  for (int i = 0; i < std::min<int32_t>(s.news_count, news_max); i++) draw_news_row(g, s.news[i], i);
}

void draw_progress(gfx* g, const screen_copy& s) {
  bitmap* track = get_image("progress_track");
  if (track) {
    gfx_draw_image(g, track, 40, 500, 590, 14);
  } else {
    fill_rounded_rect(g, 40, 500, 590, 14, 3, 0xFF1A1006, 0xFF1A1006);
  }
  // A zero total gives no fill instead of a division by zero, and a done count past the total is
  // held to full. For example, 300 of 1200 MB gives 0.25, a width of 147.5 and a clip 148 px wide.
  double ratio = s.total_bytes ? std::min(1.0, (double)s.done_bytes / (double)s.total_bytes) : 0.0;
  double width = ratio * 590;
  if (width > 0) {
    if (bitmap* fill = get_image("progress_fill")) {
      // The image is revealed up to the done part, never squeezed into it.
      gfx_clip(g, 40, 500, (int)(width + 0.5), 14);
      gfx_draw_image(g, fill, 40, 500, 590, 14);
      gfx_reset_clip(g);
    } else if (width > 6) {
      fill_rounded_rect(g, 40, 500, (float)width, 14, 3, 0xFFD23A22, 0xFF8F1E11);
    }
  }
  // The outline only frames the drawn track, never a skin image.
  if (!track) stroke_rounded_rect(g, 40, 500, 590, 14, 3, 0xFF8B6A33, 1);
  std::string text = progress_text(s);
  draw_label(g, text.c_str(), 40, 516, 590, 18, 11, style_regular, 0xFFC9B98A, align_near, family_ui);
}

// Disabled outranks pressed, which outranks hover.
button_state play_state(const screen_copy& s) {
  if (!action_active(s.screen)) return state_disabled;
  if (win.pressed_id == hit_play) return state_pressed;
  return win.hovered_id == hit_play ? state_hover : state_normal;
}

// The icon buttons never show a pressed state. The link buttons do. The action button takes its
// label from the screen and its state from play_state.
void draw_buttons(gfx* g, const screen_copy& s) {
  for (const button_def& b : buttons) {
    button_state state = win.hovered_id == b.id ? state_hover : state_normal;
    switch (b.id) {
      case hit_close:
      case hit_min:
      case hit_gear:
        draw_icon_button(g, b.rect, b.label, state, b.id == hit_close, b.name);
        break;
      case hit_play:
        draw_action_button(g, b.rect, action_label(s.screen, s.busy), 24, play_state(s), b.name);
        break;
      default:
        if (win.pressed_id == b.id) state = state_pressed;
        draw_link_button(g, b.rect, b.label, 13, state, b.name);
    }
  }
}

void draw_menu(gfx* g, bool busy) {
  // Eight shadow rings run from the outermost (u = 8) inward. Alpha grows with the square of the
  // fade, from about 1 at the outer ring to 88 at the inner one, and the radius shrinks from 14 to
  // 7.
  for (int u = 8; u >= 1; u--) {
    int k = 8 - u;
    double fade = 1.0 - u / 9.0;
    argb shadow = (argb)(fade * fade * 112) << 24;
    stroke_rounded_rect(g, 634.5f + k, 40.5f + k, 245.0f - 2 * k, 95.0f - 2 * k, (float)u + 6, shadow, 1);
  }
  fill_rounded_rect(g, 642, 46, 230, 80, 6, 0xFF1C1208, 0xFF1C1208);
  bool recheck_lit = win.hovered_id == hit_menu_recheck;
  if (recheck_lit) fill_rounded_rect(g, 646, 52, 222, 34, 4, 0x26E8C66A, 0x26E8C66A);
  draw_label(g, "Kiểm tra lại bản cập nhật", 660, 52, 194, 34, 14, style_regular,
             recheck_lit ? 0xFFE8C66A : 0xFFF3E5BF, align_near, family_ui);
  // While the worker is busy, the repair item is greyed and never highlighted.
  bool repair_lit = win.hovered_id == hit_menu_repair && !busy;
  if (repair_lit) fill_rounded_rect(g, 646, 86, 222, 34, 4, 0x26E8C66A, 0x26E8C66A);
  argb repair_colour = busy ? 0xFF6B5A3A : repair_lit ? 0xFFE8C66A : 0xFFF3E5BF;
  draw_label(g, "Sửa lỗi game…", 660, 86, 194, 34, 14, style_regular, repair_colour, align_near, family_ui);
}

}  // namespace

screen_copy copy_screen(void) {
  screen_copy c;
  // Strings are copied so nothing borrowed from the model outlives the lock. Null texts become
  // empty, tags are capped at 3, and news are capped at news_max.
  lock_enter(screen_lock());
  c.screen = model.screen;
  c.status = model.status_text;
  c.done_bytes = model.done_bytes;
  c.total_bytes = model.total_bytes;
  c.speed = model.speed;
  c.news_count = std::min<int32_t>(model.news_count, news_max);
  for (int i = 0; i < c.news_count; i++) {
    const news_item& n = model.news[i];
    screen_copy::news_row& row = c.news[i];
    row.title = n.title ? n.title : "";
    row.date = n.date ? n.date : "";
    row.url = n.url ? n.url : "";
    row.tag_count = std::min(n.tag_count, 3);
    for (int t = 0; t < row.tag_count; t++) row.tags[t] = n.tags[t] ? n.tags[t] : "";
  }
  lock_leave(screen_lock());
  // Read after the lock is released, from its own atomic.
  c.busy = worker_busy.load() != 0;
  return c;
}

std::string format_size(uint64_t bytes) {
  char text[32];
  // Thresholds are in binary units. For example, 5,000,000 bytes gives "4.8 MB", 524288 gives "512
  // KB", and under 512 bytes gives "0 KB".
  if ((double)bytes >= gib) {
    snprintf(text, sizeof text, "%.2f GB", (double)bytes / gib);
  } else if ((double)bytes >= mib) {
    snprintf(text, sizeof text, "%.1f MB", (double)bytes / mib);
  } else {
    snprintf(text, sizeof text, "%.0f KB", (double)bytes / 1024.0);
  }
  return text;
}

std::string progress_text(const screen_copy& s) {
  // With no total, the line shows only a busy notice, or nothing.
  if (s.total_bytes == 0) return s.busy ? "Đang xử lý…" : "";
  std::string sizes = format_size(s.done_bytes) + " / " + format_size(s.total_bytes);
  if (s.screen != screen_downloading || s.speed <= 0) return sizes;
  // A done count past the total (a phase that grew) leaves nothing to wait for, not a wrapped count.
  uint64_t left = s.total_bytes > s.done_bytes ? s.total_bytes - s.done_bytes : 0;
  char tail[96];
  // The speed is in bytes per second. For example, 100 MiB left at 2 MiB/s shows 2.0 MB/s and 50
  // seconds.
  snprintf(tail, sizeof tail, "  ·  %.1f MB/s  ·  còn %.0f giây", s.speed / mib, (double)left / s.speed);
  return sizes + tail;
}

news_row_layout layout_news_row(const screen_copy::news_row& row) {
  news_row_layout layout = {};
  // Tags start at 596, each its text width plus 16, with 8 px between. For example, tags measuring
  // 40 and 60 sit at 596 and 660, and the title starts at 744; a 60 px date then ends the title at
  // 836.
  float x = 596;
  for (int t = 0; t < row.tag_count; t++) {
    float width = measure_label(row.tags[t].c_str()) + 16;
    // The first tag that would pass 904 ends the tags, even if a later one would fit.
    if (width > 904 - x) break;
    layout.tag_x[t] = x;
    layout.tag_width[t] = width;
    layout.tags_drawn++;
    x += width + 8;
  }
  layout.title_left = x;
  layout.title_right = 904;
  if (!row.date.empty()) {
    layout.date_width = measure_label(row.date.c_str());
    layout.title_right = 904 - (layout.date_width + 8);
  }
  return layout;
}

const char* action_label(screen_state screen, bool busy) {
  switch (screen) {
    case screen_ready:
      return "BẮT ĐẦU";
    case screen_maintenance:
      return "BẢO TRÌ";
    case screen_game_running:
    case screen_error:
      return "THỬ LẠI";
    case screen_not_installed:
      return "CÀI ĐẶT";
    // Other screens show the busy label while the worker runs, else the start label.
    default:
      return busy ? "ĐANG CẬP NHẬT" : "BẮT ĐẦU";
  }
}

bool action_active(screen_state screen) {
  // These four screens match the non-default labels other than maintenance.
  return screen == screen_ready || screen == screen_game_running || screen == screen_error ||
         screen == screen_not_installed;
}

void draw_base(bitmap* target) {
  // The model is copied before the context is made; when gfx_begin fails, nothing is drawn.
  screen_copy s = copy_screen();
  gfx* g = gfx_begin(target, gfx_paint);
  if (!g) return;
  draw_background(g);
  // The preview hint is left out of snapshots.
  if (preview_mode && !snapshot_mode) {
    draw_label(g, "XEM TRƯỚC · phím 1–8 đổi màn · 9 hộp cài đặt · F5 nạp lại skin", 260, 8, 570, 32, 11,
               style_regular, 0xFFF08A6A, align_far, family_ui);
  }
  draw_logo(g);
  draw_news(g, s);
  // The status line is hidden on the ready screen and drawn in the warning colour while the game
  // runs or after an error.
  if (s.screen != screen_ready) {
    bool warning = s.screen == screen_game_running || s.screen == screen_error;
    draw_label(g, s.status.c_str(), 40, 472, 590, 24, 13, style_regular, warning ? 0xFFF08A6A : 0xFFF3E5BF,
               align_near, family_ui);
  }
  draw_progress(g, s);
  draw_buttons(g, s);
  if (win.menu_open) draw_menu(g, s.busy);
  gfx_end(g);
}

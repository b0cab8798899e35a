/*
 * Holds the dialog's shared state and paints the install dialog from it, using skin images where
 * get_image finds them and drawn shapes otherwise. A single table of rectangles, indexed by hit
 * id, serves both hit testing and painting, so each control is clicked where it is drawn. The
 * dialog's actions change the choice, hover, press and hint, then ask for a repaint; painting only
 * reads them.
 */
#include "ui/dialog.h"

#include "ui/draw.h"
#include "ui/skin.h"

dialog_state dialog;

namespace {

// Indexed by hit id; entry 0 is empty so that id 0, meaning nothing, has a slot. Each browse
// button lies inside its card.
const int_rect hit_rects[] = {
    {0, 0, 0, 0},
    {28, 80, 612, 198},    // card: new install
    {28, 214, 612, 332},   // card: existing game
    {500, 150, 596, 182},  // browse for card 1
    {500, 284, 596, 316},  // browse for card 2
    {350, 406, 490, 448},  // OK
    {502, 406, 612, 448},  // cancel
    {598, 12, 626, 40},    // close
};

// Browse buttons come before the cards because they overlap: the point (520, 160) lies inside both
// card 1 and its browse button, and it hits browse_new.
const int32_t hit_order[] = {dialog_hit_close, dialog_hit_ok, dialog_hit_cancel, dialog_hit_browse_new,
                             dialog_hit_browse_existing, dialog_hit_new_card, dialog_hit_existing_card};

struct card_text {
  const char* title;
  const char* description;
};

const card_text cards[2] = {
    {"Cài mới — tải game về máy", "Launcher tải toàn bộ game về thư mục bên dưới (tự tạo thư mục con KALDRO)."},
    {"Tôi đã có game trên máy",
     "Chỉ tới thư mục gốc của game có sẵn; launcher kiểm tra và chỉ tải phần thiếu."},
};

// A pressed control shows as pressed even after the pointer leaves it.
button_state pressable_state(int32_t id) {
  if (dialog.pressed == id) return state_pressed;
  return dialog.hovered == id ? state_hover : state_normal;
}

void draw_background(gfx* g) {
  // A skin image replaces the whole drawn background and is drawn at the dialog's full size.
  if (bitmap* image = get_image("dialog_bg")) {
    gfx_draw_image(g, image, 0, 0, dialog_width, dialog_height);
    return;
  }
  // The fallback draws the body, a 62-pixel header band with a rule under it, and a border inset
  // by half a pixel.
  fill_rounded_rect(g, 0, 0, 640, 474, 0, 0xFF3A2612, 0xFF1A1208);
  fill_rounded_rect(g, 0, 0, 640, 62, 0, 0xFF2A1A0C, 0xFF35220F);
  gfx_line(g, 0, 62, 640, 62, 0xFF8B6A33, 1);
  stroke_rounded_rect(g, 0.5f, 0.5f, 639, 473, 8, 0xFF9C7C47, 1.5f);
}

void draw_card(gfx* g, int index) {
  int32_t id = index == 0 ? dialog_hit_new_card : dialog_hit_existing_card;
  int_rect r = hit_rects[id];
  float x = (float)r.left, y = (float)r.top, w = (float)(r.right - r.left), h = (float)(r.bottom - r.top);
  // Card 0 is selected when choice_new is true and card 1 when it is false; selection wins over
  // hover for both the image and the colours.
  bool selected = dialog.choice_new == (index == 0);
  bool hovered = dialog.hovered == id;
  if (bitmap* image = get_image(selected ? "card_selected" : hovered ? "card_hover" : "card_normal")) {
    gfx_draw_image(g, image, r.left, r.top, r.right - r.left, r.bottom - r.top);
  } else {
    if (selected) {
      fill_rounded_rect(g, x, y, w, h, 6, 0xFF2E1F0E, 0xFF221607);
    } else {
      argb fill = hovered ? 0xFF241808 : 0xD81C1208;
      fill_rounded_rect(g, x, y, w, h, 6, fill, fill);
    }
    stroke_rounded_rect(g, x, y, w, h, 6, selected ? 0xFFE8C66A : 0xFF6B5127, selected ? 2.0f : 1.0f);
  }
  gfx_stroke_ellipse(g, x + 16, y + 16, 16, 16, selected ? 0xFFE8C66A : 0xFF9C7C47, 1.5f);
  if (selected) gfx_fill_ellipse(g, x + 20, y + 20, 8, 8, 0xFFE8C66A);
  draw_label(g, cards[index].title, x + 42, y + 11, w - 60, 26, 15, style_bold, selected ? 0xFFF3E5BF : 0xFFC9B98A,
             align_near, family_ui);
  draw_label(g, cards[index].description, x + 42, y + 37, w - 60, 20, 11, style_regular, 0xFFC9B98A, align_near,
             family_ui);
  // The path box runs from x+16 to 122 pixels short of the card's right edge, so on a 584-wide
  // card it ends at x 490, just left of the browse button at 500.
  fill_rounded_rect(g, x + 16, y + 70, w - 138, 32, 4, 0xFF140C04, 0xFF140C04);
  stroke_rounded_rect(g, x + 16, y + 70, w - 138, 32, 4, selected ? 0xFF9C7C47 : 0xFF4A3A22, 1);
  // When the platform's edit fields exist they show the path themselves, so the sample text is
  // drawn only when they don't.
  if (!dialog.has_fields) {
    draw_label(g, dialog.sample_paths[index].c_str(), x + 26, y + 76, w - 158, 20, 15, style_regular,
               selected ? 0xFFF3E5BF : 0xFF6B5A3A, align_near, family_ui);
  }
  int32_t browse = index == 0 ? dialog_hit_browse_new : dialog_hit_browse_existing;
  // The unselected card's browse button is drawn disabled, and dialog_press and dialog_release
  // ignore it as well.
  draw_link_button(g, hit_rects[browse], "Chọn…", 13, selected ? pressable_state(browse) : state_disabled, "browse");
}

}  // namespace

void dialog_reset(void) {
  // Value-initialising clears hover, press, the fields flag, both sample paths and the hint text
  // before the new-install card is chosen.
  dialog = dialog_state{};
  dialog.choice_new = true;
}

int32_t dialog_hit_test(int x, int y) {
  for (int32_t id : hit_order) {
    const int_rect& r = hit_rects[id];
    // Rectangles are half-open: a point on the right or bottom edge falls outside.
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return id;
  }
  return 0;
}

void paint_install_dialog(bitmap* target) {
  gfx* g = gfx_begin(target, gfx_paint);
  if (!g) return;
  draw_background(g);
  draw_label(g, "Cài đặt KALDRO", 28, 12, 420, 30, 20, style_bold, 0xFFF3E5BF, align_near, family_title);
  draw_label(g, "Chọn cách cài đặt game", 30, 40, 420, 18, 11, style_regular, 0xFFC9B98A, align_near, family_ui);
  draw_icon_button(g, hit_rects[dialog_hit_close], "✕", dialog.hovered == dialog_hit_close ? state_hover : state_normal,
                   true, "close");
  draw_card(g, 0);
  draw_card(g, 1);
  // The hint sits between the second card (bottom at 332) and the buttons (top at 406) and takes
  // the warning colour when hint_warning is set.
  draw_label(g, dialog.hint_text, 28, 344, 584, 28, 12, style_regular, dialog.hint_warning ? 0xFFF08A6A : 0xFFF3E5BF,
             align_near, family_ui);
  draw_action_button(g, hit_rects[dialog_hit_ok], "CÀI ĐẶT", 16, pressable_state(dialog_hit_ok), "dialog_ok");
  draw_link_button(g, hit_rects[dialog_hit_cancel], "HỦY", 14, pressable_state(dialog_hit_cancel), "dialog_cancel");
  gfx_end(g);
}

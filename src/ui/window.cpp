/*
 * Turns client points into hit ids, in order: the open menu, the buttons, then the news rows. A
 * press records its id, and the release runs the action only when it lands on that same id. Model
 * fields are copied under screen_lock, so the worker's values are only read through that lock.
 * Painting keeps two layers: a base redrawn only on full paints, and a frame restored from it only
 * where overlays were last frame or are now. previous_overlays carries those places from one
 * paint_window call to the next.
 */
#include "ui/window.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "app/launch.h"
#include "app/placement.h"
#include "app/settings.h"
#include "app/worker.h"
#include "kit/lock.h"
#include "kit/log.h"
#include "kit/mem.h"
#include "kit/workers.h"
#include "model/screen_model.h"
#include "ui/layout.h"
#include "ui/main_screen.h"
#include "ui/overlays.h"
#include "ui/particles.h"
#include "ui/preview.h"
#include "ui/skin.h"
#include "ui/window_platform.h"

// Opened by act for these hits; the home, register and news links come from the model instead.
const char topup_url[] = "https://kaldro.example/index.php?action=topup";
const char fanpage_url[] = "https://kaldro.example/fanpage";
const char group_url[] = "https://kaldro.example/hoi-quan";

namespace {

// Checked only while the menu is open; a point on the panel but off both items hits nothing, so it
// never reaches a button beneath.
const int_rect menu_panel = {642, 46, 872, 126};
const int_rect menu_recheck = {646, 52, 868, 86};
const int_rect menu_repair = {646, 86, 868, 120};
// News rows start at y 184 and are 36 pixels high: y 260 is row (260 - 184) / 36 = 2.
const int_rect news_area = {580, 134, 920, 480};
const int_rect progress_strip = {40, 500, 630, 514};

// Set by press and drag start and cleared by release and drag end; it selects the skin's press
// cursor.
bool button_held = false;
// Zero until the first animation step, which assumes 16 ms.
double last_frame_time = 0;
// Both layers are made together on the first paint_window and both freed if either fails, so that
// the next call tries again.
bitmap* base_layer = nullptr;
bitmap* frame_layer = nullptr;
// The rectangles the last frame's overlays were drawn into.
struct {
  int count;
  int_rect rects[overlay_area_max];
} previous_overlays;

bool inside(const int_rect& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

screen_state current_screen(void) {
  lock_enter(screen_lock());
  screen_state screen = model.screen;
  lock_leave(screen_lock());
  return screen;
}

int32_t current_news_count(void) {
  lock_enter(screen_lock());
  int32_t count = model.news_count;
  lock_leave(screen_lock());
  return count;
}

// A copy of a link of the model (taken under the lock), or null.
char* copy_link(char* const* slot) {
  lock_enter(screen_lock());
  // The copy outlives the lock; open_link frees it.
  char* link = *slot ? must_strdup(*slot) : nullptr;
  lock_leave(screen_lock());
  return link;
}

char* copy_news_url(int row) {
  lock_enter(screen_lock());
  // The row is checked against news_count under the same lock that guards the read.
  char* url = row < model.news_count && model.news[row].url ? must_strdup(model.news[row].url) : nullptr;
  lock_leave(screen_lock());
  return url;
}

void open_link(char* url) {
  open_url(url);
  free(url);
}

void close_menu(void) {
  if (!win.menu_open) return;
  win.menu_open = false;
  window_invalidate();
}

void update_cursor(int x, int y) { window_set_cursor(cursor_for(x, y, button_held)); }

// In preview the answer, null included, only goes to show_chosen_folder and the settings stay
// untouched; otherwise a cancel changes nothing.
void choose_install_folder(void) {
  char* folder = run_install_dialog();
  if (preview_mode) {
    show_chosen_folder(folder);
    return;
  }
  if (!folder) return;
  free(settings.install_dir);
  settings.install_dir = folder;
  save_settings();
  log_msg("install dir chosen: %s", folder);
  place_launcher(folder);
  window_invalidate();
  start_worker(0);
}

void press_action_button(screen_state screen) {
  // Read once; each screen ignores the press while the worker is busy.
  bool busy = worker_busy.load() != 0;
  switch (screen) {
    case screen_not_installed:
      if (!busy) choose_install_folder();
      break;
    case screen_ready:
      if (busy) break;
      if (preview_mode) {
        show_message(message_info, "Xem trước: bấm BẮT ĐẦU sẽ chạy Bin64\\Game.exe.");
      } else {
        launch_game();
      }
      break;
    case screen_game_running:
    case screen_error:
      if (!busy) start_worker(0);
      break;
    default:
      break;
  }
}

void ask_for_repair(void) {
  close_menu();
  // The menu is closed and painted away before the modal question, and busy is checked only after
  // that paint.
  window_update_now();
  if (worker_busy.load()) return;
  if (!ask_yes_no("Kiểm tra toàn bộ dữ liệu game và tải lại phần hỏng? Việc này có thể mất vài phút.",
                  "Sửa lỗi game")) {
    return;
  }
  // In preview the flag stays 0, so only the plain check runs.
  repair_requested.store(preview_mode ? 0 : 1);
  start_worker(0);
}

void act(int32_t id) {
  switch (id) {
    case hit_play:
      press_action_button(current_screen());
      break;
    case hit_gear:
      win.menu_open = !win.menu_open;
      window_invalidate();
      break;
    case hit_home:
      open_link(copy_link(&model.home_url));
      break;
    case hit_register:
      open_link(copy_link(&model.register_url));
      break;
    case hit_topup:
      open_url(topup_url);
      break;
    case hit_fanpage:
      open_url(fanpage_url);
      break;
    case hit_group:
      open_url(group_url);
      break;
    case hit_close:
      window_request_close();
      break;
    case hit_min:
      window_minimise();
      break;
    case hit_menu_recheck:
      close_menu();
      window_update_now();
      start_worker(0);
      break;
    case hit_menu_repair:
      ask_for_repair();
      break;
    default:
      // Ids from hit_news_first up to news_max rows on become the row's link.
      if (id >= hit_news_first && id < hit_news_first + (int32_t)news_max) open_link(copy_news_url(id - hit_news_first));
  }
}

// Preview: the download and install samples fill their bar over 12 seconds, again and again.
void advance_sample_progress(void) {
  lock_enter(screen_lock());
  if (model.total_bytes) {
    // With the 100 ms preview repaint timer, 120 steps take 12 s: a total of 1200 gives steps of
    // 10, and a step past the total wraps to 0.
    uint64_t step = model.total_bytes / 120;
    model.done_bytes = model.done_bytes + step > model.total_bytes ? 0 : model.done_bytes + step;
  }
  lock_leave(screen_lock());
}

void step_particles(void) {
  double now = now_seconds();
  double dt = last_frame_time == 0 ? 0.016 : now - last_frame_time;
  // Updated even while minimised, so after a restore dt covers only the last tick.
  last_frame_time = now;
  if (window_minimised()) return;
  move_particles(dt);
  window_present_frame();
}

// Joins rectangles that overlap into their common bounding box until none do: an overlay moves
// little between two frames, so its old and new places become one, each row copied and sent once.
// Outside the overlays the frame equals the base, so the corners a join adds cost nothing but
// their copy.
void merge_overlapping(frame_damage* d) {
  auto overlap = [](const int_rect& a, const int_rect& b) {
    // The comparisons are strict, so rectangles that only touch are not joined.
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
  };
  for (int i = 0; i < d->count; i++) {
    for (int j = i + 1; j < d->count; j++) {
      if (!overlap(d->rects[i], d->rects[j])) continue;
      int_rect& a = d->rects[i];
      const int_rect& b = d->rects[j];
      a = {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
      // Removes j by moving the last rectangle into its place.
      d->rects[j] = d->rects[--d->count];
      // After the loop's increment the scan resumes at i + 1.
      j = i;  // the grown rectangle may now overlap ones already passed
    }
  }
}

}  // namespace

int32_t hit_test(int x, int y) {
  if (win.menu_open) {
    if (inside(menu_recheck, x, y)) return hit_menu_recheck;
    // While the worker is busy, repair is neither hovered nor pressable.
    if (inside(menu_repair, x, y)) return worker_busy.load() ? hit_none : hit_menu_repair;
    if (inside(menu_panel, x, y)) return hit_none;
  }
  for (const button_def& b : buttons) {
    if (inside(b.rect, x, y)) return b.id;
  }
  if (inside(news_area, x, y) && y >= 184) {
    int row = (y - 184) / 36;
    int32_t count = current_news_count();
    // Only rows below both the model's count and news_max are hit.
    if (row < (count < news_max ? count : news_max)) return hit_news_first + row;
  }
  return hit_none;
}

bool window_drag_area(int x, int y) {
  if (win.menu_open || hit_test(x, y) != hit_none) return false;
  // The panel's bottom follows the number of news rows.
  int_rect panel = {580, 134, 920, news_panel_bottom(current_news_count())};
  return !inside(panel, x, y) && !inside(progress_strip, x, y);
}

cursor_kind cursor_for(int x, int y, bool held) {
  // With skin cursors the point does not matter, only the button state.
  if (skin.cursor_normal) return held ? cursor_skin_press : cursor_skin_normal;
  return hit_test(x, y) != hit_none ? cursor_hand : cursor_arrow;
}

void window_mouse_move(int x, int y, bool left_held) {
  int32_t id = hit_test(x, y);
  if (id != win.hovered_id) {
    win.hovered_id = id;
    window_invalidate();
  }
  button_held = left_held;
  update_cursor(x, y);
}

void window_mouse_leave(void) {
  if (win.hovered_id == hit_none) return;
  win.hovered_id = hit_none;
  window_invalidate();
}

void window_press(int x, int y) {
  int32_t id = hit_test(x, y);
  button_held = true;
  update_cursor(x, y);
  // A press outside the open menu, other than on the gear, only closes it; pressed_id stays none,
  // so the release does nothing.
  if (win.menu_open && id != hit_gear && !inside(menu_panel, x, y)) {
    close_menu();
    return;
  }
  // The sound plays for every id above hit_play, but for play only when the screen's action is
  // active.
  if (skin.click.len && (id > hit_play || (id == hit_play && action_active(current_screen())))) play_click();
  win.pressed_id = id;
  window_capture_mouse(true);
  window_invalidate();
}

void window_release(int x, int y) {
  window_capture_mouse(false);
  button_held = false;
  // Without skin cursors the hand stays until the next move puts the right one back.
  window_set_cursor(skin.cursor_normal ? cursor_skin_normal : cursor_hand);
  int32_t id = hit_test(x, y);
  int32_t pressed = win.pressed_id;
  win.pressed_id = hit_none;
  window_invalidate();
  // Dragging off the pressed target before release cancels its action.
  if (pressed != hit_none && pressed == id) act(id);
}

void window_drag_start(void) {
  button_held = true;
  window_set_cursor(skin.cursor_normal ? cursor_skin_press : cursor_arrow);
}

void window_drag_end(void) {
  button_held = false;
  window_set_cursor(skin.cursor_normal ? cursor_skin_normal : cursor_arrow);
}

void window_key_down(int key) {
  if (key == key_escape && win.menu_open) {
    close_menu();
    return;
  }
  if (!preview_mode) return;
  // Digits 1 to 8 choose sample screens 0 to 7, and digit 9 opens the install dialog.
  if (key >= key_digit_1 && key < key_digit_1 + 8) {
    set_sample_screen(key - key_digit_1);
  } else if (key == key_digit_1 + 8) {
    show_chosen_folder(run_install_dialog());
  } else if (key == key_f5) {
    reload_skin();
    window_invalidate();
  }
}

void window_deactivated(void) { close_menu(); }

int timer_interval_ms(int timer) {
  switch (timer) {
    case timer_repaint:
      return preview_mode ? 100 : 500;
    case timer_animation:
      return 33;
    case timer_poll:
      // Zero in preview, so no polling timer runs.
      return preview_mode ? 0 : 5000;
    default:
      return 0;
  }
}

void window_timer(int timer) {
  switch (timer) {
    case timer_repaint: {
      if (preview_mode) advance_sample_progress();
      lock_enter(screen_lock());
      // Only a download, or a preview sample with a total, needs the periodic repaint.
      bool repaint = model.screen == screen_downloading || (preview_mode && model.total_bytes != 0);
      lock_leave(screen_lock());
      if (repaint) window_invalidate();
      break;
    }
    case timer_animation:
      step_particles();
      break;
    case timer_poll:
      poll_tick();
      break;
  }
}

bitmap* paint_window(bool full, frame_damage* damage) {
  bool first = !base_layer;
  if (first) {
    base_layer = bitmap_create(window_width, window_height);
    frame_layer = window_frame_bitmap(window_width, window_height);
    if (!base_layer || !frame_layer) {
      bitmap_free(base_layer);
      bitmap_free(frame_layer);
      base_layer = frame_layer = nullptr;
      return nullptr;
    }
  }
  double t = now_seconds();
  int_rect now[overlay_area_max];
  int now_count = overlay_areas(now, t);
  // Holds 2 * overlay_area_max rectangles, so the current and previous overlays always fit before
  // merging.
  frame_damage changed = {};
  if (first || full) {
    draw_base(base_layer);
    changed.rects[changed.count++] = {0, 0, window_width, window_height};
  } else {
    // Only where overlays were drawn last time or are drawn now does the frame differ from the base.
    for (int i = 0; i < now_count; i++) changed.rects[changed.count++] = now[i];
    for (int i = 0; i < previous_overlays.count; i++) changed.rects[changed.count++] = previous_overlays.rects[i];
    merge_overlapping(&changed);
  }
  // The layers are locked for raw pixel access, and unlocked before the overlays are drawn through
  // them.
  const uint32_t* base = bitmap_lock(base_layer);
  uint32_t* frame = bitmap_lock(frame_layer);
  for (int i = 0; i < changed.count; i++) {
    const int_rect& r = changed.rects[i];
    size_t row_bytes = (size_t)(r.right - r.left) * 4;
    for (int y = r.top; y < r.bottom; y++) {
      // Rows are window_width pixels of 4 bytes: a rectangle from x 100 to 150 copies 200 bytes
      // per row, starting at y * window_width + 100.
      size_t at = (size_t)y * window_width + r.left;
      memcpy(frame + at, base + at, row_bytes);
    }
  }
  bitmap_unlock(frame_layer);
  bitmap_unlock(base_layer);
  draw_logo_shine(frame_layer, t);
  draw_border_lights(frame_layer, t);
  draw_particles(frame_layer);
  // Kept so that the next partial paint restores these places.
  previous_overlays.count = now_count;
  std::copy(now, now + now_count, previous_overlays.rects);
  if (damage) *damage = changed;
  return frame_layer;
}

/*
 * Fills the shared screen model from fixed samples so each launcher screen can be shown and
 * rendered without a server or a game folder. set_sample_screen writes a sample into the model
 * under the screen lock, stores the busy flag and then posts a model-changed message.
 * run_snapshots renders each of the eight samples to a PNG, then sets the model, menu and dialog
 * fields by hand for three more files. load_preview_data supplies the channel, the news list and
 * the install folder from constants.
 */
#include "ui/preview.h"

#include <cstdlib>

#include "app/launch.h"
#include "app/settings.h"
#include "json/json.h"
#include "kit/file.h"
#include "kit/lock.h"
#include "kit/log.h"
#include "kit/mem.h"
#include "kit/path.h"
#include "model/screen_model.h"
#include "release/channel.h"
#include "ui/dialog.h"
#include "ui/layout.h"
#include "ui/main_screen.h"
#include "ui/overlays.h"
#include "ui/particles.h"

namespace {

// One preview screen: the model state, the value stored in worker_busy, the status line, the total
// byte count (done bytes become two fifths of it), and the snapshot file name.
struct sample {
  screen_state screen;
  int32_t busy;
  const char* status;
  uint64_t total_bytes;
  const char* name;
};

const sample samples[sample_count] = {
    {screen_checking, 1, "Đang kiểm tra phiên bản…", 0, "1_dang_kiem_tra"},
    {screen_downloading, 1, "Đang tải bản cập nhật (512.0 MB)…", 536870912, "2_dang_tai"},
    {screen_installing, 1, "Đang cài đặt bản cập nhật…", 1258291200, "3_dang_cai"},
    {screen_ready, 0, "Sẵn sàng vào game. Bản 2026.10.21", 0, "4_san_sang"},
    {screen_maintenance, 0, "Máy chủ đang bảo trì, vui lòng quay lại sau.", 0, "5_bao_tri"},
    {screen_game_running, 0, "Game đang chạy. Hãy đóng game rồi bấm Thử lại để cập nhật.", 0, "6_game_dang_chay"},
    {screen_error, 0, "Tải dữ liệu thất bại, hãy kiểm tra kết nối mạng rồi bấm Thử lại.", 0, "7_loi"},
    {screen_not_installed, 0, "Chưa cài game. Bấm Cài đặt để chọn nơi tải game hoặc chỉ tới bản game có sẵn trên máy.",
     0, "8_chua_cai"},
};

const double sample_speed = 19293798.4;  // 18.4 MiB/s

// The publisher's sample site: every preview link points into it.
const char sample_site[] = "https://kaldro.example/";
// Parsed by load_preview_data, which passes sizeof minus one so that the terminating zero is not
// part of the parsed length.
const char sample_news[] =
    R"({"items": [
  {"title": "Thông tin máy chủ", "url": "https://kaldro.example/#popup=may-chu", "tags": ["Tin tức"]},
  {"title": "Bảng drop vật phẩm", "url": "https://kaldro.example/#popup=bang-drop", "tags": ["Tin tức"]},
  {"title": "Khuyến mãi 15% khi nạp thẻ", "url": "https://kaldro.example/#popup=khuyen-mai", "tags": ["Sự kiện"]},
  {"title": "Giftcode tân thủ", "url": "https://kaldro.example/#popup=giftcode", "tags": ["Hướng dẫn"]}
]})";

// Renders one file and logs it; true when written.
bool snapshot(const char* folder, const char* name, paint_fn paint, int width, int height) {
  // The path string is built here and freed after logging, whether the render succeeded or failed.
  char* path = must_printf("%s/%s.png", folder, name);
  bool ok = render_offscreen(paint, width, height, path);
  log_msg("snapshot %s: %s", path, ok ? "ok" : "FAILED");
  free(path);
  return ok;
}

// Sets up one install-dialog sample. The first sample path is always "D:\KALDRO". The hint is
// copied into the dialog's fixed buffer and is bounded by its size.
void show_dialog_sample(bool choice_new, const char* existing_path, const char* hint) {
  dialog_reset();
  dialog.choice_new = choice_new;
  dialog.sample_paths[0] = "D:\\KALDRO";
  dialog.sample_paths[1] = existing_path;
  copy_text(dialog.hint_text, sizeof dialog.hint_text, hint);
}

// Cuts UTF-8 text so that it holds at most limit UTF-16 code units, at a character boundary.
void cut_utf16_units(char* text, size_t limit) {
  // Counts UTF-16 units, not bytes. A 4-byte UTF-8 sequence counts as a surrogate pair, so it is 2
  // units. With limit 3, "aé" plus an emoji uses 1 + 1 units and the emoji would make 4, so the
  // text is cut just before it.
  size_t units = 0;
  for (char* p = text; *p;) {
    unsigned char c = (unsigned char)*p;
    size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    size_t needed = length == 4 ? 2 : 1;
    // Writing the terminator at the start of a character never leaves half a sequence behind.
    if (units + needed > limit) {
      *p = 0;
      return;
    }
    units += needed;
    while (length-- && *p) p++;
  }
}

}  // namespace

// Indexes outside 0..7 give null.
const char* sample_name(int index) { return index >= 0 && index < sample_count ? samples[index].name : nullptr; }

void set_sample_screen(int index) {
  if (index < 0 || index >= sample_count) return;
  const sample& s = samples[index];
  lock_enter(screen_lock());
  model.screen = s.screen;
  copy_text(model.status_text, sizeof model.status_text, s.status);
  model.total_bytes = s.total_bytes;
  // For the download sample, 536870912 * 2 / 5 gives 214748364. Samples with a total of 0 stay at
  // 0.
  model.done_bytes = s.total_bytes * 2 / 5;
  // Only the downloading sample shows a speed; every other sample gets 0.
  model.speed = s.screen == screen_downloading ? sample_speed : 0;
  lock_leave(screen_lock());
  // The busy flag is stored after the lock is released, and only then is the window told the model
  // changed.
  worker_busy.store(s.busy);
  post_to_window(msg_model_changed);
}

void load_preview_data(void) {
  channel_info channel = {};
  channel.patch = (char*)"2026.10.21 (xem trước)";
  channel.links.home = (char*)sample_site;
  char* register_url = must_printf("%sregister", sample_site);
  channel.links.register_ = register_url;
  set_channel_fields(&channel);
  free(register_url);
  // The news tree is freed right after its items array is handed to set_news.
  json_node* news = json_parse(sample_news, sizeof sample_news - 1);
  set_news(json_member(news, "items"));
  json_free(news);
  // The previous install folder string is freed before it is replaced.
  free(settings.install_dir);
  settings.install_dir = must_strdup("D:\\KALDRO");
}

void show_chosen_folder(char* folder) {
  if (!folder) return;
  char* text = must_printf("Xem trước: launcher sẽ dùng thư mục\n%s", folder);
  // Caps the message at 599 UTF-16 units, cutting only between characters.
  cut_utf16_units(text, 599);
  show_message(message_info, text);
  free(text);
  // This function owns the folder string: a non-null folder is always freed here.
  free(folder);
}

bool render_offscreen(paint_fn paint, int width, int height, const char* path) {
  bitmap* picture = bitmap_create(width, height);
  // When the bitmap cannot be made, nothing is painted and false is returned.
  if (!picture) return false;
  paint(picture);
  bool ok = bitmap_save_png(picture, path, true);
  // The bitmap is freed whether or not the PNG was written.
  bitmap_free(picture);
  return ok;
}

void paint_snapshot_frame(bitmap* target) {
  draw_base(target);
  draw_logo_shine(target, 0.8312499999999999);  // 0.475 of the 1.75 s cycle: the band over the logo
  draw_border_lights(target, 1.5);
  draw_particles(target);
}

int run_snapshots(const char* folder) {
  make_dirs(folder);
  // The fixed seed gives every snapshot the same embers. The particles are never moved here, so
  // all eleven frames share the same positions.
  seed_particles(0x9E3779B9);
  int failed = 0;
  for (int i = 0; i < sample_count; i++) {
    set_sample_screen(i);
    failed += !snapshot(folder, samples[i].name, paint_snapshot_frame, window_width, window_height);
  }

  // After the samples, the model is reset to the ready screen with no bytes or speed and the
  // worker marked idle, so the menu snapshot shows a quiet screen.
  lock_enter(screen_lock());
  model.screen = screen_ready;
  copy_text(model.status_text, sizeof model.status_text, "Sẵn sàng vào game. Bản 2026.10.21");
  model.speed = 0;
  model.done_bytes = model.total_bytes = 0;
  lock_leave(screen_lock());
  worker_busy.store(0);
  // The menu is opened and the recheck item hovered for this one file only, then both are
  // restored.
  win.menu_open = true;
  win.hovered_id = hit_menu_recheck;
  failed += !snapshot(folder, "11_menu_cai_dat", paint_snapshot_frame, window_width, window_height);
  win.menu_open = false;
  win.hovered_id = hit_none;

  // The new-install sample uses an empty existing path.
  show_dialog_sample(true, "", "Game sẽ được tải vào thư mục trên. Cần khoảng 25 GB, ổ còn trống 325.0 GB.");
  failed += !snapshot(folder, "9_hop_cai_dat_moi", paint_install_dialog, dialog_width, dialog_height);
  show_dialog_sample(false, "E:\\Games\\KALDRO",
                     "Đã thấy client (Bin64). Launcher sẽ kiểm tra và chỉ tải phần thiếu hoặc khác bản.");
  // Hover is set after show_dialog_sample, so only the second dialog file shows the OK button
  // hovered.
  dialog.hovered = dialog_hit_ok;
  failed += !snapshot(folder, "10_hop_cai_dat_co_san", paint_install_dialog, dialog_width, dialog_height);

  if (failed > 0) {
    log_msg("SNAPSHOT_FAIL (%d)", failed);
  } else {
    log_msg("SNAPSHOT_OK");
  }
  // The graphics library is stopped here, so nothing may draw after run_snapshots returns.
  surface_stop();
  // The count of failed files, from 0 to 11.
  return failed;
}

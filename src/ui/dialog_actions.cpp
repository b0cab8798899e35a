// The install dialog's decisions: the hint under the cards, the checks before a folder is
// accepted, and what a picked folder becomes.
#include "ui/dialog_actions.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "app/settings.h"
#include "kit/file.h"
#include "kit/mem.h"
#include "kit/path.h"
#include "model/screen_model.h"
#include "ui/dialog.h"
#include "ui/dialog_platform.h"
#include "ui/skin.h"
#include "ui/window_platform.h"

namespace {

const uint64_t needed_free = 27917287424ull;  // 26 GiB: the 25 GB the texts name, with room to spare

// Field, card and sample-path indexes all use 0 for the new install and 1 for the existing game.
int selected_card(void) { return dialog.choice_new ? 0 : 1; }

// A Bin64 subfolder is the only sign of an installed game that these checks look for.
bool has_game_folder(const std::string& folder) {
  char* bin = path_join(folder.c_str(), "Bin64");
  bool found = is_folder(bin);
  free(bin);
  return found;
}

// The nearest existing folder at or above the path, for its free space.
uint64_t free_space_for(const std::string& path) {
  char* folder = must_strdup(path.c_str());
  // Walks up through path_parent until it reaches a folder that exists, so a new-install path that
  // has not been created yet, such as D:\Games\KALDRO, is measured on D:\Games or a folder above
  // it; a path shorter than 4 characters is measured as it stands.
  while (!is_folder(folder) && strlen(folder) >= 4) {
    char* parent = path_parent(folder);
    free(folder);
    folder = parent;
  }
  uint64_t space = free_space(folder);
  free(folder);
  return space;
}

void set_hint(bool warning, const char* text) {
  dialog.hint_warning = warning;
  copy_text(dialog.hint_text, sizeof dialog.hint_text, text);
}

}  // namespace

void update_hint(void) {
  std::string text = dialog_field_text(selected_card());
  dialog.hint_warning = false;
  if (text.empty()) {
    // An empty field gets a prompt, not a warning.
    set_hint(false, dialog.choice_new ? "Chọn nơi tải game (cần khoảng 25 GB trống)."
                                      : "Chọn thư mục game có sẵn (chứa Bin64 và Data).");
  } else if (dialog.choice_new) {
    uint64_t space = free_space_for(text);
    // Free space is shown in GiB: 20 GiB free (21474836480 bytes) is below needed_free and prints
    // 20.0 as a warning.
    char* hint = space < needed_free
                     ? must_printf("Ổ này chỉ còn trống %.1f GB, cần khoảng 25 GB. Hãy chọn ổ khác.", space / 1073741824.0)
                     : must_printf("Game sẽ được tải vào thư mục trên. Cần khoảng 25 GB, ổ còn trống %.1f GB.",
                                   space / 1073741824.0);
    set_hint(space < needed_free, hint);
    free(hint);
  } else if (has_game_folder(text)) {
    set_hint(false, "Đã thấy client (Bin64). Launcher sẽ kiểm tra và chỉ tải phần thiếu hoặc khác bản.");
  } else {
    set_hint(true, "Thư mục này chưa có Bin64. Hãy chọn đúng thư mục gốc của game.");
  }
  // The selected card's field is enabled after every change of choice or text, and then the dialog
  // repaints.
  dialog_enable_field(selected_card());
  dialog_invalidate();
}

char* confirm_install(void) {
  std::string path = dialog_field_text(selected_card());
  // The path is tidied first so that the checks and the returned folder use the same text.
  tidy_install_path(path);
  if (!install_path_valid(path)) {
    dialog_warning("Đường dẫn không hợp lệ.");
    return nullptr;
  }
  if (dialog.choice_new) {
    // A non-empty folder that already holds Bin64 is accepted without asking.
    if (folder_has_entries(path.c_str()) && !has_game_folder(path) &&
        !dialog_ask("Thư mục không trống. Vẫn cài game vào đây?")) {
      return nullptr;
    }
    // In preview mode nothing is created on disk.
    if (!preview_mode && !make_dirs(path.c_str())) {
      dialog_warning("Không tạo được thư mục. Hãy chọn nơi khác.");
      return nullptr;
    }
  } else if (!has_game_folder(path)) {
    dialog_warning("Thư mục này chưa có client (không thấy Bin64). Hãy chọn thư mục gốc của game.");
    return nullptr;
  }
  // The caller owns the returned copy; a null result keeps the dialog open.
  return must_strdup(path.c_str());
}

char* picked_install_folder(const char* picked, bool new_install) {
  // Only a new install gets its own subfolder: D:\Games becomes D:\Games\KALDRO, while a folder
  // already named KALDRO (in any case) or one holding Bin64 is used as picked.
  if (!new_install || has_game_folder(picked)) return must_strdup(picked);
  const char* last = picked;
  for (const char* p = picked; *p; p++) {
    if (*p == '\\' || *p == '/') last = p + 1;
  }
  if (strcasecmp(last, "KALDRO") == 0) return must_strdup(picked);
  return path_join(picked, "KALDRO");
}

void browse_folder(bool new_install) {
  char* picked = pick_folder(new_install ? "Chọn nơi tải game KALDRO" : "Chọn thư mục game KALDRO có sẵn");
  // Cancelling the picker leaves the field unchanged.
  if (!picked) return;
  char* folder = picked_install_folder(picked, new_install);
  free(picked);
  dialog_set_field_text(new_install ? 0 : 1, folder);
  free(folder);
  update_hint();
}

cursor_kind dialog_cursor(int32_t id, bool held) {
  // When the skin has its own cursor, it is used over every region; otherwise ids from browse_new
  // up (browse, OK, cancel, close) get the hand.
  if (skin.cursor_normal) return held ? cursor_skin_press : cursor_skin_normal;
  return id >= dialog_hit_browse_new ? cursor_hand : cursor_arrow;
}

void dialog_press(int32_t id) {
  // A browse button whose card is not selected makes no click sound, but its press is still
  // recorded.
  bool disabled_browse = (id == dialog_hit_browse_new && !dialog.choice_new) ||
                         (id == dialog_hit_browse_existing && dialog.choice_new);
  if (id != 0 && !disabled_browse) play_click();
  dialog.pressed = id;
  dialog_invalidate();
}

bool dialog_release(int32_t id, char** result) {
  int32_t pressed = dialog.pressed;
  dialog.pressed = 0;
  dialog_invalidate();
  *result = nullptr;
  // A release counts only over the control that was pressed, so dragging off a button cancels it.
  if (pressed == 0 || pressed != id) return false;
  switch (id) {
    case dialog_hit_new_card:
    case dialog_hit_existing_card:
      dialog.choice_new = id == dialog_hit_new_card;
      dialog_focus_field(dialog.choice_new ? 0 : 1);
      update_hint();
      return false;
    case dialog_hit_browse_new:
    case dialog_hit_browse_existing:
      // The disabled browse button does nothing on release.
      if (dialog.choice_new == (id == dialog_hit_browse_new)) browse_folder(dialog.choice_new);
      return false;
    case dialog_hit_ok:
      *result = confirm_install();
      // The dialog closes on OK only when confirm_install returned a path.
      return *result != nullptr;
    // Cancel and close end the dialog with the result still null.
    default:  // cancel, close
      return true;
  }
}

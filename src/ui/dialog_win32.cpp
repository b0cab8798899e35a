// The install dialog on Windows: a skinned modal popup over the main window with two edit
// controls for the paths; its decisions are dialog_actions.cpp's, its picture dialog.cpp's.
#include <windows.h>
// After windows.h, which they need.
#include <shlobj.h>
#include <windowsx.h>

#include <cstdlib>

#include "app/settings.h"
#include "kit/mem.h"
#include "kit/utf.h"
#include "model/screen_model.h"
#include "ui/dialog.h"
#include "ui/dialog_actions.h"
#include "ui/dialog_platform.h"
#include "ui/dialog_win32.h"
#include "ui/skin.h"
#include "ui/surface_win32.h"
#include "ui/window_platform.h"
#include "ui/window_win32.h"

namespace {

// The window class registered once and used by each dialog.
const wchar_t dialog_class[] = L"KALDROInstallDlg";
// Control ids that WM_COMMAND checks to tell the fields' change notices apart.
const int edit_ids[2] = {201, 202};
// The same colours the GTK style sheet gives the entries.
const COLORREF edit_background = RGB(20, 12, 4);
const COLORREF edit_text = RGB(243, 229, 191);
const COLORREF edit_disabled_text = RGB(122, 106, 72);

// The state of the one open dialog, cleared before and after each run_install_dialog.
struct dialog_window_state {
  HWND window, owner;
  HWND edits[2];  // the new-install and existing-game paths
  // Both edits belong to the one system class, so the second call's saved value equals the
  // first's.
  WNDPROC edit_proc;  // the system's edit procedure under edit_paint_proc
  HFONT edit_font;
  HBRUSH edit_brush;
  bitmap* picture;
  // The modal loop's condition. Escape, WM_CLOSE, an accepted OK or Enter clear it.
  bool running;
  // Set while a TME_LEAVE request is pending; WM_MOUSELEAVE clears it, so the next move asks
  // again.
  bool mouse_tracked;
  char* result;
};

dialog_window_state dw;

// With swapped buttons the physical right button is the primary one. Bit 0x8000 means the button
// is down now.
bool primary_button_held(void) {
  int key = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
  return (GetAsyncKeyState(key) & 0x8000) != 0;
}

// When confirm_install gives null, the dialog keeps running after its warning or question.
void accept(void) {
  if (char* folder = confirm_install()) {
    dw.result = folder;
    dw.running = false;
  }
}

void press(int x, int y) {
  int32_t id = dialog_hit_test(x, y);
  window_set_cursor(dialog_cursor(id, true));
  // Capture makes the release arrive even over another window. Focus on the dialog pulls the caret
  // out of the edits.
  SetCapture(dw.window);
  SetFocus(dw.window);
  dialog_press(id);
}

void release(int x, int y) {
  ReleaseCapture();
  // This cursor holds until the next WM_SETCURSOR or WM_MOUSEMOVE picks one by hit id.
  window_set_cursor(skin.cursor_normal ? cursor_skin_normal : cursor_hand);
  char* folder;
  if (dialog_release(dialog_hit_test(x, y), &folder)) {
    dw.result = folder;
    dw.running = false;
  }
}

LRESULT CALLBACK dialog_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      // The whole picture is repainted and copied on every WM_PAINT.
      if (dw.picture) {
        paint_install_dialog(dw.picture);
        blit_bitmap(dc, dw.picture);
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      // Erasing is skipped because the paint covers the whole client area.
      return 1;
    case WM_SETCURSOR: {
      POINT p;
      GetCursorPos(&p);
      ScreenToClient(hwnd, &p);
      window_set_cursor(dialog_cursor(dialog_hit_test(p.x, p.y), primary_button_held()));
      // Returning TRUE stops DefWindowProc from putting back the class cursor.
      return TRUE;
    }
    case WM_NCHITTEST: {
      POINT p = {GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      ScreenToClient(hwnd, &p);
      // Outside every target the popup reports a caption, so Windows moves it by dragging. Targets
      // stay client, so mouse messages reach them.
      return dialog_hit_test(p.x, p.y) ? HTCLIENT : HTCAPTION;
    }
    case WM_COMMAND:
      if (HIWORD(wp) == EN_CHANGE && (LOWORD(wp) == edit_ids[0] || LOWORD(wp) == edit_ids[1])) update_hint();
      return 0;
    case WM_CTLCOLOREDIT:
    // Enabled edits ask with WM_CTLCOLOREDIT and disabled ones with WM_CTLCOLORSTATIC. The
    // returned brush fills the rest of the control.
    case WM_CTLCOLORSTATIC: {
      HDC dc = (HDC)wp;
      SetBkColor(dc, edit_background);
      SetTextColor(dc, IsWindowEnabled((HWND)lp) ? edit_text : edit_disabled_text);
      return (LRESULT)dw.edit_brush;
    }
    case WM_MOUSEMOVE: {
      // A leave notice must be requested again after each WM_MOUSELEAVE.
      if (!dw.mouse_tracked) {
        TRACKMOUSEEVENT track = {sizeof track, TME_LEAVE, hwnd, 0};
        dw.mouse_tracked = TrackMouseEvent(&track) != 0;
      }
      int32_t id = dialog_hit_test(GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
      if (id != dialog.hovered) {
        dialog.hovered = id;
        dialog_invalidate();
      }
      window_set_cursor(dialog_cursor(id, (wp & MK_LBUTTON) != 0));
      return 0;
    }
    case WM_MOUSELEAVE:
      dw.mouse_tracked = false;
      if (dialog.hovered) {
        dialog.hovered = 0;
        dialog_invalidate();
      }
      return 0;
    case WM_LBUTTONDOWN:
      press(GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
      return 0;
    case WM_LBUTTONUP:
      release(GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
      return 0;
    case WM_CLOSE:
      // Closing cancels: the result stays null, and run_install_dialog destroys the window after
      // the loop.
      dw.running = false;
      return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

bool register_dialog_class(HINSTANCE instance) {
  // Registers once per process; a failed registration is tried again on the next call.
  static bool registered = false;
  if (registered) return true;
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = dialog_proc;
  wc.hInstance = instance;
  wc.hCursor = class_cursor();
  wc.lpszClassName = dialog_class;
  registered = RegisterClassExW(&wc) != 0;
  return registered;
}

// A disabled edit draws its text in the system's grey whatever colour its parent gives, so the
// disabled field's text is drawn here, dim, where the edit would put it.
LRESULT CALLBACK edit_paint_proc(HWND edit, UINT msg, WPARAM wp, LPARAM lp) {
  // Every message except painting a disabled edit goes to the system edit procedure.
  if (msg != WM_PAINT || IsWindowEnabled(edit)) return CallWindowProcW(dw.edit_proc, edit, msg, wp, lp);
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(edit, &ps);
  RECT r;
  GetClientRect(edit, &r);
  FillRect(dc, &r, dw.edit_brush);
  // The low word is the left margin, so the dim text lines up where the edit puts enabled text.
  r.left += LOWORD(SendMessageW(edit, EM_GETMARGINS, 0, 0));
  int len = GetWindowTextLengthW(edit);
  wchar_t* text = (wchar_t*)must_alloc(((size_t)len + 1) * sizeof(wchar_t));
  GetWindowTextW(edit, text, len + 1);
  HGDIOBJ old_font = SelectObject(dc, dw.edit_font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, edit_disabled_text);
  DrawTextW(dc, text, -1, &r, DT_SINGLELINE | DT_NOPREFIX | DT_TOP | DT_LEFT);
  SelectObject(dc, old_font);
  free(text);
  EndPaint(edit, &ps);
  return 0;
}

// 426 × 20 at x 54, matching the drawn field box; the rows are at y 157 and 291.
HWND create_edit(HINSTANCE instance, int id, int y) {
  HWND edit = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, 54, y, 426, 20,
                              dw.window, (HMENU)(INT_PTR)id, instance, nullptr);
  SendMessageW(edit, WM_SETFONT, (WPARAM)dw.edit_font, FALSE);
  dw.edit_proc = (WNDPROC)SetWindowLongPtrW(edit, GWLP_WNDPROC, (LONG_PTR)edit_paint_proc);
  return edit;
}

// Until the dialog closes: Enter confirms and Escape cancels wherever the focus is; Tab moves
// between the fields. A quit message ends the loop and is posted again for the main loop.
void run_modal_loop(void) {
  MSG msg;
  while (dw.running) {
    // GetMessageW returns 0 for WM_QUIT and -1 on error; both end the loop.
    BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) PostQuitMessage((int)msg.wParam);
    if (got <= 0) break;
    // Enter and Escape are checked before IsDialogMessageW, which would handle them itself. Enter
    // on a rejected path leaves the loop running.
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_RETURN) {
      accept();
    } else if (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE) {
      dw.running = false;
    } else if (!IsDialogMessageW(dw.window, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
}

}  // namespace

char* run_install_dialog(void) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  // If the class cannot be registered, nothing is shown and null comes back.
  if (!register_dialog_class(instance)) return nullptr;
  dialog_reset();
  dialog.has_fields = true;
  dw = dialog_window_state{};
  dw.owner = main_window_handle();
  dw.running = true;
  dw.picture = bitmap_create(dialog_width, dialog_height);
  // The interface family, as the drawn texts: a face GDI would pick instead may lack the letters.
  dw.edit_font = family_gdi_font(skin.ui_family, 15);
  dw.edit_brush = CreateSolidBrush(edit_background);
  RECT owner = {};
  GetWindowRect(dw.owner, &owner);
  // For example, an owner spanning x 100 to 1100 with a dialog 600 wide gives x = 100 + (1000 −
  // 600) / 2 = 300.
  int x = owner.left + (owner.right - owner.left - dialog_width) / 2;
  int y = owner.top + (owner.bottom - owner.top - dialog_height) / 2;
  // Clipping the children keeps the picture from painting over the edit controls.
  dw.window = CreateWindowExW(WS_EX_TOOLWINDOW, dialog_class, L"Cài đặt KALDRO", WS_POPUP | WS_CLIPCHILDREN, x, y,
                              dialog_width, dialog_height, dw.owner, nullptr, instance, nullptr);
  // If creation fails, the font, brush and picture are still freed and the result is null.
  if (dw.window) {
    SetClassLongPtrW(dw.window, GCLP_HCURSOR, (LONG_PTR)class_cursor());  // the skin may have been reloaded
    // The system owns the region once it is set. The +1 sizes cover the last row and column, which
    // the region leaves out.
    SetWindowRgn(dw.window, CreateRoundRectRgn(0, 0, dialog_width + 1, dialog_height + 1, 12, 12), FALSE);
    dw.edits[0] = create_edit(instance, edit_ids[0], 157);
    dw.edits[1] = create_edit(instance, edit_ids[1], 291);
    char* folder = default_install_folder();
    dialog_set_field_text(0, folder);
    free(folder);
    if (!preview_mode && settings.install_dir) dialog_set_field_text(1, settings.install_dir);
    update_hint();
    // Disabling the owner makes the dialog modal. The owner is enabled again before the dialog is
    // destroyed, so activation can go back to it.
    if (dw.owner) EnableWindow(dw.owner, FALSE);
    ShowWindow(dw.window, SW_SHOW);
    dialog_focus_field(0);
    run_modal_loop();
    if (dw.owner) EnableWindow(dw.owner, TRUE);
    DestroyWindow(dw.window);
  }
  DeleteObject(dw.edit_font);
  DeleteObject(dw.edit_brush);
  bitmap_free(dw.picture);
  if (dw.owner) SetForegroundWindow(dw.owner);
  char* result = dw.result;
  // Clears the handles so no stale state remains after the run.
  dw = dialog_window_state{};
  return result;
}

std::string dialog_field_text(int card) {
  HWND edit = dw.edits[card];
  // An empty field, or a call with no edit, gives an empty string.
  int len = edit ? GetWindowTextLengthW(edit) : 0;
  if (len <= 0) return std::string();
  wchar_t* wide = (wchar_t*)must_alloc(((size_t)len + 1) * sizeof(wchar_t));
  GetWindowTextW(edit, wide, len + 1);
  char* utf8 = utf16_to_utf8((const char16_t*)wide);
  std::string text = utf8;
  free(utf8);
  free(wide);
  return text;
}

void dialog_set_field_text(int card, const char* text) {
  wchar_t* wide = (wchar_t*)utf8_to_utf16(text);
  SetWindowTextW(dw.edits[card], wide);
  free(wide);
}

void dialog_enable_field(int card) {
  EnableWindow(dw.edits[card], TRUE);
  EnableWindow(dw.edits[1 - card], FALSE);
}

void dialog_focus_field(int card) { SetFocus(dw.edits[card]); }

void dialog_invalidate(void) {
  if (dw.window) InvalidateRect(dw.window, nullptr, FALSE);
}

namespace {

// The box is owned by the dialog, and its text goes from UTF-8 to UTF-16.
int show_box(const char* text, UINT style) {
  wchar_t* wide = (wchar_t*)utf8_to_utf16(text);
  int answer = MessageBoxW(dw.window, wide, L"KALDRO", style);
  free(wide);
  return answer;
}

}  // namespace

void dialog_warning(const char* text) { show_box(text, MB_ICONWARNING); }

bool dialog_ask(const char* text) { return show_box(text, MB_ICONQUESTION | MB_YESNO) == IDYES; }

// Offers file-system folders only; a pick with no path within MAX_PATH, or a cancel, gives null.
char* pick_folder(const char* title) {
  wchar_t* wide_title = (wchar_t*)utf8_to_utf16(title);
  BROWSEINFOW info = {};
  info.hwndOwner = dw.window;
  info.lpszTitle = wide_title;
  info.ulFlags = BIF_NEWDIALOGSTYLE | BIF_RETURNONLYFSDIRS;
  LPITEMIDLIST picked = SHBrowseForFolderW(&info);
  free(wide_title);
  if (!picked) return nullptr;
  wchar_t path[MAX_PATH];
  bool ok = SHGetPathFromIDListW(picked, path) != 0;
  CoTaskMemFree(picked);
  return ok ? utf16_to_utf8((const char16_t*)path) : nullptr;
}

// For example, "D:/Games/" becomes "D:\Games", while "D:\" keeps its backslash as three characters
// stay.
void tidy_install_path(std::string& path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  while (path.size() > 3 && path.back() == '\\') path.pop_back();
}

// For example, "D:\x" passes, but "D:" is too short and "\\srv\share" has no colon.
bool install_path_valid(const std::string& path) { return path.size() >= 3 && path[1] == ':'; }

char roomiest_drive(const std::optional<uint64_t> (&free_bytes)[26]) {
  int best = -1;
  for (int i = 0; i < 26; i++) {
    // Strictly greater is needed, so a tie keeps the earlier letter.
    if (free_bytes[i] && (best < 0 || *free_bytes[i] > *free_bytes[best])) best = i;
  }
  return best < 0 ? 'C' : (char)('A' + best);
}

// Only fixed drives with readable free space compete. For example, C with 20 GB and D with 300 GB
// give "D:\KALDRO".
char* default_install_folder(void) {
  std::optional<uint64_t> free_bytes[26];
  DWORD drives = GetLogicalDrives();
  for (int i = 0; i < 26; i++) {
    // The drive's root, such as "A:\", as GetDriveTypeW and GetDiskFreeSpaceExW take it.
    wchar_t root[] = {(wchar_t)(L'A' + i), L':', L'\\', 0};
    ULARGE_INTEGER available;
    if ((drives & (1u << i)) && GetDriveTypeW(root) == DRIVE_FIXED &&
        GetDiskFreeSpaceExW(root, &available, nullptr, nullptr)) {
      free_bytes[i] = available.QuadPart;
    }
  }
  return must_printf("%c:\\KALDRO", roomiest_drive(free_bytes));
}

// The main window on Windows: a borderless rounded popup whose messages become the portable
// window calls of window.h, showing the frames that paint_window composes.
#include "ui/window_win32.h"

#include <windowsx.h>

#include <cstdlib>

#include "app/launch_win32.h"
#include "kit/utf.h"
#include "model/screen_model.h"
#include "ui/layout.h"
#include "ui/particles.h"
#include "ui/skin.h"
#include "ui/surface_win32.h"
#include "ui/window_platform.h"

namespace {

// The class name is registered here and then passed to CreateWindowExW; the two must match or
// creating the window fails.
const wchar_t window_class[] = L"KALDROLauncher";

// Set once by create_main_window and read by every window_* function below; window_invalidate is
// the only one of them that checks it for null first.
HWND main_window = nullptr;
bool mouse_tracked = false;  // a leave notification is requested for this stay of the mouse
bool dragging = false;       // the background is being dragged (the system moves the window)

// Handed to window_post so other code can post a bare message to the main window; wParam and
// lParam are always zero.
void post_message(uint32_t msg) { PostMessageW(main_window, msg, 0, 0); }

// The primary button as the user set it up (the right one when the buttons are swapped).
bool primary_button_held(void) {
  int key = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
  // The high bit of GetAsyncKeyState means the button is down at this moment, whatever this
  // thread's message queue still holds.
  return (GetAsyncKeyState(key) & 0x8000) != 0;
}

// WM_EXITSIZEMOVE and WM_CAPTURECHANGED can both arrive for one drag; the flag makes
// window_drag_end run once for each window_drag_start.
void end_drag(void) {
  if (!dragging) return;
  dragging = false;
  window_drag_end();
}

// Returns 0 for keys the portable layer does not know, and WM_KEYDOWN then ignores them; for
// example '3' and VK_NUMPAD3 both give key_digit_1 + 2.
int key_of(WPARAM vk) {
  if (vk == VK_ESCAPE) return key_escape;
  if (vk == VK_F5) return key_f5;
  if (vk >= '1' && vk <= '9') return key_digit_1 + (int)(vk - '1');
  if (vk >= VK_NUMPAD1 && vk <= VK_NUMPAD9) return key_digit_1 + (int)(vk - VK_NUMPAD1);
  return 0;
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    // The whole composed frame is copied, not just the invalid part; EndPaint then marks the
    // window valid.
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      blit_bitmap(dc, paint_window(true));
      EndPaint(hwnd, &ps);
      return 0;
    }
    // Reporting the background as erased keeps Windows from filling it before WM_PAINT covers the
    // client area.
    case WM_ERASEBKGND:
      return 1;
    // The hit point arrives in screen coordinates; answering HTCAPTION over drag areas makes the
    // system move the borderless window.
    case WM_NCHITTEST: {
      POINT p = {GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      ScreenToClient(hwnd, &p);
      return window_drag_area(p.x, p.y) ? HTCAPTION : HTCLIENT;
    }
    // Returning TRUE stops DefWindowProcW from resetting the cursor to the class cursor.
    case WM_SETCURSOR: {
      POINT p;
      GetCursorPos(&p);
      ScreenToClient(hwnd, &p);
      window_set_cursor(cursor_for(p.x, p.y, primary_button_held()));
      return TRUE;
    }
    // A leave notice must be requested again after each WM_MOUSELEAVE; if the request fails the
    // flag stays false, and the next move tries again.
    case WM_MOUSEMOVE:
      if (!mouse_tracked) {
        TRACKMOUSEEVENT track = {sizeof track, TME_LEAVE, hwnd, 0};
        mouse_tracked = TrackMouseEvent(&track) != 0;
      }
      window_mouse_move(GET_X_LPARAM(lp), GET_Y_LPARAM(lp), (wp & MK_LBUTTON) != 0);
      return 0;
    case WM_MOUSELEAVE:
      mouse_tracked = false;
      window_mouse_leave();
      return 0;
    case WM_LBUTTONDOWN:
      window_press(GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
      return 0;
    case WM_LBUTTONUP:
      window_release(GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
      return 0;
    // The break lets DefWindowProcW run the system move loop that actually drags the window.
    case WM_NCLBUTTONDOWN:
      if (wp == HTCAPTION) {
        dragging = true;
        window_drag_start();
      }
      break;
    case WM_EXITSIZEMOVE:
    case WM_CAPTURECHANGED:
      end_drag();
      break;
    case WM_KEYDOWN:
      if (int key = key_of(wp)) {
        window_key_down(key);
        // After F5 the class is given class_cursor() again, so it does not keep a cursor handle
        // that a skin reload destroyed.
        if (key == key_f5) SetClassLongPtrW(hwnd, GCLP_HCURSOR, (LONG_PTR)class_cursor());
      }
      return 0;
    case WM_ACTIVATE:
      // Only deactivation is reported; the break keeps the default activation handling.
      if (LOWORD(wp) == WA_INACTIVE) window_deactivated();
      break;
    case WM_TIMER:
      window_timer((int)wp);
      return 0;
    // Only invalidates, so several model changes before the next WM_PAINT are drawn in one paint.
    case msg_model_changed:
      InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case WM_CLOSE:
      // The cancel flag is set before the window is destroyed; DestroyWindow then brings
      // WM_DESTROY.
      cancel_requested.store(1);
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      // The handle is withdrawn before it becomes invalid; the quit message ends run_message_loop.
      message_owner = nullptr;
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

bool register_window_class(HINSTANCE instance) {
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = window_proc;
  wc.hInstance = instance;
  wc.hCursor = class_cursor();
  // Icon resource 1 is loaded at the system's large size, and the stock application icon is used
  // when it is missing.
  wc.hIcon = (HICON)LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                               GetSystemMetrics(SM_CYICON), 0);
  if (!wc.hIcon) wc.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  wc.hIconSm = (HICON)LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                 GetSystemMetrics(SM_CYSMICON), 0);
  wc.lpszClassName = window_class;
  return RegisterClassExW(&wc) != 0;
}

}  // namespace

HWND main_window_handle(void) { return main_window; }

// Skin handles are used as they are; the system cursors are shared and need no freeing, and any
// unlisted kind gets the arrow.
HCURSOR cursor_handle(cursor_kind kind) {
  switch (kind) {
    case cursor_skin_normal:
      return (HCURSOR)skin.cursor_normal;
    case cursor_skin_press:
      return (HCURSOR)skin.cursor_press;
    case cursor_hand:
      return LoadCursorW(nullptr, IDC_HAND);
    default:
      return LoadCursorW(nullptr, IDC_ARROW);
  }
}

HCURSOR class_cursor(void) {
  return skin.cursor_normal ? (HCURSOR)skin.cursor_normal : LoadCursorW(nullptr, IDC_ARROW);
}

// The bitmap is selected into one memory DC for all rectangles and deselected before DeleteDC; a
// rectangle {10,20,110,60} copies 100×40 pixels to (10,20).
void blit_rects(HDC target, bitmap* b, const int_rect* rects, int count) {
  if (!b) return;
  HDC memory = CreateCompatibleDC(target);
  HGDIOBJ old = SelectObject(memory, bitmap_hbitmap(b));
  for (int i = 0; i < count; i++) {
    const int_rect& r = rects[i];
    BitBlt(target, r.left, r.top, r.right - r.left, r.bottom - r.top, memory, r.left, r.top, SRCCOPY);
  }
  SelectObject(memory, old);
  DeleteDC(memory);
}

void blit_bitmap(HDC target, bitmap* b) {
  if (!b) return;
  int_rect whole = {0, 0, bitmap_width(b), bitmap_height(b)};
  blit_rects(target, b, &whole, 1);
}

// A DIB section already is what the screen copies from.
bitmap* window_frame_bitmap(int width, int height) { return bitmap_create(width, height); }

bool create_main_window(void) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  if (!register_window_class(instance)) return false;
  // Centred on the primary screen; for example a 1920-pixel screen and an 800-pixel window give x
  // = 560.
  int x = (GetSystemMetrics(SM_CXSCREEN) - window_width) / 2;
  int y = (GetSystemMetrics(SM_CYSCREEN) - window_height) / 2;
  main_window = CreateWindowExW(0, window_class, L"KALDRO", WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX, x, y,
                                window_width, window_height, nullptr, nullptr, instance, nullptr);
  if (!main_window) return false;
  // window_post and message_owner are only published once the window exists.
  window_post.store(post_message);
  message_owner = main_window;
  // The region's right and bottom are exclusive: one more than the size keeps the last pixels.
  SetWindowRgn(main_window, CreateRoundRectRgn(0, 0, window_width + 1, window_height + 1, 10, 10), FALSE);
  seed_particles(GetTickCount());
  ShowWindow(main_window, SW_SHOW);
  // A timer whose interval is 0 is not started; its id comes back to window_timer as WM_TIMER's
  // wParam.
  for (int timer : {timer_repaint, timer_poll, timer_animation}) {
    if (int ms = timer_interval_ms(timer)) SetTimer(main_window, (UINT_PTR)timer, (UINT)ms, nullptr);
  }
  return true;
}

void run_message_loop(void) {
  MSG msg;
  // GetMessageW returns 0 on WM_QUIT and -1 on error; both end the loop.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// Null would invalidate every window of the desktop.
void window_invalidate(void) {
  if (main_window) InvalidateRect(main_window, nullptr, FALSE);
}

// If any part is invalid, UpdateWindow sends WM_PAINT at once instead of through the queue.
void window_update_now(void) { UpdateWindow(main_window); }

// Draws outside WM_PAINT and copies only the damaged rectangles that paint_window(false) reports;
// the invalid region is left as it was.
void window_present_frame(void) {
  frame_damage damage;
  bitmap* frame = paint_window(false, &damage);
  HDC dc = GetDC(main_window);
  blit_rects(dc, frame, damage.rects, damage.count);
  ReleaseDC(main_window, dc);
}

bool window_minimised(void) { return IsIconic(main_window) != 0; }

void window_minimise(void) { ShowWindow(main_window, SW_MINIMIZE); }

void window_request_close(void) { PostMessageW(main_window, WM_CLOSE, 0, 0); }

void window_set_cursor(cursor_kind kind) { SetCursor(cursor_handle(kind)); }

void window_capture_mouse(bool on) {
  if (on) {
    SetCapture(main_window);
  } else {
    ReleaseCapture();
  }
}

bool ask_yes_no(const char* text, const char* caption) {
  // Both texts become UTF-16 for MessageBoxW and are released with free.
  wchar_t* wide_text = (wchar_t*)utf8_to_utf16(text);
  wchar_t* wide_caption = (wchar_t*)utf8_to_utf16(caption);
  int answer = MessageBoxW(main_window, wide_text, wide_caption, MB_ICONQUESTION | MB_YESNO);
  free(wide_text);
  free(wide_caption);
  // Any answer other than IDYES, including a failed box, counts as no.
  return answer == IDYES;
}

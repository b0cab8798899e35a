// Driving the real launcher window as a person does, on an X display (Xvfb in the test script):
// the launcher runs as a child, xdotool moves the mouse, clicks and types, and screenshots of the
// root window give the pixels. The native program always; the Windows program through
// scripts/wine-run.sh when KALDRO_WIN_LAUNCHER names it (its Wine prefix made beforehand).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

struct driven_program {
  std::string name;  // "native" or "wine" (test names)
  bool wine = false;
  std::string binary;  // the program file to copy into a test's launcher folder; empty: none
  int slowness = 1;    // factor on every wait
};

// Test listings name the program, not its bytes.
void PrintTo(const driven_program& p, std::ostream* out);

// The programs to drive: the native launcher of this build, and the Windows one that
// KALDRO_WIN_LAUNCHER names (binary empty when it is not set).
std::vector<driven_program> driven_programs();
// Why windows cannot be driven here (no DISPLAY, no xdotool or import); empty when they can.
std::string why_not_drivable();

struct screen_rect {
  long id = 0;  // X window id
  int x = 0, y = 0, width = 0, height = 0;
};

struct launcher_window {
  driven_program program;
  std::string folder;  // the launcher copy's folder
  // Where its settings and log live unless launcher.json lies beside it: under the test's home
  // natively, in the Wine prefix's local application data (emptied at each start) under Wine.
  std::string data_folder;
  std::string exe;     // the launcher copy
  pid_t pid = 0;
  int exit_status = -1;
  screen_rect main;    // the 960 x 600 window (position as found at the start)

  launcher_window() = default;
  launcher_window(const launcher_window&) = delete;
  launcher_window& operator=(const launcher_window&) = delete;
  ~launcher_window();

  // Names the folders for the program (before start, to write its settings).
  void prepare(const driven_program& p, const std::string& launcher_folder);
  // Copies the program into the folder and starts it with the arguments and extra "NAME=value"
  // environment entries (test hooks on); false (with the reason in *why) unless its main window
  // shows up.
  bool start(const std::vector<std::string>& args, const std::vector<std::string>& env, std::string* why);
  // Ends the program if it still runs and lets the next test drive the display.
  void stop();
  // Waits for the process to end; its exit code, or -1 when it did not end in time.
  int wait_exit(int timeout_s);
  bool running();

  // Seconds of waiting, scaled for the program.
  int seconds(int s) const { return s * program.slowness; }

  // Input in main-window coordinates (the window's current place is looked up first).
  void move(int x, int y);
  void click(int x, int y);
  void press(int x, int y);    // left button down at the point
  void release(int x, int y);  // moved there, left button up
  // Left button down at a window point, moved in steps by (dx, dy) on the screen, released.
  void drag(int x, int y, int dx, int dy);
  void key(const std::string& keys);   // xdotool key names: "Escape", "F5", "2", "ctrl+a"
  void type(const std::string& text);  // ASCII text
  void move_outside();                 // the pointer onto the bare screen, off every window

  // The main window's place now.
  screen_rect where();
  // The launcher's other top-level windows: every visible named window but the main one
  // (message boxes, the install dialog, the folder picker).
  std::vector<screen_rect> other_windows();
  // The first other window of that size (the install dialog is 640 x 474), waited for up to the
  // timeout; id 0 when none came.
  screen_rect wait_window(std::function<bool(const screen_rect&)> match, int timeout_s);
  bool wait_gone(long id, int timeout_s);
  // The pointer over the window, then the keys (focus follows the pointer without a window manager).
  void key_in(const screen_rect& w, const std::string& keys);

  // The launcher log (beside it or in the data folder; '\' as '/', lines ended by '\n'), and a wait for a line that contains text.
  std::string log() const;
  bool wait_log(const std::string& text, int timeout_s);
};

// A screenshot of a rectangle of the screen, 8-bit RGB.
struct screenshot {
  int x = 0, y = 0, width = 0, height = 0;
  std::vector<uint8_t> rgb;
  // 0xRRGGBB of a pixel (screen coordinates relative to the shot's origin); 0 outside.
  uint32_t at(int px, int py) const;
  // Pixels in the rectangle within distance (per channel) of the colour.
  int count_near(int left, int top, int right, int bottom, uint32_t colour, int distance) const;
};
screenshot grab(int x, int y, int width, int height);
// The main window's client area as it is on screen.
screenshot grab_window(launcher_window& w);

// Polls the condition every 50 ms until it holds or the timeout passes.
bool wait_until(const std::function<bool()>& condition, int timeout_ms);

// The source tree, from the build folder's CMake cache (scripts/wine-run.sh lives there).
std::string source_folder();
// A Wine prefix folder as scripts/wine-run.sh names it for a Windows program: in the program's
// build folder (the nearest folder above it with a CMake cache), else beside it.
std::string wine_build_prefix(const std::string& binary, const std::string& name);

// A path of this machine as the program names it: unchanged natively, "Z:" in front under Wine.
std::string program_path(const driven_program& p, const std::string& path);

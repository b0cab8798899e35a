/*
 * Drives the launcher window under X through two command-line tools: each input or window query is
 * its own xdotool run whose printed output is parsed, and each screenshot is an ImageMagick import
 * of the root window read back as raw bytes. A launcher_window is prepared first (folders named),
 * then started, which takes a per-display file lock, refuses to go on while any visible named
 * window is on the display, spawns the program with a built environment and waits for a 960 x 600
 * window. stop kills the process, waits for its windows to vanish and releases the lock. Input
 * methods re-read the main window's place on every call and add the window-relative point to it.
 */
#include "ui/window_driver.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/program.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
// The test process's own environment, copied entry by entry into the child's in start.
extern char** environ;

namespace {

const char xdotool[] = "/usr/bin/xdotool";
const char import_tool[] = "/usr/bin/import";  // ImageMagick's (a stand-in may sit in /usr/local/bin)

// Every call starts a separate xdotool process; callers only see what it printed.
std::string xdo(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {xdotool};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, {}, 20).output;
}

// Parses lines such as "X=100" from the --shell output; true when four of the X, Y, WIDTH and
// HEIGHT lines were read, so a window that vanished between search and query yields false and is
// left out by callers. The id is set either way.
bool read_geometry(long id, screen_rect* r) {
  std::istringstream in(xdo({"getwindowgeometry", "--shell", std::to_string(id)}));
  std::string line;
  int found = 0;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string name = line.substr(0, eq);
    int value = atoi(line.c_str() + eq + 1);
    if (name == "X") r->x = value, found++;
    if (name == "Y") r->y = value, found++;
    if (name == "WIDTH") r->width = value, found++;
    if (name == "HEIGHT") r->height = value, found++;
  }
  r->id = id;
  return found == 4;
}

// The visible named windows of the display (one launcher drives it at a time).
std::vector<screen_rect> launcher_windows() {
  // The pattern "." matches any non-empty class, so every visible window with a class is listed,
  // whichever program owns it.
  std::istringstream in(xdo({"search", "--onlyvisible", "--class", "."}));
  std::vector<screen_rect> out;
  long id;
  while (in >> id) {
    screen_rect r;
    if (read_geometry(id, &r)) out.push_back(r);
  }
  return out;
}

// The Windows program's Wine prefix: WINEPREFIX, else the one scripts/wine-run.sh makes.
std::string wine_prefix(const driven_program& p) {
  // An empty WINEPREFIX counts as unset.
  const char* set = getenv("WINEPREFIX");
  if (set && *set) return set;
  return wine_build_prefix(p.binary, "wineprefix");
}

// The main window is known only by its size; any other visible window of that size would be taken
// for it.
bool is_main(const screen_rect& r) { return r.width == 960 && r.height == 600; }

// One driven window per display at a time: the mouse and the keyboard focus are shared.
int display_lock = -1;

// The display name goes into the lock file's name with '/' as '_' (":99" gives
// "kaldro-window-tests:99.lock"), so separate displays lock separately; flock blocks until the
// holder closes its descriptor. A failed open leaves display_lock at -1, which makes stop a no-op.
void lock_display() {
  std::string display = getenv("DISPLAY") ? getenv("DISPLAY") : "";
  std::replace(display.begin(), display.end(), '/', '_');
  std::string path = fs::temp_directory_path().generic_string() + "/kaldro-window-tests" + display + ".lock";
  display_lock = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (display_lock >= 0) flock(display_lock, LOCK_EX);
}

// Closing the descriptor releases the flock.
void unlock_display() {
  if (display_lock < 0) return;
  close(display_lock);
  display_lock = -1;
}

// Wine: message boxes go away at once only when Wine does not hand its windows to a window
// manager; set once per test run in the prefix.
void prepare_wine(const std::string& wine_run) {
  // The static flag runs the registry change once per test process, whether or not it succeeded.
  static bool done = false;
  if (done) return;
  done = true;
  run_program({"/bin/bash", wine_run, "reg", "add", "HKCU\\Software\\Wine\\X11 Driver", "/v", "Managed", "/t",
               "REG_SZ", "/d", "N", "/f"},
              {}, 120);
}

}  // namespace

void PrintTo(const driven_program& p, std::ostream* out) { *out << p.name; }

// The build folder is the parent of the test binary's folder; empty when the cache or its
// CMAKE_HOME_DIRECTORY line is missing.
std::string source_folder() {
  std::string build = fs::path(test_binary_folder()).parent_path().generic_string();
  std::ifstream cache(build + "/CMakeCache.txt");
  std::string line;
  const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
  while (std::getline(cache, line)) {
    if (line.rfind(key, 0) == 0) return line.substr(key.size());
  }
  return "";
}

// Walks up from the binary's folder, stopping before the root; for /b/out/bin/x.exe with
// /b/out/CMakeCache.txt the result is /b/out/wineprefix.
std::string wine_build_prefix(const std::string& binary, const std::string& name) {
  fs::path dir = fs::absolute(binary).parent_path();
  for (fs::path at = dir; at != at.root_path(); at = at.parent_path()) {
    if (fs::exists(at / "CMakeCache.txt")) return (at / name).generic_string();
  }
  return (dir / name).generic_string();
}

std::vector<driven_program> driven_programs() {
  std::vector<driven_program> out = {{"native", false, built_program("KALDRO_LAUNCHER_BIN", launcher_build_name), 1}};
  // Always listed, so that ctest knows the cases when it lists them at build time; skipped at run
  // time without a program.
  const char* win = getenv("KALDRO_WIN_LAUNCHER");
  // Slowness 4 makes seconds(15) a 60-second wait under Wine.
  out.push_back({"wine", true, win ? win : "", 4});
  return out;
}

std::string why_not_drivable() {
  const char* display = getenv("DISPLAY");
  if (!display || !*display) return "no DISPLAY: the window tests need an X server (scripts/test.sh starts Xvfb)";
  if (access(xdotool, X_OK) != 0) return "xdotool is not installed";
  if (access(import_tool, X_OK) != 0) return "ImageMagick's import is not installed";
  return "";
}

// The condition is tested before the deadline is, so a zero timeout still tries once and a
// condition that turns true during the last sleep still counts.
bool wait_until(const std::function<bool()>& condition, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::string program_path(const driven_program& p, const std::string& path) {
  // "/home/t/a" becomes "Z:/home/t/a"; relative and empty paths pass unchanged.
  return p.wine && !path.empty() && path[0] == '/' ? "Z:" + path : path;
}

launcher_window::~launcher_window() { stop(); }

void launcher_window::stop() {
  // Only the window that holds the display lock acts, so a window only prepared, or already
  // stopped, leaves the display alone; a start that failed after taking the lock is still cleaned
  // up here, also from the destructor.
  if (display_lock < 0) return;
  if (pid > 0 && running()) {
    kill(pid, SIGKILL);
    // Reaping after SIGKILL leaves no zombie; exit_status is not updated by a kill.
    waitpid(pid, nullptr, 0);
  }
  pid = 0;
  main = {};
  // Its windows go with its X connection.
  wait_until([] { return launcher_windows().empty(); }, 5000 * program.slowness);
  unlock_display();
}

void launcher_window::prepare(const driven_program& p, const std::string& launcher_folder) {
  program = p;
  folder = launcher_folder;
  exe = folder + (p.wine ? "/KALDRO_Test.exe" : std::string("/") + launcher_copy_name);
  if (!p.wine) {
    data_folder = folder + "/home/.local/share/KALDRO";
  } else {
    const passwd* user = getpwuid(getuid());
    // The Wine user folder follows the login name of this process, "root" when it cannot be looked
    // up.
    data_folder = wine_prefix(p) + "/drive_c/users/" + (user ? user->pw_name : "root") + "/AppData/Local/KALDRO";
    std::error_code ec;
    fs::remove_all(data_folder, ec);  // the prefix is shared by every test
  }
  fs::create_directories(folder);
}

bool launcher_window::start(const std::vector<std::string>& args, const std::vector<std::string>& env,
                            std::string* why) {
  const driven_program& p = program;
  std::error_code ec;
  // Overwriting lets a second start in the same folder replace the copy.
  fs::copy_file(p.binary, exe, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    *why = "cannot copy " + p.binary + ": " + ec.message();
    return false;
  }
  std::vector<std::string> argv;
  if (p.wine) {
    std::string wine_run = source_folder() + "/scripts/wine-run.sh";
    prepare_wine(wine_run);
    // Under Wine the script is what gets spawned and the copied program its first argument.
    argv = {"/bin/bash", wine_run};
  }
  argv.push_back(exe);
  argv.insert(argv.end(), args.begin(), args.end());

  // The test's environment, a home of its own (ALSA quiet, caches and desktop entries inside the
  // folder) for the native program, the test hooks and the extra entries.
  std::vector<std::string> add = {"KALDRO_TEST_HOOKS=1", "KALDRO_TEST_OPEN_URL_LOG=1",
                                  "KALDRO_TEST_SIGNATURE_WAIT_MS=20", "KALDRO_TEST_HTTP_WAIT_SCALE=0.01"};
  if (p.wine) {
    add.push_back("WINEPREFIX=" + wine_prefix(p));
  } else {
    // Under AddressSanitizer the toolkit's own allocations at exit are not the launcher's leaks.
    const char* asan = getenv("ASAN_OPTIONS");
    // Existing options are kept: "halt_on_error=1" becomes "halt_on_error=1:detect_leaks=0".
    add.push_back(std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : "") + "detect_leaks=0");
    std::string home = folder + "/home";
    fs::create_directories(home);
    // ALSA's default device becomes a null sink for the program's sound.
    write_text_file(home + "/.asoundrc", "pcm.!default { type null }\n");
    add.insert(add.end(), {"HOME=" + home, "XDG_DATA_HOME=" + home + "/.local/share",
                           "XDG_CACHE_HOME=" + home + "/.cache", "XDG_CONFIG_HOME=" + home + "/.config"});
  }
  add.insert(add.end(), env.begin(), env.end());
  std::vector<std::string> envs;
  // A parent entry is dropped when an added entry starts with the same "NAME=", so added entries
  // win; they are appended last.
  for (char** e = environ; *e; e++) {
    std::string entry = *e, name = entry.substr(0, entry.find('=') + 1);
    bool replaced = std::any_of(add.begin(), add.end(), [&](const std::string& a) { return a.rfind(name, 0) == 0; });
    if (!replaced) envs.push_back(entry);
  }
  envs.insert(envs.end(), add.begin(), add.end());
  // The pointers reach into argv and envs, which are not touched again before the spawn.
  std::vector<char*> argp, envp;
  for (std::string& a : argv) argp.push_back(a.data());
  for (std::string& e : envs) envp.push_back(e.data());
  argp.push_back(nullptr);
  envp.push_back(nullptr);

  // The lock comes before the window check, so a test in another process on the same display waits
  // here until that one stops.
  lock_display();
  // A window left by an earlier test would be taken for this one.
  for (const screen_rect& r : launcher_windows()) {
    *why = "a launcher window is already on the display (id " + std::to_string(r.id) + ")";
    return false;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  std::string output = folder + "/output.txt";
  // Standard output goes to output.txt and standard error is duplicated onto it; the child runs in
  // the launcher folder.
  posix_spawn_file_actions_addopen(&fa, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  posix_spawn_file_actions_addchdir_np(&fa, folder.c_str());
  // argv[0] is used as a path, not searched in PATH.
  int rc = posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    pid = 0;
    *why = "cannot start " + argv[0];
    return false;
  }
  // Any 960 x 600 window found becomes main; the wait ends early when the process has ended, so
  // shown without a main window means the launcher quit.
  bool shown = wait_until(
      [&] {
        for (const screen_rect& r : launcher_windows()) {
          if (is_main(r)) main = r;
        }
        return main.id != 0 || !running();
      },
      seconds(15) * 1000);
  if (main.id == 0) {
    *why = std::string(shown ? "the launcher ended" : "no window came") + "; output:\n" + read_text_file(output);
    return false;
  }
  return true;
}

// Reaps the child when it has ended, records its exit code (-1 after a signal or a waitpid error)
// and clears pid so stop will not kill again.
bool launcher_window::running() {
  if (pid <= 0) return false;
  int status;
  pid_t r = waitpid(pid, &status, WNOHANG);
  if (r == 0) return true;
  exit_status = r == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  pid = 0;
  return false;
}

int launcher_window::wait_exit(int timeout_s) {
  // -1 comes both from a timeout and from an end by signal.
  if (!wait_until([&] { return !running(); }, timeout_s * 1000)) return -1;
  return exit_status;
}

screen_rect launcher_window::where() {
  screen_rect r;
  // When the geometry cannot be read, the last known place is returned.
  if (read_geometry(main.id, &r)) main = r;
  return main;
}

void launcher_window::move(int x, int y) {
  screen_rect r = where();
  xdo({"mousemove", std::to_string(r.x + x), std::to_string(r.y + y)});
}

void launcher_window::click(int x, int y) {
  screen_rect r = where();
  xdo({"mousemove", std::to_string(r.x + x), std::to_string(r.y + y), "click", "1"});
}

void launcher_window::press(int x, int y) {
  screen_rect r = where();
  xdo({"mousemove", std::to_string(r.x + x), std::to_string(r.y + y), "mousedown", "1"});
}

void launcher_window::release(int x, int y) {
  screen_rect r = where();
  xdo({"mousemove", std::to_string(r.x + x), std::to_string(r.y + y), "mouseup", "1"});
}

void launcher_window::drag(int x, int y, int dx, int dy) {
  screen_rect r = where();
  int sx = r.x + x, sy = r.y + y;
  std::vector<std::string> args = {"mousemove", std::to_string(sx), std::to_string(sy), "mousedown", "1"};
  // Five moves 50 ms apart with integer division: dx 100 moves by 20, 40, 60, 80, 100.
  for (int step = 1; step <= 5; step++) {
    args.insert(args.end(), {"sleep", "0.05", "mousemove", std::to_string(sx + dx * step / 5),
                             std::to_string(sy + dy * step / 5)});
  }
  args.insert(args.end(), {"sleep", "0.05", "mouseup", "1"});
  xdo(args);
}

void launcher_window::key(const std::string& keys) { xdo({"key", keys}); }

// 20 ms between characters.
void launcher_window::type(const std::string& text) { xdo({"type", "--delay", "20", text}); }

void launcher_window::move_outside() { xdo({"mousemove", "2", "2"}); }

std::vector<screen_rect> launcher_window::other_windows() {
  std::vector<screen_rect> out;
  for (const screen_rect& r : launcher_windows()) {
    if (r.id != main.id) out.push_back(r);
  }
  return out;
}

// found keeps id 0 when nothing matched before the timeout.
screen_rect launcher_window::wait_window(std::function<bool(const screen_rect&)> match, int timeout_s) {
  screen_rect found;
  wait_until(
      [&] {
        for (const screen_rect& r : other_windows()) {
          if (match(r)) {
            found = r;
            return true;
          }
        }
        return false;
      },
      timeout_s * 1000);
  return found;
}

bool launcher_window::wait_gone(long id, int timeout_s) {
  // Also true for an id that was never on the display.
  return wait_until(
      [&] {
        for (const screen_rect& r : other_windows()) {
          if (r.id == id) return false;
        }
        return true;
      },
      timeout_s * 1000);
}

void launcher_window::key_in(const screen_rect& w, const std::string& keys) {
  // The pointer goes to the window's centre; the pause, scaled by slowness, gives focus time to
  // follow before the keys.
  xdo({"mousemove", std::to_string(w.x + w.width / 2), std::to_string(w.y + w.height / 2)});
  std::this_thread::sleep_for(std::chrono::milliseconds(100 * program.slowness));
  xdo({"key", keys});
}

std::string launcher_window::log() const {
  std::string text;
  // Every log that exists is appended in this order.
  for (const std::string& file : {folder + "/launcher.log", folder + "/launcher-preview.log", data_folder + "/launcher.log"}) {
    if (fs::exists(file)) text += read_text_file(file);
  }
  std::replace(text.begin(), text.end(), '\\', '/');
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

bool launcher_window::wait_log(const std::string& text, int timeout_s) {
  return wait_until([&] { return log().find(text) != std::string::npos; }, timeout_s * 1000);
}

uint32_t screenshot::at(int px, int py) const {
  // Outside the shot or with too few bytes (a failed import) the answer is 0, the same as black.
  if (px < 0 || py < 0 || px >= width || py >= height || rgb.size() < (size_t)width * height * 3) return 0;
  const uint8_t* p = &rgb[((size_t)py * width + px) * 3];
  return (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
}

int screenshot::count_near(int left, int top, int right, int bottom, uint32_t colour, int distance) const {
  int n = 0;
  // right and bottom are exclusive; each of the three channels must be within distance.
  for (int py = top; py < bottom; py++) {
    for (int px = left; px < right; px++) {
      uint32_t c = at(px, py);
      bool near = true;
      for (int shift = 0; shift <= 16; shift += 8) {
        near &= abs((int)((c >> shift) & 255) - (int)((colour >> shift) & 255)) <= distance;
      }
      n += near;
    }
  }
  return n;
}

screenshot grab(int x, int y, int width, int height) {
  screenshot s;
  s.x = x;
  s.y = y;
  s.width = width;
  s.height = height;
  temp_dir tmp;
  std::string file = tmp / "shot.rgb";
  std::string crop = std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) + "+" +
                     std::to_string(y);
  // +repage drops the crop's canvas offset and the rgb: prefix writes raw 8-bit triples without a
  // header, which at() indexes row by row.
  run_program({import_tool, "-window", "root", "-crop", crop, "+repage", "-depth", "8", "rgb:" + file}, {}, 30);
  std::string bytes = read_text_file(file);
  s.rgb.assign(bytes.begin(), bytes.end());
  return s;
}

screenshot grab_window(launcher_window& w) {
  screen_rect r = w.where();
  // The window's reported origin with the fixed 960 x 600 size.
  return grab(r.x, r.y, 960, 600);
}

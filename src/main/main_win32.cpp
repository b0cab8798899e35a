// The launcher program's entry on Windows: a windowed program (-mwindows) with a UTF-16 entry
// (-municode); the command line is read from the process itself.
#include <windows.h>

#include "main/launcher_main.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR command_line, int show) {
  return launcher_main(0, nullptr);
}

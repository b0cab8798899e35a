// launcher.json on any bytes: the settings the launcher reads at start-up.
#include <string>

#include "app/settings.h"
#include "fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzz_folder() + "/launcher.json";
  fuzz_write(path, data, size);
  settings_path = (char*)path.c_str();
  load_settings();
  settings_path = nullptr;
  return 0;
}

// kaldro-publish: the publisher's tool. Everything but the entry point lives in kaldro_publish_lib.
#include "publish/commands.h"

#ifdef _WIN32
#include <cstdlib>
#include <vector>

#include "kit/utf.h"

// Arguments arrive as UTF-16 and are handed on as UTF-8, the form paths take inside the system.
int wmain(int argc, wchar_t** wargv) {
  std::vector<char*> argv;
  for (int i = 0; i < argc; i++)   // the conversion refuses empty text: "" stays ""
    argv.push_back(wargv[i][0] ? utf16_to_utf8(reinterpret_cast<const char16_t*>(wargv[i])) : static_cast<char*>(calloc(1, 1)));
  argv.push_back(nullptr);
  return publish_run(argc, argv.data());
}
#else
int main(int argc, char** argv) {
  return publish_run(argc, argv);
}
#endif

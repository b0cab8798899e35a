// The commit journal on any bytes: the recovery that the next engine run makes from it, over an
// empty release in a scratch install folder (its paths are checked before any file is touched).
#include <cstdlib>
#include <string>

#include "engine/engine.h"
#include "fuzz_file.h"
#include "kit/mem.h"
#include "release/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string root = fuzz_folder() + "/game";
  fuzz_write(root + "/.zrq/commit.journal", data, size);
  manifest m = {};
  m.release = must_strdup("r1");
  install_plan plan;
  engine_plan(root.c_str(), &m, nullptr, nullptr, &plan);
  plan_free(&plan);
  free(m.release);
  return 0;
}

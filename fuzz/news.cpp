// The news document as the update worker takes it: parsed, its items put into the screen model.
#include "json/json.h"
#include "model/screen_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  json_node* root = json_parse((const char*)data, size);
  if (root) set_news(json_member(root, "items"));
  json_free(root);
  return 0;
}

// The JSON reader on any bytes: parse, walk what the launcher asks of a tree, free.
#include "json/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  json_node* root = json_parse((const char*)data, size);
  if (root) {
    json_get_string(root, "a", nullptr);
    json_get_number(root, "n", 0);
    json_get_bool(root, "b", false);
    json_member(json_member(root, "current"), "client");
  }
  json_free(root);
  return 0;
}

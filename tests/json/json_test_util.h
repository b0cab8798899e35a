// Parsing helpers shared by the JSON tests.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "json/json.h"

struct json_tree_release {
  void operator()(json_node* node) const { json_free(node); }
};
using json_tree = std::unique_ptr<json_node, json_tree_release>;

// Parses a copy of the text held in a heap block of exactly its length, so that AddressSanitizer
// reports any read past the end.
inline json_tree parse(std::string_view text) {
  std::vector<char> exact(text.begin(), text.end());
  return json_tree(json_parse(exact.data(), exact.size()));
}

// JSON reader (text -> node tree) and the quoting of strings for JSON writers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kit/buf.h"

enum json_type : int32_t {
  json_null = 0,
  json_bool = 1,
  json_number = 2,
  json_string = 3,
  json_array = 4,
  json_object = 5,
};

struct json_node {
  json_type type;
  char* key;          // member key inside an object, else null
  char* str;          // json_string value
  double num;         // json_number value
  uint8_t boolean;    // json_bool value
  json_node* child;   // first element or member
  json_node* next;    // next sibling in document order
  uint64_t count;     // elements or members
};

// Parses one value that must make up the whole text; null on any error.
json_node* json_parse(const char* text, size_t len);
void json_free(json_node* node);

// First member with that key of an object node; null otherwise.
json_node* json_member(const json_node* node, const char* key);
// The first member with the key if it has the asked type, else the default.
const char* json_get_string(const json_node* node, const char* key, const char* def);
double json_get_number(const json_node* node, const char* key, double def);
bool json_get_bool(const json_node* node, const char* key, bool def);

// Appends s as a quoted JSON string; null is written as "".
void json_put_string(byte_buf* b, const char* s);

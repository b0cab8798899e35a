#include "json/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "kit/mem.h"

namespace {

// Containers nest at most this deep. The documents we read are a few levels deep; the bound
// keeps hostile input (a long run of '[') from exhausting the stack of the parsing thread.
constexpr int max_depth = 512;

struct json_reader {
  const char* at;
  const char* end;      // the terminating zero of the working copy
  byte_buf scratch;     // collects the bytes of the string being read
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void skip_space(json_reader* r) {
  while (is_space(*r->at)) r->at++;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits at s as a number, or -1. Stops at the terminating zero.
int read_hex4(const char* s) {
  int value = 0;
  for (int i = 0; i < 4; i++) {
    int digit = hex_value(s[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

void put_utf8(byte_buf* b, uint32_t cp) {
  uint8_t out[4];
  int n;
  if (cp < 0x80) {
    out[0] = static_cast<uint8_t>(cp);
    n = 1;
  } else if (cp < 0x800) {
    out[0] = static_cast<uint8_t>(0xC0 | (cp >> 6));
    out[1] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    out[0] = static_cast<uint8_t>(0xE0 | (cp >> 12));
    out[1] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    out[0] = static_cast<uint8_t>(0xF0 | (cp >> 18));
    out[1] = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    n = 4;
  }
  buf_append(b, out, n);
}

// Reads a \u escape; r->at is behind the 'u'. A high surrogate directly followed by an escaped
// low surrogate becomes one code point; any other surrogate is written on its own.
bool read_unicode_escape(json_reader* r) {
  int unit = read_hex4(r->at);
  if (unit < 0) return false;
  r->at += 4;
  if (unit >= 0xD800 && unit <= 0xDBFF && r->at[0] == '\\' && r->at[1] == 'u') {
    int low = read_hex4(r->at + 2);
    if (low >= 0xDC00 && low <= 0xDFFF) {
      r->at += 6;
      put_utf8(&r->scratch, 0x10000 + (unit - 0xD800) * 0x400 + (low - 0xDC00));
      return true;
    }
  }
  put_utf8(&r->scratch, static_cast<uint32_t>(unit));
  return true;
}

// Reads the string that starts at the opening quote at r->at; a new zero-terminated copy, or
// null when the text ends first.
char* read_string(json_reader* r) {
  r->at++;
  r->scratch.len = 0;
  for (;;) {
    size_t run = strcspn(r->at, "\"\\");
    buf_append(&r->scratch, r->at, run);
    r->at += run;
    if (*r->at == 0) return nullptr;
    if (*r->at++ == '"') break;
    char e = *r->at++;
    switch (e) {
      case 0: return nullptr;
      case '"': case '\\': case '/': buf_push(&r->scratch, static_cast<uint8_t>(e)); break;
      case 'b': buf_push(&r->scratch, 8); break;
      case 'f': buf_push(&r->scratch, 12); break;
      case 'n': buf_push(&r->scratch, 10); break;
      case 'r': buf_push(&r->scratch, 13); break;
      case 't': buf_push(&r->scratch, 9); break;
      case 'u':
        if (!read_unicode_escape(r)) return nullptr;
        break;
      default:  // unknown escapes are kept as written
        buf_push(&r->scratch, '\\');
        buf_push(&r->scratch, static_cast<uint8_t>(e));
    }
  }
  size_t n = static_cast<size_t>(r->scratch.len);
  char* s = static_cast<char*>(must_alloc(n + 1));
  if (n) memcpy(s, r->scratch.data, n);
  s[n] = 0;
  return s;
}

// Whether a number that from_chars found out of range is too large rather than too small:
// the position of its leading significant digit, moved by the exponent, says which.
bool is_overflow(const char* digits, const char* end, bool hex) {
  const char* p = digits;
  int64_t order = 0;   // position of the leading nonzero digit, in digits from the point
  bool point = false, significant = false;
  for (; p < end; p++) {
    if (*p == '.' && !point) {
      point = true;
      continue;
    }
    int d = hex_value(*p);
    if (d < 0 || (!hex && d > 9)) break;
    if (significant) {
      if (!point) order++;   // one more integer digit
    } else {
      if (point) order--;    // a fraction digit up to and with the first significant one
      significant = d != 0;
    }
  }
  int64_t exponent = 0;
  if (p < end && (*p | 0x20) == (hex ? 'p' : 'e')) {
    p++;
    bool negative = *p == '-';
    if (*p == '+' || *p == '-') p++;
    for (; p < end && *p >= '0' && *p <= '9'; p++) {
      exponent = std::min<int64_t>(exponent * 10 + (*p - '0'), 1000000);
    }
    if (negative) exponent = -exponent;
  }
  return order * (hex ? 4 : 1) + exponent > 0;
}

// Reads a number as strtod reads it in the "C" locale: leading white space, one sign, a decimal
// or 0x-hexadecimal mantissa with an optional exponent, or inf, infinity, nan, nan(chars), each
// in either case; a value out of range becomes an infinity or zero. std::from_chars never looks
// at the process locale, so a ',' decimal point set by anyone else cannot change what is read.
// Returns the bytes used, 0 when no number starts at s.
size_t read_number(const char* s, const char* end, double* out) {
  const char* p = s;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) p++;
  bool negative = *p == '-';
  if (*p == '+' || *p == '-') p++;
  if (*p == '+' || *p == '-') return 0;  // from_chars would take a second sign
  bool hex = p[0] == '0' && (p[1] | 0x20) == 'x' &&
             (hex_value(p[2]) >= 0 || (p[2] == '.' && hex_value(p[3]) >= 0));
  const char* digits = hex ? p + 2 : p;
  double value = 0;
  auto format = hex ? std::chars_format::hex : std::chars_format::general;
  auto [stop, ec] = std::from_chars(digits, end, value, format);
  if (ec == std::errc::invalid_argument) return 0;
  if (ec == std::errc::result_out_of_range) value = is_overflow(digits, stop, hex) ? HUGE_VAL : 0.0;
  *out = negative ? -value : value;
  return static_cast<size_t>(stop - s);
}

json_node* new_node(json_type type) {
  json_node* node = static_cast<json_node*>(must_zalloc(sizeof(json_node)));
  node->type = type;
  return node;
}

json_node* read_value(json_reader* r, int depth);

// Reads the entries of a container whose opening character has been consumed, up to and with
// its closing character.
bool read_entries(json_reader* r, json_node* node, int depth) {
  char close = node->type == json_array ? ']' : '}';
  skip_space(r);
  if (*r->at == close) {
    r->at++;
    return true;
  }
  json_node** tail = &node->child;
  for (;;) {
    skip_space(r);
    char* key = nullptr;
    if (node->type == json_object) {
      if (*r->at != '"' || !(key = read_string(r))) return false;
      skip_space(r);
      if (*r->at != ':') {
        free(key);
        return false;
      }
      r->at++;
    }
    json_node* item = read_value(r, depth + 1);
    if (!item) {
      free(key);
      return false;
    }
    item->key = key;
    *tail = item;
    tail = &item->next;
    node->count++;
    skip_space(r);
    char c = *r->at++;
    if (c == close) return true;
    if (c != ',') return false;
  }
}

// Reads the literal word at r->at if it is there.
bool read_word(json_reader* r, const char* word) {
  size_t n = strlen(word);
  if (strncmp(r->at, word, n) != 0) return false;
  r->at += n;
  return true;
}

json_node* read_value(json_reader* r, int depth) {
  skip_space(r);
  char c = *r->at;
  if (c == '"') {
    char* s = read_string(r);
    if (!s) return nullptr;
    json_node* node = new_node(json_string);
    node->str = s;
    return node;
  }
  if (c == '[' || c == '{') {
    if (depth >= max_depth) return nullptr;
    r->at++;
    json_node* node = new_node(c == '[' ? json_array : json_object);
    if (read_entries(r, node, depth)) return node;
    json_free(node);
    return nullptr;
  }
  if (c == 't' || c == 'f') {
    if (!read_word(r, c == 't' ? "true" : "false")) return nullptr;
    json_node* node = new_node(json_bool);
    node->boolean = c == 't';
    return node;
  }
  if (c == 'n') {
    if (!read_word(r, "null")) return nullptr;
    return new_node(json_null);
  }
  double num;
  size_t used = read_number(r->at, r->end, &num);
  if (used == 0) return nullptr;
  r->at += used;
  json_node* node = new_node(json_number);
  node->num = num;
  return node;
}

}  // namespace

json_node* json_parse(const char* text, size_t len) {
  if (len == SIZE_MAX) return nullptr;  // no room for the terminator
  char* copy = static_cast<char*>(must_alloc(len + 1));
  if (len) memcpy(copy, text, len);
  copy[len] = 0;
  const char* start = copy;
  if (len > 2 && memcmp(copy, "\xEF\xBB\xBF", 3) == 0) start += 3;

  json_reader r{start, start + strlen(start), {}};
  json_node* root = read_value(&r, 0);
  if (root) {
    skip_space(&r);
    if (*r.at != 0) {
      json_free(root);
      root = nullptr;
    }
  }
  buf_free(&r.scratch);
  free(copy);
  return root;
}

void json_free(json_node* node) {
  if (!node) return;
  json_node* item = node->child;
  while (item) {
    json_node* next = item->next;
    json_free(item);
    item = next;
  }
  free(node->key);
  free(node->str);
  free(node);
}

json_node* json_member(const json_node* node, const char* key) {
  if (!node || node->type != json_object) return nullptr;
  for (json_node* m = node->child; m; m = m->next) {
    if (strcmp(m->key, key) == 0) return m;
  }
  return nullptr;
}

const char* json_get_string(const json_node* node, const char* key, const char* def) {
  const json_node* m = json_member(node, key);
  return m && m->type == json_string ? m->str : def;
}

double json_get_number(const json_node* node, const char* key, double def) {
  const json_node* m = json_member(node, key);
  return m && m->type == json_number ? m->num : def;
}

bool json_get_bool(const json_node* node, const char* key, bool def) {
  const json_node* m = json_member(node, key);
  return m && m->type == json_bool ? m->boolean != 0 : def;
}

void json_put_string(byte_buf* b, const char* s) {
  buf_push(b, '"');
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s ? s : ""); *p; p++) {
    const char* short_escape = nullptr;
    switch (*p) {
      case '\t': short_escape = "\\t"; break;
      case '\n': short_escape = "\\n"; break;
      case '\r': short_escape = "\\r"; break;
      case '"': short_escape = "\\\""; break;
      case '\\': short_escape = "\\\\"; break;
    }
    if (short_escape) {
      buf_append(b, short_escape, 2);
    } else if (*p < 0x20) {
      static const char digits[] = "0123456789abcdef";
      const char escape[6] = {'\\', 'u', '0', '0', digits[*p >> 4], digits[*p & 15]};
      buf_append(b, escape, 6);
    } else {
      buf_push(b, *p);
    }
  }
  buf_push(b, '"');
}

#include "publish/glob.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

enum token_kind { tok_byte, tok_one, tok_star, tok_globstar, tok_globstar_dir, tok_class };

struct token {
  token_kind kind;
  unsigned char byte;        // tok_byte
  bool negate;               // tok_class
  std::vector<unsigned char> set;   // tok_class: pairs of (low, high)
};

// Parses a class starting after '['; returns the index after ']' or 0 when unterminated.
size_t parse_class(const char* p, size_t i, token* t) {
  t->kind = tok_class;
  t->negate = p[i] == '!' || p[i] == '^';
  if (t->negate) i++;
  bool first = true;
  while (p[i] && (p[i] != ']' || first)) {
    unsigned char lo = (unsigned char)p[i], hi = lo;
    if (p[i + 1] == '-' && p[i + 2] && p[i + 2] != ']') {
      hi = (unsigned char)p[i + 2];
      i += 3;
    } else {
      i++;
    }
    t->set.push_back(lo);
    t->set.push_back(hi);
    first = false;
  }
  return p[i] == ']' ? i + 1 : 0;
}

std::vector<token> tokenize(const char* pattern) {
  // "Logs/" means the folder Logs: a trailing separator is dropped.
  std::string trimmed(pattern);
  while (!trimmed.empty() && (trimmed.back() == '/' || trimmed.back() == '\\')) trimmed.pop_back();
  const char* p = trimmed.c_str();
  std::vector<token> out;
  for (size_t i = 0; p[i];) {
    token t{};
    char c = p[i] == '\\' ? '/' : p[i];
    if (c == '*' && p[i + 1] == '*') {
      i += 2;
      while (p[i] == '*') i++;
      if (p[i] == '/' || p[i] == '\\') {
        t.kind = tok_globstar_dir;
        i++;
      } else {
        t.kind = tok_globstar;
      }
    } else if (c == '*') {
      t.kind = tok_star;
      i++;
    } else if (c == '?') {
      t.kind = tok_one;
      i++;
    } else if (c == '[') {
      size_t end = parse_class(p, i + 1, &t);
      if (end) {
        i = end;
      } else {
        t = token{};
        t.kind = tok_byte;
        t.byte = '[';
        i++;
      }
    } else {
      t.kind = tok_byte;
      t.byte = (unsigned char)c;
      i++;
    }
    out.push_back(std::move(t));
  }
  return out;
}

bool class_has(const token& t, unsigned char c) {
  bool in = false;
  for (size_t k = 0; k + 1 < t.set.size(); k += 2)
    if (c >= t.set[k] && c <= t.set[k + 1]) in = true;
  return in != t.negate;
}

// Length of the UTF-8 sequence starting at s[j] (at least 1, never past n).
size_t utf8_len(const unsigned char* s, size_t j, size_t n) {
  size_t k = j + 1;
  while (k < n && (s[k] & 0xC0) == 0x80) k++;
  return k - j;
}

// dp over (token, position), from the end: linear in pattern × text, no backtracking blow-up.
bool match_tokens(const std::vector<token>& toks, const unsigned char* s, size_t n) {
  size_t m = toks.size();
  std::vector<char> next(n + 1, 0), cur(n + 1, 0);
  next[n] = 1;   // empty pattern matches only the end
  for (size_t ti = m; ti-- > 0;) {
    const token& t = toks[ti];
    bool slash_ahead = false;   // some '/' at k >= j with the rest matching from k + 1
    for (size_t j = n + 1; j-- > 0;) {
      bool ok = false;
      switch (t.kind) {
        case tok_byte:
          ok = j < n && s[j] == t.byte && next[j + 1];
          break;
        case tok_one:
          if (j < n && s[j] != '/' && (s[j] & 0xC0) != 0x80) ok = next[j + utf8_len(s, j, n)];
          break;
        case tok_class:
          ok = j < n && s[j] != '/' && class_has(t, s[j]) && next[j + 1];
          break;
        case tok_star:   // empty, or one non-'/' byte and still in the star
          ok = next[j] || (j < n && s[j] != '/' && cur[j + 1]);
          break;
        case tok_globstar:
          ok = next[j] || (j < n && cur[j + 1]);
          break;
        case tok_globstar_dir:   // empty, or any text ending in '/'
          if (j < n && s[j] == '/' && next[j + 1]) slash_ahead = true;
          ok = next[j] || slash_ahead;
          break;
      }
      cur[j] = ok;
    }
    next.swap(cur);
  }
  return next[0];
}

}  // namespace

bool glob_match_exact(const char* pattern, const char* text) {
  std::vector<token> toks = tokenize(pattern);
  return match_tokens(toks, reinterpret_cast<const unsigned char*>(text), strlen(text));
}

bool glob_match(const char* pattern, const char* path) {
  std::vector<token> toks = tokenize(pattern);
  const unsigned char* s = reinterpret_cast<const unsigned char*>(path);
  size_t n = strlen(path);
  if (match_tokens(toks, s, n)) return true;
  for (size_t k = 0; k < n; k++)
    if (s[k] == '/' && match_tokens(toks, s, k)) return true;
  return false;
}

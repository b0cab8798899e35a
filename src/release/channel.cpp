// The channel document: JSON into channel_info, with a default for every key that is missing or
// has another type.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "json/json.h"
#include "kit/mem.h"
#include "release/channel.h"

namespace {

// The member if it is an object; null for a missing member, another type or a null parent.
const json_node* object_member(const json_node* obj, const char* key) {
  // Nested sections ("current", "next", "links", "launcher") may be absent or not objects;
  // returning null here lets copy_string and get_number fall back to their defaults instead of
  // failing the parse.
  const json_node* n = obj ? json_member(obj, key) : nullptr;
  return n && n->type == json_object ? n : nullptr;
}

// Returns an owned copy that channel_free later releases with free(). With a null object it copies
// def, and a null def yields null, so optional keys stay null while keys with a default are never
// null.
char* copy_string(const json_node* obj, const char* key, const char* def) {
  const char* s = obj ? json_get_string(obj, key, def) : def;
  return s ? must_strdup(s) : nullptr;
}

// Numbers are truncated toward zero. A value outside the target's range (or NaN) would make the
// conversion undefined: it is clamped to the nearest end of the range (NaN reads as 0).
int32_t number_to_i32(double v) {
  // Example: 3e9 clamps to INT32_MAX, -2.7 truncates to -2, and NaN reads as 0.
  if (std::isnan(v)) return 0;
  if (v <= (double)INT32_MIN) return INT32_MIN;
  if (v >= (double)INT32_MAX) return INT32_MAX;
  return (int32_t)v;
}

uint64_t number_to_u64(double v) {
  // Negative values, -0 and NaN all read as 0. The upper bound is written as the literal 2^64
  // because UINT64_MAX rounds to that same double. Any value at or above it clamps, and 1.5 reads
  // as 1.
  if (std::isnan(v) || v <= 0) return 0;
  if (v >= 18446744073709551616.0) return UINT64_MAX;
  return (uint64_t)v;
}

// A missing "current" or "launcher" object makes its number read as 0.
double get_number(const json_node* obj, const char* key) { return obj ? json_get_number(obj, key, 0) : 0; }

// Copies the string elements of an array member; other elements are skipped.
void copy_string_array(const json_node* root, const char* key, string_list* out) {
  // Only elements of string type are pushed. A missing key, or a key of another type, leaves the
  // list as the memset zeroed it.
  const json_node* a = json_member(root, key);
  if (!a || a->type != json_array) return;
  for (const json_node* e = a->child; e; e = e->next)
    if (e->type == json_string) string_list_push(out, e->str);
}

// "maintenance" is accepted either as a bare bool or as an object with "on" and "message". Any
// other form leaves it off with a null message.
void read_maintenance(const json_node* root, channel_info* c) {
  const json_node* m = json_member(root, "maintenance");
  if (m && m->type == json_bool) {
    c->maintenance.on = m->boolean != 0;
  } else if (m && m->type == json_object) {
    c->maintenance.on = json_get_bool(m, "on", false);
    c->maintenance.message = copy_string(m, "message", nullptr);
  }
}

}  // namespace

int channel_parse(const uint8_t* bytes, size_t len, channel_info* c) {
  // Zeroing first makes every pointer null. The early return then owns nothing, and channel_free
  // can release a partly filled record.
  memset(c, 0, sizeof *c);
  json_node* root = json_parse((const char*)bytes, len);
  if (!root || root->type != json_object) {
    json_free(root);
    return 2;
  }
  c->product = copy_string(root, "product", nullptr);
  c->project = copy_string(root, "project", nullptr);
  c->channel = copy_string(root, "channel", nullptr);
  // The "" defaults keep patch and marker non-null, as the header promises.
  c->patch = copy_string(root, "patch", "");
  const json_node* current = object_member(root, "current");
  c->current.client = copy_string(current, "client", nullptr);
  c->current.server = copy_string(current, "server", nullptr);
  c->current.marker = copy_string(current, "marker", "");
  c->current.build = number_to_i32(get_number(current, "build"));
  c->next.client = copy_string(object_member(root, "next"), "client", nullptr);
  read_maintenance(root, c);
  // Without a "min_launcher" key, the default "0.0.0" is stored.
  c->min_launcher = copy_string(root, "min_launcher", "0.0.0");
  copy_string_array(root, "manifests", &c->manifests);
  copy_string_array(root, "bundles", &c->bundles);
  c->status = copy_string(root, "status", nullptr);
  c->news = copy_string(root, "news", nullptr);
  const json_node* links = object_member(root, "links");
  c->links.home = copy_string(links, "home", nullptr);
  c->links.register_ = copy_string(links, "register", nullptr);
  c->links.launcher = copy_string(links, "launcher", nullptr);
  c->issued = number_to_u64(json_get_number(root, "issued", 0));
  c->intro_video = copy_string(root, "intro_video", "2024Q3.mp4");
  const json_node* launcher = object_member(root, "launcher");
  c->launcher.version = copy_string(launcher, "version", nullptr);
  c->launcher.url = copy_string(launcher, "url", nullptr);
  c->launcher.blake3 = copy_string(launcher, "blake3", nullptr);
  c->launcher.size = number_to_u64(get_number(launcher, "size"));
  json_free(root);
  // "current.client" is the only required key. Without it, everything copied so far is freed, and
  // the caller gets 2 with c zeroed.
  if (!c->current.client) {
    channel_free(c);
    return 2;
  }
  return 0;
}

void channel_free(channel_info* c) {
  // This list must name every owned string field of channel_info. A field left out here is never
  // freed.
  char* strings[] = {c->product,         c->project,       c->channel,         c->patch,
                     c->current.client,  c->current.server, c->current.marker, c->next.client,
                     c->maintenance.message, c->min_launcher, c->status,        c->news,
                     c->links.home,      c->links.register_, c->links.launcher, c->intro_video,
                     c->launcher.version, c->launcher.url,  c->launcher.blake3};
  for (char* s : strings) free(s);
  string_list_free(&c->manifests);
  string_list_free(&c->bundles);
  // Zeroing after freeing leaves c ready to be parsed into again.
  memset(c, 0, sizeof *c);
}

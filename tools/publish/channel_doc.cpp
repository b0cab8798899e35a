/*
 * Builds and publishes a signed JSON channel document. channel_publish validates the options and
 * confirms that the named release's signed manifest and all its bundles are in the tree. It then
 * copies the manifest's client, build and marker, together with the options, into channel_fields
 * and renders them with channel_document. The bytes are parsed back before anything is written.
 * Each json_object_writer holds one object's separator and indent state; a nested object gets its
 * own writer on the same buffer, and the outer writer must wait until the inner one is ended.
 */
#include "publish/channel_doc.h"

#include <cstring>
#include <ctime>

#include "json/json.h"
#include "kit/file.h"
#include "kit/mem.h"
#include "kit/path.h"
#include "publish/published.h"
#include "publish/release.h"
#include "publish/stage.h"
#include "release/channel.h"
#include "release/hash.h"

namespace {

// Writes members of one JSON object with the separators and indentation in between.
struct json_object_writer {
  byte_buf* b;
  // Spaces before this object's closing brace; its members sit two spaces further in.
  int indent;
  bool first;
};

void put_text(byte_buf* b, const char* s) {
  buf_append(b, s, strlen(s));
}

void object_begin(json_object_writer* w, byte_buf* b, int indent) {
  *w = {b, indent, true};
  put_text(b, "{");
}

// With indent 2, the first key comes out as a line feed, four spaces and "client": followed by a
// space. Later keys put a comma before the line feed, so no trailing comma is ever written.
void member_key(json_object_writer* w, const char* key) {
  put_text(w->b, w->first ? "\n" : ",\n");
  w->first = false;
  for (int i = 0; i < w->indent + 2; i++) buf_push(w->b, ' ');
  json_put_string(w->b, key);
  put_text(w->b, ": ");
}

void object_end(json_object_writer* w) {
  put_text(w->b, "\n");
  for (int i = 0; i < w->indent; i++) buf_push(w->b, ' ');
  put_text(w->b, "}");
}

// An unset optional writes nothing, not even the key; this is how absent options drop out of the
// document.
void member_string(json_object_writer* w, const char* key, const std::optional<std::string>& v) {
  if (!v) return;
  member_key(w, key);
  json_put_string(w->b, v->c_str());
}

void member_number(json_object_writer* w, const char* key, long long v) {
  member_key(w, key);
  put_text(w->b, std::to_string(v).c_str());
}

void member_unsigned(json_object_writer* w, const char* key, unsigned long long v) {
  member_key(w, key);
  put_text(w->b, std::to_string(v).c_str());
}

void member_list(json_object_writer* w, const char* key, const std::vector<std::string>& items) {
  member_key(w, key);
  put_text(w->b, "[");
  for (size_t i = 0; i < items.size(); i++) {
    if (i) put_text(w->b, ", ");
    json_put_string(w->b, items[i].c_str());
  }
  put_text(w->b, "]");
}

bool is_http_url(const std::string& u) {
  if (u.rfind("http://", 0) != 0 && u.rfind("https://", 0) != 0) return false;
  size_t host = u.find("://") + 3;
  if (host >= u.size() || u[host] == '/') return false;
  for (unsigned char ch : u)
    if (ch <= ' ' || ch == 0x7F) return false;
  return true;
}

// Digits and dots only, with no dot first or last: "1.1.2" passes, while ".1", "1." and "1.1.2-rc"
// fail.
bool is_version(const std::string& v) {
  if (v.empty() || v.front() == '.' || v.back() == '.') return false;
  for (char ch : v)
    if (!(ch >= '0' && ch <= '9') && ch != '.') return false;
  return true;
}

// Drops every trailing slash so that appending "/manifests" leaves one separator: a base ending in
// "/x//" ends in "/x".
std::string trim_slashes(std::string u) {
  while (!u.empty() && u.back() == '/') u.pop_back();
  return u;
}

// Records every problem rather than stopping at the first; succeeds only if the report gained no
// entries.
bool check_options(const channel_options* o, publish_report* r) {
  size_t before = r->problems.size();
  if (!publish_name_ok(o->name.c_str())) report_add(r, "channel file name '%s': use 1-128 of A-Z a-z 0-9 . _ -", o->name.c_str());
  if (!publish_name_ok(o->release_id.c_str())) report_add(r, "release id '%s' is not a valid release id", o->release_id.c_str());
  // The launcher reads a URL whose scheme is not exactly "http://" or "https://" as a local path.
  if (!is_http_url(o->base_url)) report_add(r, "--base-url '%s': must start with http:// or https:// (lower case) and name a host", o->base_url.c_str());
  for (const std::string& m : o->mirrors)
    if (!is_http_url(m)) report_add(r, "--mirror '%s': must start with http:// or https:// and name a host", m.c_str());
  const std::pair<const char*, const std::optional<std::string>*> urls[] = {
      {"--news", &o->news}, {"--home", &o->home}, {"--register", &o->register_}, {"--launcher-url", &o->launcher_url}};
  for (const auto& [flag, v] : urls)
    if (*v && !is_http_url(**v)) report_add(r, "%s '%s': must be an http:// or https:// URL", flag, (*v)->c_str());
  if (o->min_launcher && !is_version(*o->min_launcher))
    report_add(r, "--min-launcher '%s': use a dotted version such as 1.1.2", o->min_launcher->c_str());
  if (o->launcher_version && !is_version(*o->launcher_version))
    report_add(r, "--launcher-version '%s': use a dotted version such as 1.1.2", o->launcher_version->c_str());
  // Each present option counts one, so giving one or two of the three is refused and giving zero
  // or three is accepted.
  int launcher_parts = !!o->launcher_version + !!o->launcher_file + !!o->launcher_url;
  if (launcher_parts != 0 && launcher_parts != 3)
    report_add(r, "--launcher-version, --launcher-file and --launcher-url go together");
  return r->problems.size() == before;
}

// Size and BLAKE3 of the launcher executable that the channel offers.
bool hash_launcher(const std::string& path, channel_launcher* l, publish_report* r) {
  uint8_t digest[32];
  uint64_t total = 0;
  bool whole = hash_file(path.c_str(), digest, &total);
  // An empty file is refused as well as an unreadable one, so an offered launcher always has a
  // nonzero size.
  if (!whole || total == 0) {
    const char* why = !whole ? "could not be read whole" : "the launcher file is empty";
    report_add(r, "%s: %s", path.c_str(), why);
    return false;
  }
  char hex[65];
  hex_encode(digest, 32, hex);
  l->blake3 = hex;
  l->size = total;
  return true;
}

// The release must be published whole and signed by this key before a channel names it.
int published_release_check(const std::string& tree, const std::string& release_id, const uint8_t pub[32], manifest* m,
                            publish_report* r) {
  std::string path = tree + "/manifests/" + release_id + ".manifest";
  if (manifest_load_signed(path, pub, m, r) != 0) return 1;
  // The signed manifest must name the exact release id asked for, so a manifest stored under
  // another file name is refused.
  bool named = release_id == m->release;
  if (!named) report_add(r, "%s: names release '%s', not '%s'", path.c_str(), m->release, release_id.c_str());
  // 0 comes back only with m loaded, for the caller to free; a wrong id or missing bundles frees m
  // here and returns 1.
  if (bundles_present(tree, m, nullptr, r) && named) return 0;
  manifest_free(m);
  return 1;
}

}  // namespace

// Keys come in a fixed order. current is always written because client is a plain string, while
// next, maintenance, links and launcher appear only when set.
void channel_document(const channel_fields* f, byte_buf* out) {
  json_object_writer w, sub;
  object_begin(&w, out, 0);
  member_string(&w, "product", f->product);
  member_string(&w, "project", f->project);
  member_string(&w, "channel", f->channel);
  member_string(&w, "patch", f->patch);
  member_key(&w, "current");
  object_begin(&sub, out, 2);
  member_string(&sub, "client", f->client);
  if (f->build) member_number(&sub, "build", *f->build);
  member_string(&sub, "marker", f->marker);
  object_end(&sub);
  if (f->next_client) {
    member_key(&w, "next");
    object_begin(&sub, out, 2);
    member_string(&sub, "client", f->next_client);
    object_end(&sub);
  }
  if (f->maintenance) {
    member_key(&w, "maintenance");
    object_begin(&sub, out, 2);
    // Written as a bare true so it stays a JSON boolean rather than a string.
    member_key(&sub, "on");
    put_text(out, "true");
    member_string(&sub, "message", f->maintenance);
    object_end(&sub);
  }
  member_string(&w, "min_launcher", f->min_launcher);
  member_list(&w, "manifests", f->manifests);
  member_list(&w, "bundles", f->bundles);
  member_string(&w, "status", f->status);
  member_string(&w, "news", f->news);
  if (f->home || f->register_) {
    member_key(&w, "links");
    object_begin(&sub, out, 2);
    member_string(&sub, "home", f->home);
    member_string(&sub, "register", f->register_);
    object_end(&sub);
  }
  member_unsigned(&w, "issued", f->issued);
  member_string(&w, "intro_video", f->intro_video);
  if (f->launcher) {
    member_key(&w, "launcher");
    object_begin(&sub, out, 2);
    member_string(&sub, "version", f->launcher->version);
    member_string(&sub, "url", f->launcher->url);
    member_string(&sub, "blake3", f->launcher->blake3);
    member_unsigned(&sub, "size", f->launcher->size);
    object_end(&sub);
  }
  object_end(&w);
  put_text(out, "\n");
}

int channel_publish(const channel_options* o, const publish_key* k, std::string* path_out, publish_report* r) {
  if (!check_options(o, r)) return 1;
  manifest m{};
  if (published_release_check(o->out, o->release_id, k->pub, &m, r) != 0) return 1;
  channel_fields f;
  f.client = o->release_id;
  // A build above the int32 range is clamped: 3000000000 becomes 2147483647.
  f.build = int32_t(m.build > 0x7FFFFFFFu ? 0x7FFFFFFFu : m.build);
  f.marker = std::string(m.marker);
  manifest_free(&m);
  f.product = o->product;
  f.project = o->project;
  f.channel = o->channel;
  f.patch = o->patch;
  f.status = o->status;
  f.news = o->news;
  f.intro_video = o->intro_video;
  f.next_client = o->next;
  f.maintenance = o->maintenance;
  f.min_launcher = o->min_launcher;
  f.home = o->home;
  f.register_ = o->register_;
  // Without --issued the current unix time is used, so two runs usually give different bytes and
  // signatures.
  f.issued = o->issued ? *o->issued : uint64_t(std::time(nullptr));
  // The primary host's URLs come first, then each mirror's in the order given, with one manifests
  // entry and one bundles entry per host.
  f.manifests.push_back(trim_slashes(o->base_url) + "/manifests");
  f.bundles.push_back(trim_slashes(o->base_url) + "/bundles");
  for (const std::string& mirror : o->mirrors) {
    f.manifests.push_back(trim_slashes(mirror) + "/manifests");
    f.bundles.push_back(trim_slashes(mirror) + "/bundles");
  }
  if (o->launcher_file) {
    // hash_launcher fills in size and hash; check_options has already ensured that version and URL
    // are set whenever the file is.
    channel_launcher l{*o->launcher_version, *o->launcher_url, "", 0};
    if (!hash_launcher(*o->launcher_file, &l, r)) return 1;
    f.launcher = l;
  }
  byte_buf doc{};
  channel_document(&f, &doc);
  channel_info check{};
  // Reading the bytes back must yield the same current client, or nothing is staged.
  bool parses = channel_parse(doc.data, doc.len, &check) == 0 && strcmp(check.current.client, o->release_id.c_str()) == 0;
  channel_free(&check);
  if (!parses) {
    buf_free(&doc);
    report_add(r, "the written channel document does not read back; nothing published");
    return 1;
  }
  // Both files are complete before either moves: the pair is swapped in within moments.
  stage st;
  int rc = stage_create(&st, o->out.c_str(), r);
  std::string rel = "channels/" + o->name + ".json";
  if (rc == 0) {
    // The signature covers exactly the bytes written to the .json file; the chain stops at the
    // first failed step.
    bool ok = make_dirs(stage_path(&st, "channels").c_str()) &&
              write_file_atomic(stage_path(&st, rel).c_str(), doc.data, doc.len) &&
              key_write_signature(k, doc.data, doc.len, stage_path(&st, rel + ".sig").c_str());
    if (!ok) report_add(r, "%s: cannot write the channel document", stage_path(&st, rel).c_str());
    rc = ok ? stage_commit(&st, {{rel, true}, {rel + ".sig", true}}, r) : 1;
    stage_discard(&st);
  }
  buf_free(&doc);
  if (rc == 0) *path_out = o->out + "/" + rel;
  return rc;
}

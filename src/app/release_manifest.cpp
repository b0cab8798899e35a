#include "app/release_manifest.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "app/ceilings.h"
#include "kit/buf.h"
#include "kit/file.h"
#include "kit/log.h"
#include "kit/mem.h"
#include "release/channel.h"
#include "release/manifest.h"
#include "transfer/http.h"

namespace {

// A manifest and its signature as bytes, released on every way out.
struct signed_copy {
  byte_buf doc = {};
  byte_buf sig = {};
  ~signed_copy() {
    buf_free(&doc);
    buf_free(&sig);
  }
};

// Beside the public results: a signed copy of this release, but of another build than the channel's.
const int manifest_other_build = 4;

// Verifies a copy and reads it into m (filled only on manifest_ok). With any_build, a copy of
// another build than the channel names is taken too. Refusals are logged with `where`.
int check_copy(const channel_info* c, const signed_copy* b, const uint8_t pubkey[32], bool any_build, manifest* m,
               const char* where) {
  if (!verify_signature(b->doc.data, (size_t)b->doc.len, b->sig.data, (size_t)b->sig.len, pubkey)) {
    log_msg("manifest %s: signature does not match", where);
    return manifest_bad_signature;
  }
  if (manifest_parse(b->doc.data, b->doc.len, m) != 0) {
    log_msg("manifest %s: signed but does not read", where);
    return manifest_damaged;
  }
  // A validly signed manifest of another release (or an older build of this one) served under
  // this release's name would install that instead.
  int rc = manifest_ok;
  if (strcmp(m->release, c->current.client) != 0) {
    rc = manifest_damaged;
  } else if (!any_build && c->current.build > 0 && m->build != (uint32_t)c->current.build) {
    rc = manifest_other_build;
  }
  if (rc == manifest_ok) return rc;
  log_msg("manifest %s: release %s build %u, the channel names release %s build %d", where, m->release,
          (unsigned)m->build, c->current.client, (int)c->current.build);
  manifest_free(m);
  *m = {};
  return rc;
}

// How much a failure says about the release: a bad signature outweighs bad bytes, which outweigh
// a base URL that served nothing.
int worse(int a, int b) {
  auto rank = [](int r) { return r == manifest_bad_signature ? 3 : r == manifest_damaged ? 2 : 1; };
  return rank(b) > rank(a) ? b : a;
}

bool keep_copy(const signed_copy* b, const char* manifest_path, const char* sig_path) {
  return write_file_atomic(manifest_path, b->doc.data, b->doc.len) &&
         write_file_atomic(sig_path, b->sig.data, b->sig.len);
}

// Tries the base URLs in channel order; writes the first copy that verifies. A copy of another
// build than the channel names is taken only when no base URL serves that build (a mirror that
// has not caught up, or none reachable, must not stop the install): the work folder's own, which
// other_build holds on entry when it is one, else the first such copy served.
int download_manifest(const channel_info* c, const char* manifest_path, const char* sig_path, const uint8_t pubkey[32],
                      manifest* m, signed_copy* other_build) {
  int result = manifest_unreachable;
  bool kept_already = other_build->doc.len != 0;
  for (uint64_t i = 0; i < c->manifests.count; i++) {
    char* url = must_printf("%s/%s.manifest", c->manifests.items[i], c->current.client);
    char* sig_url = must_printf("%s.sig", url);
    signed_copy b;
    int rc = manifest_unreachable;
    if (fetch_whole(url, manifest_ceiling, &b.doc) != 0 || fetch_whole(sig_url, signature_ceiling, &b.sig) != 0) {
      log_msg("manifest %s: could not be downloaded", url);
    } else {
      rc = check_copy(c, &b, pubkey, false, m, url);
    }
    free(sig_url);
    free(url);
    if (rc == manifest_ok) {
      if (keep_copy(&b, manifest_path, sig_path)) return manifest_ok;
      manifest_free(m);
      *m = {};
      return manifest_unreachable;   // the work folder refuses it: another base URL cannot help
    }
    if (rc == manifest_other_build) {
      if (other_build->doc.len == 0) {
        std::swap(other_build->doc, b.doc);
        std::swap(other_build->sig, b.sig);
      }
    } else {
      result = worse(result, rc);
    }
  }
  if (other_build->doc.len == 0) return result;
  log_msg("manifest: no base URL serves build %d of %s; keeping the signed build %s", (int)c->current.build,
          c->current.client, kept_already ? "in the work folder" : "the first one serves");
  if (check_copy(c, other_build, pubkey, true, m, "of another build") != manifest_ok) return result;
  if (kept_already || keep_copy(other_build, manifest_path, sig_path)) return manifest_ok;
  manifest_free(m);
  *m = {};
  return manifest_unreachable;
}

}  // namespace

int obtain_manifest(const channel_info* c, const char* manifest_path, const char* sig_path, const uint8_t pubkey[32],
                    manifest* m) {
  *m = {};
  signed_copy local;
  if (file_exists(manifest_path) && file_exists(sig_path)) {
    bool read = read_whole_file(manifest_path, &local.doc) && read_whole_file(sig_path, &local.sig);
    int rc = read ? check_copy(c, &local, pubkey, false, m, manifest_path) : manifest_unreachable;
    if (rc == manifest_ok) return manifest_ok;
    log_msg("manifest %s: fetching it again", manifest_path);
    // A signed copy of another build stays until a copy of the channel's build replaces it.
    if (rc != manifest_other_build) {
      buf_free(&local.doc);
      buf_free(&local.sig);
      file_remove(manifest_path);
      file_remove(sig_path);
    }
  }
  return download_manifest(c, manifest_path, sig_path, pubkey, m, &local);
}

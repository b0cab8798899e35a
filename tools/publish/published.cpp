/*
 * Reads back published output. manifest_load_signed parses a manifest only after its detached
 * signature checks out against the given public key, and it stops at the first failure.
 * bundles_present checks that each bundle the manifest names lies in tree/bundles with the
 * recorded size. It reports every missing or wrongly sized bundle rather than stopping at the
 * first.
 */
#include "publish/published.h"

#include "kit/file.h"
#include "publish/bundle_writer.h"
#include "release/channel.h"

int manifest_load_signed(const std::string& path, const uint8_t pub[32], manifest* m, publish_report* r) {
  byte_buf bytes{}, sig{};
  if (!read_whole_file(path.c_str(), &bytes)) {
    report_add(r, "%s: cannot read the manifest", path.c_str());
    return 1;
  }
  bool have_sig = read_whole_file((path + ".sig").c_str(), &sig);
  bool signed_ok = have_sig && verify_signature(bytes.data, bytes.len, sig.data, sig.len, pub);
  buf_free(&sig);
  // Parsing runs only once the signature holds, so bytes that are unsigned or signed by another
  // key never reach the parser. Both buffers are freed before any of the returns below.
  int rc = signed_ok ? manifest_parse(bytes.data, bytes.len, m) : 0;
  buf_free(&bytes);
  if (!have_sig) {
    report_add(r, "%s.sig: missing", path.c_str());
    return 1;
  }
  if (!signed_ok) {
    report_add(r, "%s.sig: not a signature of the manifest by this key", path.c_str());
    return 1;
  }
  if (rc != 0) {
    report_add(r, "%s: not a valid manifest (result %d)", path.c_str(), rc);
    return 1;
  }
  return 0;
}

bool bundles_present(const std::string& tree, const manifest* m, std::vector<uint8_t>* ok, publish_report* r) {
  bool all = true;
  if (ok) ok->assign(m->bundle_count, 0);
  for (uint32_t i = 0; i < m->bundle_count; i++) {
    std::string path = tree + "/bundles/" + bundle_file_name(m->bundles[i].id);
    uint64_t size = 0, mtime = 0;
    bool here = file_stat(path.c_str(), &size, &mtime);
    if (!here) {
      report_add(r, "%s: bundle missing", path.c_str());
    } else if (size != m->bundles[i].size) {
      report_add(r, "%s: %llu bytes, the manifest says %llu", path.c_str(), (unsigned long long)size,
                 (unsigned long long)m->bundles[i].size);
    }
    // A bundle counts only when it is present and its size matches exactly; its contents are not
    // hashed here.
    bool good = here && size == m->bundles[i].size;
    if (ok) (*ok)[i] = good;
    all = all && good;
  }
  return all;
}

#include "app/issued.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "kit/file.h"
#include "kit/log.h"
#include "kit/mem.h"
#include "release/channel.h"

namespace {

char* issued_path(const char* install) { return must_printf("%s/.zrq/channel-issued", install); }

}  // namespace

uint64_t newest_issued(const char* install) {
  if (!install || !*install) return 0;
  char* path = issued_path(install);
  byte_buf text = {};
  uint64_t value = 0;
  // A damaged file reads as 0: it can only weaken the protection, never stop an update.
  if (read_whole_file(path, &text) && text.len <= 20) value = strtoull((const char*)text.data, nullptr, 10);
  buf_free(&text);
  free(path);
  return value;
}

void record_issued(const char* install, uint64_t issued) {
  // Never the one to create the install folder: only an existing one has anything to protect.
  if (!install || !*install || !is_folder(install) || issued <= newest_issued(install)) return;
  char* path = issued_path(install);
  char text[24];
  int n = snprintf(text, sizeof text, "%" PRIu64, issued);
  if (!write_file_atomic(path, text, (uint64_t)n)) log_msg("cannot record the channel issue time in %s", path);
  free(path);
}

bool channel_stale(const char* url, const byte_buf* bytes, const char* install) {
  uint64_t newest = newest_issued(install);
  if (newest == 0) return false;
  channel_info c = {};
  if (channel_parse(bytes->data, (size_t)bytes->len, &c) != 0) return false;
  bool stale = c.issued != 0 && c.issued < newest;
  if (stale)
    log_msg("channel %s is stale: issued %llu, older than %llu accepted before", url, (unsigned long long)c.issued,
            (unsigned long long)newest);
  channel_free(&c);
  return stale;
}

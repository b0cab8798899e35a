// The channel document's parse on any bytes. The signature check is left out here, by the target:
// the product verifies before it parses, so only a signed document reaches the parser, and the
// parser must still hold against whatever a publisher's mistake puts in one.
#include "release/channel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  channel_info c;
  if (channel_parse(data, size, &c) == 0) {
    version_compare(c.min_launcher, "1.1.2");
    if (c.launcher.version) version_compare(c.launcher.version, c.min_launcher);
    channel_free(&c);
  }
  return 0;
}

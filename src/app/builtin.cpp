// Values fixed at build time. The publisher sets the channel and key with the CMake options
// KALDRO_CHANNEL_URL and KALDRO_PUBLIC_KEY (64 hex digits, checked at configure time).
#include "app/settings.h"

#ifndef KALDRO_CHANNEL_URL
#error "KALDRO_CHANNEL_URL must be defined by the build"
#endif
#ifndef KALDRO_PUBLIC_KEY
#error "KALDRO_PUBLIC_KEY must be defined by the build"
#endif

const char launcher_version[] = "1.1.2";
const char builtin_channel_url[] = KALDRO_CHANNEL_URL;
const char builtin_pubkey_hex[] = KALDRO_PUBLIC_KEY;

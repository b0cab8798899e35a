// The launcher's built-in resources: the default skin's files, compiled into the program under the
// names "SKIN_…" (Windows: raw-data resources of language 1033; elsewhere a table linked in), and
// on POSIX the program icon as "ICON_<size>_PNG" (Windows has it as icon 1 of the program).
#pragma once

#include <cstddef>
#include <cstdint>

// The bytes of the named resource, which live as long as the program; false when there is no
// resource of that name or it is empty.
bool builtin_resource(const char* name, const uint8_t** bytes, size_t* size);

// POSIX: the sizes of the icon images, ascending and ended by 0: those of the freedesktop icon
// theme, drawn one by one (res/icons/<size>.png).
extern const int icon_png_sizes[];

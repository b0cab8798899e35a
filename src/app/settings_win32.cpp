/*
 * Absolute on Windows: any character then ':', or two leading backslashes.
 */
#include "app/settings.h"

bool settings_path_absolute(const char* path) {
  return (path[0] && path[1] == ':') || (path[0] == '\\' && path[1] == '\\');
}

/*
 * Starts the drawing library, logging any failure, then loads the skin regardless.
 */
#include "ui/face.h"

#include "app/settings.h"
#include "kit/log.h"
#include "ui/skin.h"
#include "ui/surface.h"

void start_face(void) {
  if (!surface_start()) log_msg("graphics: cannot start the drawing library");
  load_skin(settings.skin_bg);
}

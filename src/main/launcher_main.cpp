// The process's entry: start-up, then the face the options ask for — one headless pass in the
// terminal, the snapshots, or (for now) the same pass as headless.
#include "main/launcher_main.h"

#include "app/headless.h"
#include "app/settings.h"
#include "app/startup.h"
#include "ui/face.h"
#include "ui/preview.h"

int launcher_main(int argc, char** argv) {
  launch_options o;
  launcher_start(argc, argv, &o);
  if (o.headless || !preview_mode) return headless_run(&o);
  start_face();
  load_preview_data();
  if (snapshot_mode) return run_snapshots(o.snapshot_dir) > 0 ? 1 : 0;
  return headless_run(&o);
}

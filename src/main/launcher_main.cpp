// The process's entry: the command line's own answers (--help, --version, a wrong option), else
// start-up, then the face the options ask for: one headless pass in the terminal (--headless),
// the snapshots (--snapshot=), or the window.
#include "main/launcher_main.h"

#include <cstdio>

#include "app/headless.h"
#include "app/settings.h"
#include "app/startup.h"
#include "app/usage.h"
#include "app/worker.h"
#include "kit/log.h"
#include "ui/face.h"
#include "ui/preview.h"
#include "ui/surface.h"
#include "ui/window.h"

int launcher_main(int argc, char** argv) {
  launch_options o;
  read_command_line(argc, argv, &o);
  int answered = answer_command_line(&o);
  if (answered >= 0) return answered;
  launcher_start(&o);
  if (o.headless) return headless_run(&o);
  start_face();
  if (preview_mode) load_preview_data();
  if (snapshot_mode) return run_snapshots(o.snapshot_dir) > 0 ? 1 : 0;
  if (!create_main_window()) {
    // A terminal without a display still gets its update.
    log_msg("window: cannot be opened, running headless");
    fprintf(stderr, "KALDRO: no display for the window; running the update in the terminal\n");
    surface_stop();
    return headless_run(&o);
  }
  if (preview_mode) {
    set_sample_screen(o.preview_screen);
  } else {
    launcher_show_start();
    start_worker(0);
  }
  run_message_loop();
  surface_stop();
  return 0;
}

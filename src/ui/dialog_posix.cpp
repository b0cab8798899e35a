// The install dialog on Linux: an undecorated modal GTK window over the main one, painted by
// paint_install_dialog, with two GtkEntry path fields styled to sit inside the drawn field boxes.
#include <gtk/gtk.h>
#include <mntent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "app/settings.h"
#include "kit/mem.h"
#include "kit/path.h"
#include "ui/dialog.h"
#include "ui/dialog_actions.h"
#include "ui/dialog_platform.h"
#include "ui/skin.h"
#include "ui/surface_posix.h"
#include "ui/toolkit_posix.h"
#include "ui/window_platform.h"

namespace {

// The state of the one open dialog: its widgets, the picture painted on every draw, the nested
// loop that run_install_dialog waits in, and the folder to hand back. on_destroy nulls the widget
// pointers, so the field accessors and dialog_invalidate do nothing once the window is gone.
struct install_dialog {
  GtkWidget* window;
  GtkWidget* area;
  GtkWidget* fields[2];
  // Created by run_install_dialog and freed after its loop ends; on_draw paints nothing while it
  // is null.
  bitmap* picture;
  // Non-null only while run_install_dialog is waiting; both finish and on_destroy quit it.
  GMainLoop* loop;
  // Owned here until run_install_dialog returns it; finish frees the earlier value before storing
  // a new one.
  char* result;
  bool held;  // the left button is down over the picture
  // Set when a press starts a window-manager move. While it is set, releases and motion skip hit
  // testing.
  bool dragging;
};

// The single instance, cleared with install_dialog{} at the start of each run.
install_dialog dlg;

// The font family (a CSS string) follows: the interface family's.
const char field_css[] =
    "entry { min-height: 0; padding: 0 4px; border: none; border-radius: 0; box-shadow: none;"
    " background: rgb(20, 12, 4); background-image: none; color: rgb(243, 229, 191);"
    " caret-color: rgb(243, 229, 191); font-size: 15px; font-family: ";
// Closes the font-family declaration that field_css opened once field_style has appended the
// quoted family. It also gives disabled and selected text the same colours as the drawn look.
const char field_css_end[] =
    ", sans-serif; }"
    "entry:disabled { color: rgb(122, 106, 72); background: rgb(20, 12, 4); }"
    "entry selection { background: rgb(139, 106, 51); color: rgb(243, 229, 191); }";

// The fields' style sheet with the family's name as a CSS string.
GString* field_style(const char* family) {
  // For example, the family My "Font" becomes "My \"Font\"". Quotes and backslashes are escaped
  // and newlines are dropped, so a name cannot end the CSS string early. The caller frees the
  // result with g_string_free.
  GString* css = g_string_new(field_css);
  g_string_append_c(css, '"');
  for (const char* p = family; *p; p++) {
    if (*p == '"' || *p == '\\') g_string_append_c(css, '\\');
    if (*p != '\n') g_string_append_c(css, *p);
  }
  g_string_append_c(css, '"');
  g_string_append(css, field_css_end);
  return css;
}

// Stores the dialog's answer and ends the nested loop. It is reached from Escape, closing the
// window, Enter on an accepted path, or a release that ends the dialog.
void finish(char* result) {
  free(dlg.result);
  dlg.result = result;
  if (dlg.loop) g_main_loop_quit(dlg.loop);
}

gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer) {
  if (!dlg.picture) return TRUE;
  paint_install_dialog(dlg.picture);
  // SOURCE copies the picture's pixels as they are, alpha included, instead of blending them over
  // what the window held before.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, bitmap_cairo_surface(dlg.picture), 0, 0);
  cairo_paint(cr);
  return TRUE;
}

// Does nothing when no drag is running, so motion events can call it freely.
void end_drag(void) {
  if (!dlg.dragging) return;
  dlg.dragging = false;
  dlg.held = false;
}

gboolean on_press(GtkWidget* w, GdkEventButton* e, gpointer) {
  // Only a single press of button 1 is handled. Double-press events and other buttons return FALSE
  // and go on to the default handling.
  if (e->type != GDK_BUTTON_PRESS || e->button != 1) return FALSE;
  int32_t id = dialog_hit_test((int)e->x, (int)e->y);
  dlg.held = true;
  show_cursor(w, dialog_cursor(id, dlg.held));
  // Hit id 0 lies outside every target. A press there hands the undecorated window to the window
  // manager to move, and the release may never reach the area.
  if (id == 0) {
    dlg.dragging = true;
    gtk_window_begin_move_drag(GTK_WINDOW(dlg.window), (int)e->button, (int)e->x_root, (int)e->y_root, e->time);
    return TRUE;
  }
  // Taking focus from the window pulls the caret out of the entries before the press acts.
  gtk_window_set_focus(GTK_WINDOW(dlg.window), nullptr);
  dialog_press(id);
  return TRUE;
}

gboolean on_release(GtkWidget* w, GdkEventButton* e, gpointer) {
  if (e->button != 1) return FALSE;
  // A release after a move ends the drag without acting, so a move never counts as a click.
  if (dlg.dragging) {
    end_drag();
    return TRUE;
  }
  dlg.held = false;
  int32_t id = dialog_hit_test((int)e->x, (int)e->y);
  show_cursor(w, dialog_cursor(id, dlg.held));
  char* folder;
  // dialog_release reports an end only for cancel, close or an accepted OK; folder is null for the
  // first two.
  if (dialog_release(id, &folder)) finish(folder);
  return TRUE;
}

gboolean on_motion(GtkWidget* w, GdkEventMotion* e, gpointer) {
  // Reads the button from the event state and not from dlg.held. If the release was swallowed
  // during a move, the first motion with the button up ends the drag here.
  bool held = (e->state & GDK_BUTTON1_MASK) != 0;
  if (dlg.dragging && !held) end_drag();
  if (dlg.dragging) return TRUE;
  int32_t id = dialog_hit_test((int)e->x, (int)e->y);
  // The picture is redrawn only when the hovered target changes, not on every motion.
  if (id != dialog.hovered) {
    dialog.hovered = id;
    dialog_invalidate();
  }
  show_cursor(w, dialog_cursor(id, dlg.held));
  return TRUE;
}

gboolean on_leave(GtkWidget*, GdkEventCrossing* e, gpointer) {
  // A crossing into a child window (GDK_NOTIFY_INFERIOR) is not a real leave. Returning FALSE lets
  // other handlers still see the event.
  if (e->detail == GDK_NOTIFY_INFERIOR || dialog.hovered == 0) return FALSE;
  dialog.hovered = 0;
  dialog_invalidate();
  return FALSE;
}

// Before the focused field sees them: Enter confirms and Escape cancels.
gboolean on_key(GtkWidget*, GdkEventKey* e, gpointer) {
  if (e->keyval == GDK_KEY_Escape) {
    finish(nullptr);
    return TRUE;
  }
  if (e->keyval == GDK_KEY_Return || e->keyval == GDK_KEY_KP_Enter) {
    // confirm_install gives null when the dialog stays open after its warning or a declined
    // question; Enter is consumed either way.
    if (char* folder = confirm_install()) finish(folder);
    return TRUE;
  }
  return FALSE;
}

// Returning TRUE keeps GTK from destroying the window here; run_install_dialog destroys it after
// the loop ends, and the result is null as for Escape.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) {
  finish(nullptr);
  return TRUE;
}

void on_destroy(GtkWidget*, gpointer) {
  // The window can also go with its parent. Clearing the pointers turns the later field calls into
  // no-ops and lets run_install_dialog skip its own destroy.
  dlg.window = dlg.area = dlg.fields[0] = dlg.fields[1] = nullptr;
  if (dlg.loop) g_main_loop_quit(dlg.loop);
}

// Each edit in either entry refreshes the hint, the enabled field and the picture.
void on_field_changed(GtkEditable*, gpointer) { update_hint(); }

// 426 × 20 at x 54: the size and place of the drawn field box, with rows at y 157 and 291, as the
// Windows edits use.
GtkWidget* make_field(GtkFixed* fixed, int y, GtkCssProvider* css) {
  GtkWidget* entry = gtk_entry_new();
  gtk_style_context_add_provider(gtk_widget_get_style_context(entry), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The interface family, as the drawn texts; a private one is known only to its own font map.
  if (skin.ui_family) gtk_widget_set_font_map(entry, family_font_map(skin.ui_family));
  // Without a frame, only the drawn box shows around the text.
  gtk_entry_set_has_frame(GTK_ENTRY(entry), FALSE);
  gtk_widget_set_size_request(entry, 426, 20);
  gtk_fixed_put(fixed, entry, 54, y);
  return entry;
}

// Sets the window's properties, centres it over the owner, stacks the entries over the drawing
// area, then connects the handlers and rounds the shape.
void build_window(GtkWindow* owner) {
  dlg.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(dlg.window);
  gtk_window_set_title(w, "Cài đặt KALDRO");
  gtk_window_set_decorated(w, FALSE);
  gtk_window_set_resizable(w, FALSE);
  gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_set_skip_taskbar_hint(w, TRUE);
  gtk_window_set_modal(w, TRUE);
  // The theme does not paint the window's own background, so the picture supplies it.
  gtk_widget_set_app_paintable(dlg.window, TRUE);
  if (owner) {
    gtk_window_set_transient_for(w, owner);
    gtk_window_set_destroy_with_parent(w, TRUE);
    int x, y, width, height;
    gtk_window_get_position(owner, &x, &y);
    gtk_window_get_size(owner, &width, &height);
    // For example, an owner at x 100 and 1000 wide, with a dialog 600 wide, puts the dialog at x
    // 300.
    gtk_window_move(w, x + (width - dialog_width) / 2, y + (height - dialog_height) / 2);
  }

  GtkWidget* fixed = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(dlg.window), fixed);
  // The drawing area goes into the fixed container first, so the entries added later sit over it.
  dlg.area = gtk_drawing_area_new();
  gtk_widget_set_size_request(dlg.area, dialog_width, dialog_height);
  // A drawing area gets no pointer or crossing events unless it asks for them.
  gtk_widget_add_events(dlg.area, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                      GDK_LEAVE_NOTIFY_MASK);
  gtk_fixed_put(GTK_FIXED(fixed), dlg.area, 0, 0);
  GtkCssProvider* css = gtk_css_provider_new();
  GString* style = field_style(skin.ui_family ? family_name(skin.ui_family) : "Segoe UI");
  gtk_css_provider_load_from_data(css, style->str, -1, nullptr);
  g_string_free(style, TRUE);
  dlg.fields[0] = make_field(GTK_FIXED(fixed), 157, css);
  dlg.fields[1] = make_field(GTK_FIXED(fixed), 291, css);
  // Each entry's style context keeps its own reference to the provider, so this one can be
  // dropped.
  g_object_unref(css);

  g_signal_connect(dlg.area, "draw", G_CALLBACK(on_draw), nullptr);
  g_signal_connect(dlg.area, "button-press-event", G_CALLBACK(on_press), nullptr);
  g_signal_connect(dlg.area, "button-release-event", G_CALLBACK(on_release), nullptr);
  g_signal_connect(dlg.area, "motion-notify-event", G_CALLBACK(on_motion), nullptr);
  g_signal_connect(dlg.area, "leave-notify-event", G_CALLBACK(on_leave), nullptr);
  g_signal_connect(dlg.window, "key-press-event", G_CALLBACK(on_key), nullptr);
  g_signal_connect(dlg.window, "delete-event", G_CALLBACK(on_delete), nullptr);
  g_signal_connect(dlg.window, "destroy", G_CALLBACK(on_destroy), nullptr);
  // A 12 px corner radius, the same as the Windows window region.
  shape_rounded(dlg.window, dialog_width, dialog_height, 12);
}

// Free bytes for the user on the file system of a folder; false when unknown.
bool user_free_space(const char* folder, uint64_t* bytes) {
  struct statvfs v;
  if (statvfs(folder, &v) != 0) return false;
  *bytes = (uint64_t)v.f_bavail * v.f_frsize;
  return true;
}

}  // namespace

// Blocks until finish or a destroy quits the nested loop, and returns the accepted folder or null
// for the caller to free. The new-install card starts selected: its field gets the suggested
// folder, and the existing-game field gets the saved folder unless preview mode is on.
char* run_install_dialog(void) {
  dialog_reset();
  dialog.choice_new = true;
  dialog.has_fields = true;
  // Clears the previous run's pointers; its result was already handed to that caller.
  dlg = install_dialog{};
  dlg.picture = bitmap_create(dialog_width, dialog_height);
  GtkWindow* owner = main_gtk_window();
  build_window(owner);

  char* folder = default_install_folder();
  dialog_set_field_text(0, folder);
  free(folder);
  if (!preview_mode && settings.install_dir) dialog_set_field_text(1, settings.install_dir);
  // "changed" is connected only after the first texts are set, so filling the fields does not run
  // update_hint early. It then runs once here.
  for (GtkWidget* field : dlg.fields) g_signal_connect(field, "changed", G_CALLBACK(on_field_changed), nullptr);
  update_hint();

  gtk_widget_show_all(dlg.window);
  dialog_focus_field(0);
  show_cursor(dlg.area, dialog_cursor(0, dlg.held));
  dlg.loop = g_main_loop_new(nullptr, FALSE);
  // Events keep being dispatched inside this nested loop, and the modal window keeps input on the
  // dialog.
  g_main_loop_run(dlg.loop);
  g_main_loop_unref(dlg.loop);
  dlg.loop = nullptr;

  // The window is already null when it was destroyed along with its parent.
  if (dlg.window) gtk_widget_destroy(dlg.window);
  bitmap_free(dlg.picture);
  dlg.picture = nullptr;
  dialog.has_fields = false;
  // The owner is presented again only if the main window still exists.
  if (owner && main_gtk_window()) gtk_window_present(owner);
  return dlg.result;
}

std::string dialog_field_text(int card) {
  // Any nonzero card means the existing-game field. With no widget the text is empty.
  GtkWidget* field = dlg.fields[card ? 1 : 0];
  return field ? gtk_entry_get_text(GTK_ENTRY(field)) : "";
}

void dialog_set_field_text(int card, const char* text) {
  if (GtkWidget* field = dlg.fields[card ? 1 : 0]) gtk_entry_set_text(GTK_ENTRY(field), text);
}

void dialog_enable_field(int card) {
  // A card other than 0 or 1 disables both fields.
  for (int i = 0; i < 2; i++) {
    if (dlg.fields[i]) gtk_widget_set_sensitive(dlg.fields[i], i == card);
  }
}

void dialog_focus_field(int card) {
  if (GtkWidget* field = dlg.fields[card ? 1 : 0]) gtk_widget_grab_focus(field);
}

void dialog_invalidate(void) {
  if (dlg.area) gtk_widget_queue_draw(dlg.area);
}

void dialog_warning(const char* text) {
  run_message_box(dlg.window ? GTK_WINDOW(dlg.window) : nullptr, GTK_MESSAGE_WARNING, "KALDRO", text);
}

bool dialog_ask(const char* text) {
  // Any answer other than Yes, including closing the box, counts as no.
  return run_message_box(dlg.window ? GTK_WINDOW(dlg.window) : nullptr, GTK_MESSAGE_QUESTION, "KALDRO", text) ==
         GTK_RESPONSE_YES;
}

// The name from gtk_file_chooser_get_filename is g_malloc'd, so it is copied into memory the
// caller releases with free(). The result is null on cancel or when the pick has no local path.
char* pick_folder(const char* title) {
  GtkFileChooserNative* picker = gtk_file_chooser_native_new(
      title, dlg.window ? GTK_WINDOW(dlg.window) : nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "Chọn", "Hủy");
  char* picked = nullptr;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(picker)) == GTK_RESPONSE_ACCEPT) {
    if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(picker))) {
      picked = must_strdup(name);
      g_free(name);
    }
  }
  g_object_unref(picker);
  return picked;
}

// For example, "/home/u/Games//" becomes "/home/u/Games", while "/" stays as it is.
void tidy_install_path(std::string& path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
}

bool install_path_valid(const std::string& path) { return !path.empty() && path[0] == '/'; }

// Starts from ~/Games/KALDRO and replaces it only with a mount that has more room.
char* default_install_folder(void) {
  const char* home = g_get_home_dir();
  char* games = path_join(home, "Games");
  char* best = path_join(games, "KALDRO");
  free(games);
  struct stat home_stat;
  uint64_t best_free = 0;
  // If the home folder cannot be examined, its choice stands without any comparison.
  if (stat(home, &home_stat) != 0 || !user_free_space(home, &best_free)) return best;
  // Another mounted disk the user can write with strictly more room wins (pseudo and memory file
  // systems have no device path and are left out).
  FILE* mounts = setmntent("/proc/self/mounts", "r");
  if (!mounts) return best;
  while (struct mntent* m = getmntent(mounts)) {
    struct stat st;
    uint64_t room;
    // Only block devices under /dev/ mounted on a directory take part.
    if (strncmp(m->mnt_fsname, "/dev/", 5) != 0 || stat(m->mnt_dir, &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    // The home file system is skipped by device id, and so are mounts this user cannot write.
    if (st.st_dev == home_stat.st_dev || access(m->mnt_dir, W_OK) != 0) continue;
    // Strictly more room is needed, so ties keep the earlier choice. For example, with home at 50
    // GB, a writable /mnt/data at 200 GB gives /mnt/data/KALDRO, and a later mount at 150 GB
    // loses.
    if (!user_free_space(m->mnt_dir, &room) || room <= best_free) continue;
    free(best);
    best = path_join(m->mnt_dir, "KALDRO");
    best_free = room;
  }
  endmntent(mounts);
  return best;
}

// The main window on Linux: an undecorated GTK 3 window whose drawing area shows the frames of
// window.cpp. GTK's signals become the portable calls of window.h.
//
// Mouse capture needs nothing here: X gives the window an implicit grab from a button press to its
// release, so the release reaches the window wherever it happens.
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdio>

#include "app/launch.h"
#include "app/placement.h"
#include "app/resources.h"
#include "app/test_hooks.h"
#include "kit/log.h"
#include "model/screen_model.h"
#include "ui/layout.h"
#include "ui/particles.h"
#include "ui/surface_posix.h"
#include "ui/toolkit_posix.h"
#include "ui/window_platform.h"

namespace {

GtkWidget* main_window = nullptr;
GtkWidget* area = nullptr;
bool base_requested = true;  // the next frame redraws the base picture
bool iconified = false;
bool dragging = false;       // a background drag moves the window
bool first_frame_logged = false;
std::atomic<bool> model_change_queued{false};

bitmap* shown_frame = nullptr;  // the frame last composed

gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer) {
  // Animation steps compose their frame beforehand and queue only what changed; a paint request
  // (or an expose without a frame yet) composes here, base picture included.
  if (base_requested || !shown_frame) shown_frame = paint_window(true);
  base_requested = false;
  bitmap* frame = shown_frame;
  if (!frame) return TRUE;
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, bitmap_cairo_surface(frame), 0, 0);
  cairo_paint(cr);
  if (hooks.first_frame_log && !first_frame_logged) {
    first_frame_logged = true;
    double wall = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    log_msg("window: first frame painted at %.3f", wall);
  }
  return TRUE;
}

void end_drag(void) {
  if (!dragging) return;
  dragging = false;
  window_drag_end();
}

gboolean on_press(GtkWidget*, GdkEventButton* e, gpointer) {
  if (e->type != GDK_BUTTON_PRESS || e->button != 1) return FALSE;
  end_drag();
  int x = (int)e->x, y = (int)e->y;
  if (window_drag_area(x, y)) {
    dragging = true;
    window_drag_start();
    gtk_window_begin_move_drag(GTK_WINDOW(main_window), (int)e->button, (int)e->x_root, (int)e->y_root, e->time);
    return TRUE;
  }
  window_press(x, y);
  return TRUE;
}

gboolean on_release(GtkWidget*, GdkEventButton* e, gpointer) {
  if (e->button != 1) return FALSE;
  if (dragging) {
    end_drag();
    return TRUE;
  }
  window_release((int)e->x, (int)e->y);
  return TRUE;
}

gboolean on_motion(GtkWidget*, GdkEventMotion* e, gpointer) {
  bool held = (e->state & GDK_BUTTON1_MASK) != 0;
  // The move itself eats the button's release; the first plain move after it ends the drag.
  if (dragging && !held) end_drag();
  if (!dragging) window_mouse_move((int)e->x, (int)e->y, held);
  return TRUE;
}

gboolean on_leave(GtkWidget*, GdkEventCrossing* e, gpointer) {
  if (e->detail != GDK_NOTIFY_INFERIOR) window_mouse_leave();
  return FALSE;
}

int key_of(guint keyval) {
  if (keyval == GDK_KEY_Escape) return key_escape;
  if (keyval == GDK_KEY_F5) return key_f5;
  if (keyval >= GDK_KEY_1 && keyval <= GDK_KEY_9) return key_digit_1 + (int)(keyval - GDK_KEY_1);
  if (keyval >= GDK_KEY_KP_1 && keyval <= GDK_KEY_KP_9) return key_digit_1 + (int)(keyval - GDK_KEY_KP_1);
  return 0;
}

gboolean on_key(GtkWidget*, GdkEventKey* e, gpointer) {
  int key = key_of(e->keyval);
  if (!key) return FALSE;
  if (key == key_f5) {
    // The reload replaces the skin's cursors.
    forget_skin_cursors();
  }
  window_key_down(key);
  return TRUE;
}

gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer) {
  window_deactivated();
  return FALSE;
}

gboolean on_state(GtkWidget*, GdkEventWindowState* e, gpointer) {
  iconified = (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) {
  window_request_close();
  return TRUE;
}

void on_destroy(GtkWidget*, gpointer) {
  main_window = area = nullptr;
  gtk_main_quit();
}

gboolean on_timer(gpointer data) {
  if (!main_window) return G_SOURCE_REMOVE;
  window_timer(GPOINTER_TO_INT(data));
  return G_SOURCE_CONTINUE;
}

void start_timer(int timer) {
  int ms = timer_interval_ms(timer);
  if (ms > 0) g_timeout_add((guint)ms, on_timer, GINT_TO_POINTER(timer));
}

gboolean deliver(gpointer data) {
  uint32_t msg = GPOINTER_TO_UINT(data);
  if (msg == msg_model_changed) model_change_queued.store(false);
  if (!main_window) return G_SOURCE_REMOVE;
  if (msg == msg_model_changed) window_invalidate();
  if (msg == msg_close) window_request_close();
  return G_SOURCE_REMOVE;
}

// The worker's post, from any thread: queued on the main loop (one model change at a time).
void post(uint32_t msg) {
  if (msg == msg_model_changed && model_change_queued.exchange(true)) return;
  g_idle_add(deliver, GUINT_TO_POINTER(msg));
}

void message_box_gtk(message_kind kind, const char* text) {
  run_message_box(main_gtk_window(), kind == message_error ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO, "KALDRO", text);
}

// Every size of the icon: the desktop picks the one drawn for the size it shows.
void set_icon(GtkWindow* window) {
  GList* icons = nullptr;
  for (const int* size = icon_png_sizes; *size; size++) {
    char name[32];
    snprintf(name, sizeof name, "ICON_%d_PNG", *size);
    const uint8_t* bytes;
    size_t len;
    if (!builtin_resource(name, &bytes, &len)) continue;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, bytes, len, nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
      if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) icons = g_list_append(icons, g_object_ref(icon));
    }
    g_object_unref(loader);
  }
  gtk_window_set_icon_list(window, icons);
  g_list_free_full(icons, g_object_unref);
}

// Centred on the primary monitor (the first one when none is primary).
void centre(GtkWindow* window) {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return;
  GdkRectangle r;
  gdk_monitor_get_geometry(monitor, &r);
  gtk_window_move(window, r.x + (r.width - window_width) / 2, r.y + (r.height - window_height) / 2);
}

}  // namespace

GtkWindow* main_gtk_window(void) { return main_window ? GTK_WINDOW(main_window) : nullptr; }

bool create_main_window(void) {
  // The launcher's texts and numbers stay in the C locale: GTK must not switch it.
  gtk_disable_setlocale();
  // The program's name gives the windows their class, by which desktops find the entries that
  // started them; without it GTK takes the file's name, which differs between the downloaded
  // launcher and its copy in the game folder.
  g_set_prgname(window_class_name);
  if (!gtk_init_check(nullptr, nullptr)) return false;

  main_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(main_window);
  gtk_window_set_title(w, "KALDRO");
  gtk_window_set_decorated(w, FALSE);
  gtk_window_set_resizable(w, FALSE);
  gtk_widget_set_app_paintable(main_window, TRUE);
  set_icon(w);
  centre(w);

  area = gtk_drawing_area_new();
  gtk_widget_set_size_request(area, window_width, window_height);
  gtk_widget_add_events(area, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                  GDK_LEAVE_NOTIFY_MASK);
  gtk_container_add(GTK_CONTAINER(main_window), area);
  g_signal_connect(area, "draw", G_CALLBACK(on_draw), nullptr);
  g_signal_connect(area, "button-press-event", G_CALLBACK(on_press), nullptr);
  g_signal_connect(area, "button-release-event", G_CALLBACK(on_release), nullptr);
  g_signal_connect(area, "motion-notify-event", G_CALLBACK(on_motion), nullptr);
  g_signal_connect(area, "leave-notify-event", G_CALLBACK(on_leave), nullptr);
  g_signal_connect(main_window, "key-press-event", G_CALLBACK(on_key), nullptr);
  g_signal_connect(main_window, "focus-out-event", G_CALLBACK(on_focus_out), nullptr);
  g_signal_connect(main_window, "window-state-event", G_CALLBACK(on_state), nullptr);
  g_signal_connect(main_window, "delete-event", G_CALLBACK(on_delete), nullptr);
  g_signal_connect(main_window, "destroy", G_CALLBACK(on_destroy), nullptr);

  window_post.store(post);
  show_message = message_box_gtk;
  shape_rounded(main_window, window_width, window_height, 10);
  seed_particles((uint32_t)g_get_monotonic_time());
  gtk_widget_show_all(main_window);
  gtk_widget_realize(area);
  window_set_cursor(cursor_for(-1, -1, false));
  start_timer(timer_repaint);
  start_timer(timer_poll);
  start_timer(timer_animation);
  return true;
}

void run_message_loop(void) {
  if (main_window) gtk_main();
  window_post.store(nullptr);
}

void window_invalidate(void) {
  base_requested = true;
  if (area) gtk_widget_queue_draw(area);
}

// A message box that follows runs its own loop, which paints what is queued before it waits.
void window_update_now(void) {
  if (area) gtk_widget_queue_draw(area);
}

// An image the X server reads from shared memory, so a frame reaches the display without being
// copied into the connection; cairo waits until the server has read it before it is drawn into again.
bitmap* window_frame_bitmap(int width, int height) {
  GdkWindow* shown = area ? gtk_widget_get_window(area) : nullptr;
  if (!shown) return bitmap_create(width, height);
  return wrap_surface(gdk_window_create_similar_image_surface(shown, CAIRO_FORMAT_ARGB32, width, height, 1));
}

void window_present_frame(void) {
  if (!area) return;
  if (base_requested) {
    gtk_widget_queue_draw(area);
    return;
  }
  frame_damage damage;
  shown_frame = paint_window(false, &damage);
  for (int i = 0; i < damage.count; i++) {
    const int_rect& r = damage.rects[i];
    gtk_widget_queue_draw_area(area, r.left, r.top, r.right - r.left, r.bottom - r.top);
  }
}

bool window_minimised(void) { return iconified; }

void window_minimise(void) {
  if (main_window) gtk_window_iconify(GTK_WINDOW(main_window));
}

void window_request_close(void) {
  cancel_requested.store(1);
  if (main_window) gtk_widget_destroy(main_window);
}

void window_set_cursor(cursor_kind kind) {
  if (area) show_cursor(area, kind);
}

void window_capture_mouse(bool on) {}

bool ask_yes_no(const char* text, const char* caption) {
  return run_message_box(main_gtk_window(), GTK_MESSAGE_QUESTION, caption, text) == GTK_RESPONSE_YES;
}

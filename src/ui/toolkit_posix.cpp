// The GTK pieces that the main window and the install dialog share.
#include "ui/toolkit_posix.h"

#include "ui/cursor_posix.h"
#include "ui/skin.h"
#include "ui/surface_posix.h"
#include "ui/window_platform.h"

namespace {

// Made on first use by cursor_of and kept for the process: index 1 holds the hand ("pointer"),
// index 0 the arrow ("default").
GdkCursor* system_cursors[2];    // arrow, hand
// Index 1 is made from the skin's press image and index 0 from its normal one; forget_skin_cursors
// unrefs and clears them so that cursor_of rebuilds them from the reloaded skin.
GdkCursor* skin_cursors[2];      // normal, press

// A skin without this image gives null, which sends cursor_of to the arrow.
GdkCursor* make_skin_cursor(GdkDisplay* display, const skin_cursor* c) {
  if (!c) return nullptr;
  return gdk_cursor_new_from_surface(display, bitmap_cairo_surface(c->image), c->hot_x, c->hot_y);
}

GdkCursor* cursor_of(GdkDisplay* display, cursor_kind kind) {
  switch (kind) {
    case cursor_skin_normal:
    case cursor_skin_press: {
      int i = kind == cursor_skin_press ? 1 : 0;
      // A slot left null is tried again on every call, and when it still cannot be made the arrow
      // is shown instead.
      if (!skin_cursors[i]) skin_cursors[i] = make_skin_cursor(display, i ? skin.cursor_press : skin.cursor_normal);
      if (skin_cursors[i]) return skin_cursors[i];
      kind = cursor_arrow;
      break;
    }
    default:
      break;
  }
  // Every kind but the hand, a failed skin cursor included, ends on the arrow.
  int i = kind == cursor_hand ? 1 : 0;
  if (!system_cursors[i]) system_cursors[i] = gdk_cursor_new_from_name(display, i ? "pointer" : "default");
  return system_cursors[i];
}

// Lowercasing lets Shift+Y count as Y; Ctrl and Alt combinations, and every other key, return
// FALSE so that GTK still handles them.
gboolean answer_by_letter(GtkWidget* box, GdkEventKey* event, gpointer) {
  guint key = gdk_keyval_to_lower(event->keyval);
  if (event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) return FALSE;
  if (key != GDK_KEY_y && key != GDK_KEY_n) return FALSE;
  gtk_dialog_response(GTK_DIALOG(box), key == GDK_KEY_y ? GTK_RESPONSE_YES : GTK_RESPONSE_NO);
  return TRUE;
}

}  // namespace

void shape_rounded(GtkWidget* toplevel, int width, int height, int corner) {
  // A 1-bit mask has each pixel wholly in or out, and without antialiasing the corner edges stay
  // hard, so the region built from it follows the outline exactly.
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A1, width, height);
  cairo_t* cr = cairo_create(mask);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  // The radius is half the corner size: a corner of 10 gives arcs of radius 5 centred 5 pixels in
  // from both edges.
  double r = corner / 2.0;
  cairo_new_path(cr);
  cairo_arc(cr, r, r, r, G_PI, 1.5 * G_PI);
  cairo_arc(cr, width - r, r, r, 1.5 * G_PI, 2 * G_PI);
  cairo_arc(cr, width - r, height - r, r, 0, 0.5 * G_PI);
  cairo_arc(cr, r, height - r, r, 0.5 * G_PI, G_PI);
  cairo_close_path(cr);
  cairo_fill(cr);
  cairo_destroy(cr);
  // The region is independent of the mask, so both are freed once it has been applied to drawing
  // and input.
  cairo_region_t* region = gdk_cairo_region_create_from_surface(mask);
  gtk_widget_shape_combine_region(toplevel, region);
  gtk_widget_input_shape_combine_region(toplevel, region);
  cairo_region_destroy(region);
  cairo_surface_destroy(mask);
}

void show_cursor(GtkWidget* widget, cursor_kind kind) {
  GdkWindow* window = gtk_widget_get_window(widget);
  if (!window) return;
  GdkCursor* c = cursor_of(gdk_window_get_display(window), kind);
  // Setting is skipped when the cursor is already shown, so the repeated calls on each mouse move
  // do no work.
  if (gdk_window_get_cursor(window) != c) gdk_window_set_cursor(window, c);
}

void forget_skin_cursors(void) {
  for (GdkCursor*& c : skin_cursors) {
    if (c) g_object_unref(c);
    c = nullptr;
  }
}

int run_message_box(GtkWindow* parent, GtkMessageType type, const char* title, const char* text) {
  bool question = type == GTK_MESSAGE_QUESTION;
  GtkWidget* box = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, question ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK,
                                          "%s", text);
  gtk_window_set_title(GTK_WINDOW(box), title);
  gtk_window_set_position(GTK_WINDOW(box), parent ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
  // As on Windows: Return answers yes, and the letters answer without Alt.
  GtkResponseType first = question ? GTK_RESPONSE_YES : GTK_RESPONSE_OK;
  gtk_dialog_set_default_response(GTK_DIALOG(box), first);
  // Focusing the default button makes Return give yes or OK.
  gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(GTK_DIALOG(box), first));
  if (question) g_signal_connect(box, "key-press-event", G_CALLBACK(answer_by_letter), nullptr);
  int response = gtk_dialog_run(GTK_DIALOG(box));
  // The response is kept before the box is destroyed.
  gtk_widget_destroy(box);
  return response;
}

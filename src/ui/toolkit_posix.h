// What the GTK main window and the GTK install dialog share: the rounded shape, the cursors,
// and message boxes. Window thread only.
#pragma once

#include <gtk/gtk.h>

#include "ui/window.h"

// The main window, or null before it is made and after it closed.
GtkWindow* main_gtk_window(void);

// Clips the widget's window (drawing and input) to a width x height rectangle with elliptic
// corners of corner x corner pixels, built from a 1-bit mask so that it holds without a compositor.
void shape_rounded(GtkWidget* toplevel, int width, int height, int corner);

// Shows the cursor over the widget's window; skin cursors are made on first use.
void show_cursor(GtkWidget* widget, cursor_kind kind);
// The skin cursors are about to be reloaded: the ones made from them are dropped.
void forget_skin_cursors(void);

// A modal message box over the parent (none: centred on the screen) with the title; the response
// (GTK_RESPONSE_YES / GTK_RESPONSE_NO for a question, whose Y and N keys answer it too).
int run_message_box(GtkWindow* parent, GtkMessageType type, const char* title, const char* text);

/* The desktop face's dialogs in GTK 3, built as a module that velkox loads
 * only when it shows them: a terminal run never loads GTK. Every window is
 * modal, centred and without a parent, as the program's windows on
 * Windows. */
#include <ctype.h>
#include <gtk/gtk.h>
#include <libintl.h>
#include <stdlib.h>
#include <string.h>

#include "host/posix/desktop/velkox_desktop.h"

/* Why the last dialog could not be shown. */
static const char* failed_because = "";

static int failed(const char* why) {
  failed_because = why;
  return VELKOX_DESKTOP_FAILED;
}

static const char* failure(void) { return failed_because; }

/* Whether the display opened at the start has since gone. */
static int display_gone(void) {
  GdkDisplay* display = gdk_display_get_default();
  return display == NULL || gdk_display_is_closed(display);
}

/* How a dialog's run ended: the user's answer, or none when GTK took the
 * dialog down itself. */
static int cancelled_or_failed(gint response, const char* why) {
  return response == GTK_RESPONSE_CANCEL ||
                 response == GTK_RESPONSE_DELETE_EVENT
             ? VELKOX_DESKTOP_CANCELLED
             : failed(why);
}

/* Lets a closed window go from the screen before anything else shows. */
static void settle(void) {
  while (gtk_events_pending()) gtk_main_iteration();
}

/* The variables that name code for GTK, GIO or gdk-pixbuf to load, or
 * folders or caches that list such code: none is needed to show a dialog,
 * and whoever set them chose what runs inside velkox. GTK_IM_MODULE stays:
 * it picks an input method by its name among the installed ones. */
static const char* const loads_code[] = {
    "GTK_MODULES",          "GTK3_MODULES",    "GTK_PATH",
    "GTK_EXE_PREFIX",       "GTK_DATA_PREFIX", "GTK_IM_MODULE_FILE",
    "GIO_EXTRA_MODULES",    "GIO_MODULE_DIR",  "GDK_PIXBUF_MODULE_FILE",
    "GDK_PIXBUF_MODULEDIR",
};

static void drop_variables_naming_code(void) {
  for (size_t i = 0; i < sizeof loads_code / sizeof loads_code[0]; ++i) {
    unsetenv(loads_code[i]);
  }
}

/* The windows' class, which the menu entry names (StartupWMClass) so that a
 * launcher can tell its busy cursor which windows end the start. */
static const char program_name[] = "velkox";
static const char program_class[] = "VelkoX";

static int open_display(void) {
  drop_variables_naming_code();
  /* velkox has set the parts of the locale it uses; GTK would set them all. */
  gtk_disable_setlocale();
  /* No argv reaches GTK: the names it would take from argv[0]. A startup
   * id that a launcher set (DESKTOP_STARTUP_ID) is taken with the display,
   * and the first dialog shown tells the launcher the start is complete. */
  g_set_prgname(program_name);
  if (!gtk_init_check(NULL, NULL)) return 0;
  /* After the start, which sets the class from the program's name. */
  gdk_set_program_class(program_class);
  return 1;
}

static int show_notice(const char* title, const char* text, int critical) {
  if (display_gone()) return failed("the display is gone");
  GtkWidget* dialog = gtk_message_dialog_new(
      NULL, GTK_DIALOG_MODAL, critical ? GTK_MESSAGE_ERROR : GTK_MESSAGE_OTHER,
      GTK_BUTTONS_OK, "%s", text);
  if (dialog == NULL) return failed("GTK could not make the message box");
  gtk_window_set_title(GTK_WINDOW(dialog), title);
  /* A message box goes by its type ("Error") for assistive technologies;
   * this one, like the program's other windows, by its title. */
  atk_object_set_name(gtk_widget_get_accessible(dialog), title);
  if (critical) {
    /* GTK 3 no longer puts the type's icon in a message box by itself. */
    GtkWidget* icon =
        gtk_image_new_from_icon_name("dialog-error", GTK_ICON_SIZE_DIALOG);
    atk_object_set_name(gtk_widget_get_accessible(icon),
                        dgettext("gtk30", "Error"));
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(dialog), icon);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_widget_show(icon);
  }
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  /* OK, Enter, Escape and the close button all end it; which one does not
   * matter. */
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  settle();
  return response == GTK_RESPONSE_NONE
             ? failed("the message box was taken down unanswered")
             : VELKOX_DESKTOP_ANSWERED;
}

/* The pattern with every ASCII letter as a class of both cases, as names
 * match on Windows; the form a desktop portal understands too. */
static gchar* case_blind(const char* pattern, size_t length) {
  GString* out = g_string_sized_new(length * 4);
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = (unsigned char)pattern[i];
    if (c < 0x80 && isalpha(c)) {
      g_string_append_c(out, '[');
      g_string_append_c(out, (char)tolower(c));
      g_string_append_c(out, (char)toupper(c));
      g_string_append_c(out, ']');
    } else {
      g_string_append_c(out, (char)c);
    }
  }
  return g_string_free(out, FALSE);
}

static GtkFileFilter* filter_of(const char* description, const char* patterns) {
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, description);
  const char* start = patterns;
  for (;;) {
    const char* end = strchr(start, ';');
    const size_t length = end ? (size_t)(end - start) : strlen(start);
    if (length > 0) {
      gchar* pattern = case_blind(start, length);
      gtk_file_filter_add_pattern(filter, pattern);
      g_free(pattern);
    }
    if (!end) break;
    start = end + 1;
  }
  return filter;
}

/* GtkFileChooserNative keeps the dialog it falls back on (where no portal
 * is used) to itself, but makes it when it is made: it is the one hidden
 * file chooser among the toplevels. */
static void centre_fallback_dialog(void) {
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item; item = item->next) {
    GtkWidget* window = item->data;
    if (GTK_IS_FILE_CHOOSER_DIALOG(window) && !gtk_widget_get_visible(window)) {
      gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    }
  }
  g_list_free(toplevels);
}

static int pick_file(const char* title, const char* description,
                     const char* patterns, const char* start_directory,
                     char** chosen) {
  *chosen = NULL;
  if (display_gone()) return failed("the display is gone");
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      title, NULL, GTK_FILE_CHOOSER_ACTION_OPEN, NULL, NULL);
  if (native == NULL) return failed("GTK could not make the file chooser");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  centre_fallback_dialog();
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  gtk_file_chooser_set_select_multiple(chooser, FALSE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_show_hidden(chooser, FALSE);
  gtk_file_chooser_add_filter(chooser, filter_of(description, patterns));
  gtk_file_chooser_set_current_folder(chooser, start_directory);

  const gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(native));
  int outcome = VELKOX_DESKTOP_ANSWERED;
  if (response == GTK_RESPONSE_ACCEPT) {
    gchar* name = gtk_file_chooser_get_filename(chooser);
    if (name == NULL) {
      outcome = failed("the chosen file has no local path");
    } else if ((*chosen = strdup(name)) == NULL) {
      outcome = failed("no memory for the chosen path");
    }
    g_free(name);
  } else {
    outcome = cancelled_or_failed(response,
                                  "the file chooser was taken down unanswered");
  }
  g_object_unref(native);
  settle();
  return outcome;
}

/* A row's texts come as velkox shows them in the terminal (prefix_choice):
 * already escaped, a name collapsed and cut, valid UTF-8. Escaping them
 * again here would show a second form; plain labels take no markup. */
static GtkWidget* row_of(const char* first_line, const char* second_line) {
  GtkWidget* lines = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
  gtk_container_set_border_width(GTK_CONTAINER(lines), 6);
  GtkWidget* first = gtk_label_new(first_line);
  GtkWidget* second = gtk_label_new(second_line);
  gtk_label_set_xalign(GTK_LABEL(first), 0);
  gtk_label_set_xalign(GTK_LABEL(second), 0);
  gtk_style_context_add_class(gtk_widget_get_style_context(second),
                              "dim-label");
  gtk_container_add(GTK_CONTAINER(lines), first);
  gtk_container_add(GTK_CONTAINER(lines), second);
  return lines;
}

static void accept_row(GtkListBox* list, GtkListBoxRow* row, gpointer dialog) {
  (void)list;
  (void)row;
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
}

static int choose_row(const char* title, const char* prompt,
                      const char* const* first_lines,
                      const char* const* second_lines, size_t count,
                      size_t* chosen) {
  if (display_gone()) return failed("the display is gone");
  /* GTK's own words for the buttons, in the user's language. */
  GtkWidget* dialog = gtk_dialog_new_with_buttons(
      title, NULL, GTK_DIALOG_MODAL, dgettext("gtk30", "_Cancel"),
      GTK_RESPONSE_CANCEL, dgettext("gtk30", "_OK"), GTK_RESPONSE_OK, NULL);
  if (dialog == NULL) return failed("GTK could not make the list");
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);

  GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gtk_container_set_border_width(GTK_CONTAINER(content), 12);
  gtk_box_set_spacing(GTK_BOX(content), 8);
  GtkWidget* label = gtk_label_new(prompt);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_container_add(GTK_CONTAINER(content), label);

  GtkWidget* list = gtk_list_box_new();
  gtk_list_box_set_selection_mode(GTK_LIST_BOX(list), GTK_SELECTION_BROWSE);
  for (size_t i = 0; i < count; ++i) {
    gtk_container_add(GTK_CONTAINER(list),
                      row_of(first_lines[i], second_lines[i]));
  }
  gtk_list_box_select_row(GTK_LIST_BOX(list),
                          gtk_list_box_get_row_at_index(GTK_LIST_BOX(list), 0));
  g_signal_connect(list, "row-activated", G_CALLBACK(accept_row), dialog);
  GtkWidget* scroller = gtk_scrolled_window_new(NULL, NULL);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller),
                                 GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_propagate_natural_height(
      GTK_SCROLLED_WINDOW(scroller), TRUE);
  gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroller),
                                             400);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller),
                                      GTK_SHADOW_IN);
  gtk_container_add(GTK_CONTAINER(scroller), list);
  gtk_box_pack_start(GTK_BOX(content), scroller, TRUE, TRUE, 0);
  gtk_widget_show_all(content);

  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  int outcome = VELKOX_DESKTOP_CANCELLED;
  if (response == GTK_RESPONSE_OK) {
    /* The list always has a row selected; OK without one is no choice. */
    GtkListBoxRow* row = gtk_list_box_get_selected_row(GTK_LIST_BOX(list));
    if (row) {
      *chosen = (size_t)gtk_list_box_row_get_index(row);
      outcome = VELKOX_DESKTOP_ANSWERED;
    }
  } else {
    outcome =
        cancelled_or_failed(response, "the list was taken down unanswered");
  }
  gtk_widget_destroy(dialog);
  settle();
  return outcome;
}

static void release(char* text) { free(text); }

__attribute__((visibility("default"))) const struct velkox_desktop*
velkox_desktop_interface(void) {
  static const struct velkox_desktop desktop = {VELKOX_DESKTOP_VERSION,
                                                open_display,
                                                show_notice,
                                                pick_file,
                                                choose_row,
                                                failure,
                                                release};
  return &desktop;
}

/* The interface between velkox and its desktop module, in C: the module is a
 * C program on top of GTK, so no C++ runtime crosses between velkox (which
 * carries its own, linked in) and whatever GTK loads. Texts are UTF-8, paths
 * are native bytes. */
#ifndef VELKOX_DESKTOP_H
#define VELKOX_DESKTOP_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Raised whenever a member below changes; the loader refuses any other. */
#define VELKOX_DESKTOP_VERSION 1

struct velkox_desktop {
  int version;
  /* Connects to the display; 0 when there is none to open. */
  int (*open_display)(void);
  /* A modal message box with one OK button; returns once it is dismissed. */
  void (*show_notice)(const char* title, const char* text, int critical);
  /* The open-file chooser for one existing file: one filter named by
   * `description`, matching the ';'-separated `patterns` without regard to
   * case. Answers the chosen path, to be given back with release(), or NULL
   * for a cancel. */
  char* (*pick_file)(const char* title, const char* description,
                     const char* patterns, const char* start_directory);
  /* A list of `count` rows of two lines each, OK and Cancel. Answers the
   * chosen row, or -1 for a cancel. */
  long (*choose_row)(const char* title, const char* prompt,
                     const char* const* first_lines,
                     const char* const* second_lines, size_t count);
  void (*release)(char* text);
};

/* The module's only exported symbol. */
const struct velkox_desktop* velkox_desktop_interface(void);
#define VELKOX_DESKTOP_INTERFACE_SYMBOL "velkox_desktop_interface"

#ifdef __cplusplus
}
#endif

#endif

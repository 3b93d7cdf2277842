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
#define VELKOX_DESKTOP_VERSION 2

/* How a dialog ended. A failure is no answer of the user's: velkox asks
 * again in the terminal. */
enum velkox_desktop_outcome {
  VELKOX_DESKTOP_ANSWERED = 0,  /* dismissed, or something was chosen */
  VELKOX_DESKTOP_CANCELLED = 1, /* the user cancelled it */
  VELKOX_DESKTOP_FAILED = 2     /* it could not be shown; see failure() */
};

/* Every dialog answers one of the outcomes above, as an int. */
struct velkox_desktop {
  int version;
  /* Connects to the display; 0 when there is none to open. */
  int (*open_display)(void);
  /* A modal message box with one OK button; returns once it is dismissed
   * (ANSWERED) or when it could not be shown (FAILED). */
  int (*show_notice)(const char* title, const char* text, int critical);
  /* The open-file chooser for one existing file: one filter named by
   * `description`, matching the ';'-separated `patterns` without regard to
   * case. ANSWERED puts the chosen path in *chosen, to be given back with
   * release(); otherwise *chosen is NULL. */
  int (*pick_file)(const char* title, const char* description,
                   const char* patterns, const char* start_directory,
                   char** chosen);
  /* A list of `count` rows, each of two labels (the first may hold more
   * than one line), OK and Cancel; the texts come shown as they are to be
   * seen. ANSWERED puts the chosen row in *chosen. */
  int (*choose_row)(const char* title, const char* prompt,
                    const char* const* first_lines,
                    const char* const* second_lines, size_t count,
                    size_t* chosen);
  /* Why the last FAILED answer failed, in English, for velkox's line on
   * standard error. */
  const char* (*failure)(void);
  void (*release)(char* text);
};

/* The module's only exported symbol. */
const struct velkox_desktop* velkox_desktop_interface(void);
#define VELKOX_DESKTOP_INTERFACE_SYMBOL "velkox_desktop_interface"

#ifdef __cplusplus
}
#endif

#endif

// What the windowed form of the launcher does without a console: fatal lines in a message box,
// and a hidden window that hears of logoff and shutdown in place of the console handler.
#ifndef VELDRA_LAUNCHER_WINDOWED_H
#define VELDRA_LAUNCHER_WINDOWED_H

// True when the image was linked for the windows subsystem: the same code runs in both forms,
// and the image's own optional header tells which one this is.
bool windowed_form();

// Shows the line of the standard-stream line buffer (os/runtime.h) in a message box titled
// with the product name, or the executable's name when the pack gave none. Returns when the
// box is closed, or at once where no box can be shown.
void show_line_in_box();

// Starts the thread of the hidden top-level window that receives WM_QUERYENDSESSION and
// WM_ENDSESSION; on an ending session the run stops as after a console event. False when the
// thread cannot be started. A window the system refuses (no display) leaves the run as it is.
bool watch_end_of_session();

#endif

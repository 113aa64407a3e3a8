// The splash screen a pack may carry: shown by the parent while it unpacks, on a thread of its
// own, until the application's first visible window, its end, or the pack's time limit.
#ifndef VELDRA_LAUNCHER_SPLASH_H
#define VELDRA_LAUNCHER_SPLASH_H

#include <windows.h>

// Starts the splash thread when the image carries a splash that looks drawable. Nothing it
// meets (no display, no USER32 or GDI, a damaged resource) stops or slows the run.
void show_splash();

// Tells the splash which process is the application, so that it can close on its first
// visible window or its end. The splash keeps a duplicate of its own; the caller's handle stays
// the caller's.
void splash_follow_child(HANDLE process, DWORD process_id);

#endif

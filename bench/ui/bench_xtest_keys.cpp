/*
 * Sends synthetic F12 presses and releases over an X connection of its own, opened and closed
 * within the one call.
 */
#include "bench_xtest_keys.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <thread>

bool PressF12(int APresses, int AGapMs, const std::function<void()>& AOnSend, const std::atomic<bool>& AStop) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  const KeyCode code = XKeysymToKeycode(display, XK_F12);
  for (int i = 0; i < APresses && !AStop; ++i) {
    // A spread of phases against the scan's timings.
    std::this_thread::sleep_for(std::chrono::milliseconds(AGapMs + (i * 37) % 50));
    AOnSend();
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    // Xlib buffers requests, so without this flush the events could leave well after the moment
    // AOnSend marked.
    XFlush(display);
  }
  XCloseDisplay(display);
  return true;
}

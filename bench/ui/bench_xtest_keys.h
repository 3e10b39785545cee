// Real key presses through the X server's test extension, kept apart from Qt's headers
// (Xlib's macros clash with Qt's names).
#pragma once

#include <atomic>
#include <functional>

// Presses and releases F12 APresses times, about AGapMs apart, on the display that DISPLAY
// names, calling AOnSend just before each press leaves. Stops early when AStop is set.
// Returns false when the display cannot be opened.
bool PressF12(int APresses, int AGapMs, const std::function<void()>& AOnSend, const std::atomic<bool>& AStop);

// Event-loop waits shared by the window benchmarks.
#pragma once

// Runs the event loop for AMilliseconds.
void DrainEvents(int AMilliseconds);

// Runs the event loop until every MAC lookup thread has reported (at most ATimeoutMs), so
// that their completions do not land in a timed pass; false when some were still running.
bool DrainLookups(int ATimeoutMs = 60000);

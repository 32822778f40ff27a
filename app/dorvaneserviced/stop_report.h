// The daemon's own lines on standard error, which the service manager takes
// to the journal: each is "dorvaneserviced: " and a text, with the journal's
// priority prefix when standard error is the journal's stream, and goes out
// in one write. Standard output and the log keep their own lines. A stop
// reports the signal that asked for it and how long the drain took, what the
// drain limit cut, or how the stop was ended at once. Any thread may call.
#pragma once

#include <chrono>
#include <string>

#include "yjournal/yjournal.h"

void reportOnStandardError(yjournal::Priority priority, const std::string& text);

// After the server was destroyed: notice, or warning with the connections
// and requests the drain limit cut, when the library tells them.
void reportStop(int stopSignal, std::chrono::milliseconds drained);

// A stop ended at once (warning): by endingSignal during the drain, or (0)
// because the start was not done within the stop's grace.
void reportStopEndedAtOnce(int stopSignal, int endingSignal, std::chrono::milliseconds sinceStop);

#ifndef FUZZHARNESS_H
#define FUZZHARNESS_H

#include <QtCore/QString>

#include <functional>

class PortalSink;

// What every fuzz target runs in, made once per process: a private dbus-daemon as the session
// bus, an application for the event loop, and the raw portal on that bus.
namespace FuzzHarness {

void initialize(int *argc, char ***argv);
PortalSink &sink();

// Runs the event loop until done() holds. A dialog that never ends is a finding: after a
// long grace period the process aborts.
void waitUntil(const std::function<bool()> &done, const char *what);

// Lets queued deletions and late deliveries run, so one input leaves nothing for the next.
void settle();

[[noreturn]] void fail(const QString &what);

} // namespace FuzzHarness

#endif // FUZZHARNESS_H

// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#ifndef FUZZHARNESS_H
#define FUZZHARNESS_H

#include <QtCore/QString>
#include <QtCore/Qt>

#include <functional>

class PortalSink;
class QPlatformDialogHelper;
struct DBusMessage;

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

// How often a dialog has ended, each way, since show().
struct Ends
{
    int accepted = 0;
    int rejected = 0;
    int total() const { return accepted + rejected; }
};

// Counts the dialog's ends into ends, shows it, and returns its call as the portal received
// it (the caller unrefs it). A dialog that ends, or fails to show, without asking the portal
// is a finding.
DBusMessage *showAndTakeCall(
    QPlatformDialogHelper *dialog, Qt::WindowModality modality, Ends &ends);

} // namespace FuzzHarness

#endif // FUZZHARNESS_H

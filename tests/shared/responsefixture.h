// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#ifndef RESPONSEFIXTURE_H
#define RESPONSEFIXTURE_H

#include "fakeportal.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

#include <memory>

class QPlatformFileDialogHelper;

// The fixture of the programs that test what the application sees of the portal's answer: a
// fresh fake portal on the bus for every test function, under the base theme that has a file
// dialog of its own. A test class derives from it; its init() and cleanup() run for each
// function.
class ResponseFixture : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

protected:
    // A whole dialog of its own through the portal. Everything the portal sent before has
    // been handled by the application once it has ended.
    bool roundTrip();
    // Empty when the application's match rules are exactly the two of its subscription (the
    // Response of any sender and path, and the owner of the portal's name from the bus);
    // otherwise the rules.
    QString otherThanTheTwoMatchRules() const;
    // Shows the dialog with the application's thread held right after it has sent the call,
    // until the portal has answered as behaviour says and the bus thread has read what it sent.
    void showHeldUntilAnswered(
        QPlatformFileDialogHelper *helper, const FakePortal::Behaviour &behaviour);

    std::unique_ptr<FakePortal> m_portal;
};

namespace Answers {

inline const QString fileA = QStringLiteral("file:///tmp/a.txt");
inline const QString fileB = QStringLiteral("file:///tmp/b%20c.txt");
inline const QString otherPath
    = QStringLiteral("/org/freedesktop/portal/desktop/request/elsewhere/r1");
// In a table: the selection the helper had before the dialog.
inline const QList<QUrl> unchanged { QUrl(QStringLiteral("test:unchanged")) };

FakePortal::Behaviour accepting(const QStringList &uris = { fileA });
// Accepting, once the test sends the Response itself; with replied false, the reply to the
// call is held back as well.
FakePortal::Behaviour leftOpen(bool replied);
// An accepted answer for fileA whose "current_filter" is the value given.
FakePortal::Behaviour acceptingWithFilter(const QVariant &currentFilter);

} // namespace Answers

#endif // RESPONSEFIXTURE_H

// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#ifndef MESSAGECAPTURE_H
#define MESSAGECAPTURE_H

#include <QtCore/QStringList>
#include <QtCore/QtGlobal>

// Takes every message of the process, as "category: text", from its construction until it is
// destroyed, when the handler before it is put back. One at a time.
class MessageCapture
{
public:
    MessageCapture();
    ~MessageCapture();
    MessageCapture(const MessageCapture &) = delete;
    MessageCapture &operator=(const MessageCapture &) = delete;

    QStringList messages() const { return m_messages; }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text);

    QStringList m_messages;
    QtMessageHandler m_previous = nullptr;
};

#endif // MESSAGECAPTURE_H

// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "messagecapture.h"

namespace {

// Routes Qt's message handler, a plain function without an object argument, to the one live
// capture through this pointer; the destructor restores the earlier handler first, so handle()
// never meets null.
MessageCapture *current = nullptr;

} // namespace

MessageCapture::MessageCapture()
{
    Q_ASSERT(!current);
    current = this;
    m_previous = qInstallMessageHandler(handle);
}

MessageCapture::~MessageCapture()
{
    qInstallMessageHandler(m_previous);
    current = nullptr;
}

void MessageCapture::handle(QtMsgType, const QMessageLogContext &context, const QString &text)
{
    current->m_messages.append(QString::fromLatin1(context.category) + QStringLiteral(": ") + text);
}

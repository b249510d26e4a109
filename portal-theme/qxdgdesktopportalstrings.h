// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#ifndef QXDGDESKTOPPORTALSTRINGS_H
#define QXDGDESKTOPPORTALSTRINGS_H

#include <QtCore/QString>

QT_BEGIN_NAMESPACE

// The names the plugin uses on the bus, in one place.
namespace QXdgDesktopPortal {
namespace Strings {

// The bus daemon itself.
inline QString busService()
{
    return QStringLiteral("org.freedesktop.DBus");
}

inline QString busPath()
{
    return QStringLiteral("/org/freedesktop/DBus");
}

inline QString busInterface()
{
    return QStringLiteral("org.freedesktop.DBus");
}

inline QString getNameOwner()
{
    return QStringLiteral("GetNameOwner");
}

inline QString nameOwnerChanged()
{
    return QStringLiteral("NameOwnerChanged");
}

inline QString noReplyError()
{
    return QStringLiteral("org.freedesktop.DBus.Error.NoReply");
}

inline QString nameHasNoOwnerError()
{
    return QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner");
}

// The portal.
inline QString portalService()
{
    return QStringLiteral("org.freedesktop.portal.Desktop");
}

inline QString portalObjectPath()
{
    return QStringLiteral("/org/freedesktop/portal/desktop");
}

// The parent of every request object's path; the portal adds SENDER/TOKEN.
inline QString requestPathPrefix()
{
    return QStringLiteral("/org/freedesktop/portal/desktop/request/");
}

inline QString fileChooserInterface()
{
    return QStringLiteral("org.freedesktop.portal.FileChooser");
}

inline QString openFile()
{
    return QStringLiteral("OpenFile");
}

inline QString saveFile()
{
    return QStringLiteral("SaveFile");
}

inline QString requestInterface()
{
    return QStringLiteral("org.freedesktop.portal.Request");
}

inline QString responseSignal()
{
    return QStringLiteral("Response");
}

inline QString closeMethod()
{
    return QStringLiteral("Close");
}

} // namespace Strings
} // namespace QXdgDesktopPortal

QT_END_NAMESPACE

#endif // QXDGDESKTOPPORTALSTRINGS_H

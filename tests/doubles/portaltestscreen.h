// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#ifndef PORTALTESTSCREEN_H
#define PORTALTESTSCREEN_H

#include <qpa/qplatformscreen.h>

// Describes a fixed virtual screen of 1280 by 800 pixels with its origin at 0,0. Its depth and
// format agree with each other and with the image PortalTestBackingStore paints into.
class PortalTestScreen : public QPlatformScreen
{
public:
    QRect geometry() const override { return QRect(0, 0, 1280, 800); }
    int depth() const override { return 32; }
    QImage::Format format() const override { return QImage::Format_ARGB32_Premultiplied; }
    QString name() const override { return QStringLiteral("portaltest"); }
};

#endif // PORTALTESTSCREEN_H

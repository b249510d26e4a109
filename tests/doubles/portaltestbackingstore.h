// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#ifndef PORTALTESTBACKINGSTORE_H
#define PORTALTESTBACKINGSTORE_H

#include <QtGui/QImage>
#include <qpa/qplatformbackingstore.h>

// Paints into an image that is never shown.
class PortalTestBackingStore : public QPlatformBackingStore
{
public:
    explicit PortalTestBackingStore(QWindow *window);

    QPaintDevice *paintDevice() override { return &m_image; }
    void flush(QWindow *window, const QRegion &region, const QPoint &offset) override;
    void resize(const QSize &size, const QRegion &staticContents) override;
    QImage toImage() const override { return m_image; }

private:
    QImage m_image;
};

#endif // PORTALTESTBACKINGSTORE_H

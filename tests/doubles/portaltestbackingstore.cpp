// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "portaltestbackingstore.h"

// Gives Qt something to paint on without a display: resize() sizes the image that paintDevice()
// exposes, and flush() does nothing because there is no surface to copy to.
PortalTestBackingStore::PortalTestBackingStore(QWindow *window) : QPlatformBackingStore(window) { }

void PortalTestBackingStore::flush(QWindow *window, const QRegion &region, const QPoint &offset)
{
    Q_UNUSED(window)
    Q_UNUSED(region)
    Q_UNUSED(offset)
}

// The same size keeps the image and its content; a new size starts with uninitialised pixels.
void PortalTestBackingStore::resize(const QSize &size, const QRegion &staticContents)
{
    Q_UNUSED(staticContents)
    if (m_image.size() != size)
        m_image = QImage(size, QImage::Format_ARGB32_Premultiplied);
}

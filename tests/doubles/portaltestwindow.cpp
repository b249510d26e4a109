#include "portaltestwindow.h"

PortalTestWindow::PortalTestWindow(QWindow *window, WId id) : QPlatformWindow(window), m_id(id) { }

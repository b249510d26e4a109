#ifndef XVFBSERVER_H
#define XVFBSERVER_H

#include <QtCore/QByteArray>
#include <sys/types.h>

// An X server of our own without a screen (Xvfb), on the first free display; ended by its
// process id, and with this process if that dies first.
class XvfbServer
{
public:
    XvfbServer() = default;
    ~XvfbServer();
    XvfbServer(const XvfbServer &) = delete;
    XvfbServer &operator=(const XvfbServer &) = delete;

    // The display name (":N"), or empty when Xvfb could not be started.
    QByteArray start();
    void stop();
    QByteArray display() const { return m_display; }

private:
    QByteArray m_display;
    pid_t m_pid = -1;
};

#endif // XVFBSERVER_H

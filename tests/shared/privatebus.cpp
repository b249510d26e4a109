#include "privatebus.h"

#include <QtCore/QDir>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char busConfig[] = "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                         "<busconfig>\n"
                         "  <type>session</type>\n"
                         "  <listen>unix:tmpdir=/tmp</listen>\n"
                         "  <auth>EXTERNAL</auth>\n"
                         "  <policy context=\"default\">\n"
                         "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                         "    <allow eavesdrop=\"true\"/>\n"
                         "    <allow own=\"*\"/>\n"
                         "  </policy>\n"
                         "  <limit name=\"max_match_rules_per_connection\">50000</limit>\n"
                         "  <limit name=\"max_replies_per_connection\">50000</limit>\n"
                         "  <limit name=\"max_incoming_bytes\">1000000000</limit>\n"
                         "  <limit name=\"max_outgoing_bytes\">1000000000</limit>\n"
                         "  <limit name=\"max_message_size\">100000000</limit>\n"
                         "</busconfig>\n";

} // namespace

PrivateBus::~PrivateBus()
{
    stop();
}

QByteArray PrivateBus::start()
{
    if (m_pid > 0)
        return m_address;

    QByteArray templ = QDir::tempPath().toLocal8Bit() + "/portaltest-bus-XXXXXX.conf";
    const int configFd = mkstemps(templ.data(), 5);
    if (configFd < 0)
        return QByteArray();
    const ssize_t written = write(configFd, busConfig, sizeof(busConfig) - 1);
    close(configFd);
    if (written != ssize_t(sizeof(busConfig) - 1))
        return QByteArray();
    m_configFile = templ;

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return QByteArray();

    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return QByteArray();
    }
    if (pid == 0) {
        // The daemon goes with the test, however the test ends.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(1);
        dup2(fds[1], 3);
        // The daemon's complaints (fd limits and the like) are not the test's output.
        const int devNull = open("/dev/null", O_WRONLY);
        if (devNull >= 0) {
            dup2(devNull, 1);
            dup2(devNull, 2);
        }
        const QByteArray configArg = "--config-file=" + m_configFile;
        execlp("dbus-daemon", "dbus-daemon", configArg.constData(), "--nofork", "--nopidfile",
            "--print-address=3", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    m_pid = pid;

    QByteArray line;
    char c;
    pollfd pfd { fds[0], POLLIN, 0 };
    while (poll(&pfd, 1, 10000) > 0) {
        const ssize_t n = read(fds[0], &c, 1);
        if (n <= 0 || c == '\n')
            break;
        line.append(c);
    }
    close(fds[0]);
    if (line.isEmpty()) {
        stop();
        return QByteArray();
    }
    m_address = line;
    return m_address;
}

void PrivateBus::stop()
{
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status = 0;
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
    }
    if (!m_configFile.isEmpty()) {
        unlink(m_configFile.constData());
        m_configFile.clear();
    }
    m_address.clear();
}

bool PrivateBus::startAsSessionBus()
{
    const QByteArray address = start();
    if (address.isEmpty())
        return false;
    setenv("DBUS_SESSION_BUS_ADDRESS", address.constData(), 1);
    // Nothing in a test may reach the machine's own buses.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket", 1);
    return true;
}

// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "privatebus.h"

#include <QtCore/QDir>

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// Runs a dbus-daemon for the tests from a generated config file and can make it this process's
// session bus. start() writes the file, launches the daemon and keeps its address; stop() ends
// both and also cleans up after a start that failed halfway.
const char busConfig[]
    = "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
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
    if (m_daemon.pid() > 0)
        return m_address;

    QByteArray templ = QDir::tempPath().toLocal8Bit() + "/portaltest-bus-XXXXXX.conf";
    // The 5 is the length of ".conf", which stays after the random part. The name is filled in
    // within templ itself, which is why templ serves as the path below.
    const int configFd = mkstemps(templ.data(), 5);
    if (configFd < 0)
        return QByteArray();
    QByteArray config(busConfig);
    // Extra rules go in last, since a later rule in a D-Bus policy overrides an earlier one. The
    // search text must match the line in busConfig exactly, or nothing is inserted.
    config.replace("  </policy>\n", m_policyRules + "  </policy>\n");
    const ssize_t written = write(configFd, config.constData(), size_t(config.size()));
    close(configFd);
    // Stored before the write is checked, so that stop() can delete a partly written file.
    m_configFile = templ;
    if (written != ssize_t(config.size())) {
        stop();
        return QByteArray();
    }

    m_address = m_daemon.start({ "dbus-daemon", "--config-file=" + m_configFile, "--nofork",
        "--nopidfile", "--print-address=3" });
    if (m_address.isEmpty())
        stop();
    return m_address;
}

void PrivateBus::stop()
{
    m_daemon.stop();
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
    // Has to happen before the first use of QDBusConnection::sessionBus(), which connects once and
    // keeps that connection.
    setenv("DBUS_SESSION_BUS_ADDRESS", address.constData(), 1);
    // Nothing in a test may reach the machine's own buses.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket", 1);
    return true;
}

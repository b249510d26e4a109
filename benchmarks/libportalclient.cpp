// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

// The file chooser through libportal, as a GLib application uses it: one XdpPortal for the
// process, xdp_portal_open_file() and its _finish() from the callback, driven on the main
// thread's GLib main context. libportal goes over GDBus's shared session connection.
#include <libportal/portal.h>

#include "gdbusmarker.h"
#include "roundtripclient.h"

namespace {

const guint dialogTimeoutMs = 10000;

class LibportalClient : public RoundTripClient
{
public:
    LibportalClient(XdpPortal *portal, GDBusConnection *bus) : m_portal(portal), m_bus(bus) { }
    ~LibportalClient() override
    {
        g_object_unref(m_portal);
        g_object_unref(m_bus);
    }

    QList<QUrl> openFile() override
    {
        Dialog dialog;
        xdp_portal_open_file(m_portal, nullptr, "Open", nullptr, nullptr, nullptr,
            XDP_OPEN_FILE_FLAG_NONE, nullptr, &LibportalClient::finished, &dialog);
        const guint timeout = g_timeout_add(dialogTimeoutMs, &LibportalClient::timedOut, &dialog);
        while (!dialog.result && !dialog.timedOut)
            g_main_context_iteration(nullptr, TRUE);
        if (!dialog.timedOut)
            g_source_remove(timeout);
        QList<QUrl> files;
        if (!dialog.result)
            return files;
        GError *error = nullptr;
        GVariant *results = xdp_portal_open_file_finish(m_portal, dialog.result, &error);
        g_object_unref(dialog.result);
        if (!results) {
            g_clear_error(&error);
            return files;
        }
        const char **uris = nullptr;
        if (g_variant_lookup(results, "uris", "^a&s", &uris)) {
            for (const char **uri = uris; *uri; ++uri)
                files.append(QUrl(QString::fromUtf8(*uri), QUrl::TolerantMode));
            g_free(uris);
        }
        g_variant_unref(results);
        return files;
    }

    QString uniqueName() const override
    {
        return QString::fromLatin1(g_dbus_connection_get_unique_name(m_bus));
    }

    bool askBus(const QString &name) override { return askBusOverGDBus(m_bus, name); }

private:
    struct Dialog
    {
        GAsyncResult *result = nullptr;
        bool timedOut = false;
    };

    static void finished(GObject *, GAsyncResult *result, gpointer data)
    {
        static_cast<Dialog *>(data)->result = G_ASYNC_RESULT(g_object_ref(result));
    }

    static gboolean timedOut(gpointer data)
    {
        static_cast<Dialog *>(data)->timedOut = true;
        return G_SOURCE_REMOVE;
    }

    XdpPortal *m_portal;
    GDBusConnection *m_bus;
};

} // namespace

RoundTripClientPtr makeLibportalClient(QString *why)
{
    GError *error = nullptr;
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        *why = QStringLiteral("GDBus could not connect to the session bus: %1")
                   .arg(QString::fromUtf8(error->message));
        g_error_free(error);
        return nullptr;
    }
    XdpPortal *portal = xdp_portal_new();
    if (!portal) {
        *why = QStringLiteral("xdp_portal_new() gave no portal");
        g_object_unref(bus);
        return nullptr;
    }
    return RoundTripClientPtr(new LibportalClient(portal, bus));
}

// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

// The file chooser through libportal, as a GLib application uses it: one XdpPortal for the
// process, xdp_portal_open_file() and its _finish() from the callback, driven on the main
// thread's GLib main context. libportal goes over GDBus's shared session connection.
#include <libportal/portal.h>

#include "gdbusclient.h"

namespace {

class LibportalClient : public GDBusClient
{
public:
    LibportalClient(XdpPortal *portal, GDBusConnection *bus)
        : GDBusClient(bus), m_portal(portal) { }
    ~LibportalClient() override { g_object_unref(m_portal); }

    QList<QUrl> openFile() override
    {
        // Left to a callback that may still come when the dialog did not end in time.
        Dialog *dialog = new Dialog;
        xdp_portal_open_file(m_portal, nullptr, "Open", nullptr, nullptr, nullptr,
            XDP_OPEN_FILE_FLAG_NONE, nullptr, &LibportalClient::finished, dialog);
        QList<QUrl> files;
        if (!waitUntil(&dialog->ended))
            return files;
        GAsyncResult *result = dialog->result;
        delete dialog;
        GError *error = nullptr;
        GVariant *results = xdp_portal_open_file_finish(m_portal, result, &error);
        g_object_unref(result);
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

private:
    struct Dialog
    {
        GAsyncResult *result = nullptr;
        bool ended = false;
    };

    static void finished(GObject *, GAsyncResult *result, gpointer data)
    {
        Dialog *dialog = static_cast<Dialog *>(data);
        dialog->result = G_ASYNC_RESULT(g_object_ref(result));
        dialog->ended = true;
    }

    XdpPortal *m_portal;
};

} // namespace

RoundTripClientPtr makeLibportalClient(QString *why)
{
    GDBusConnection *bus = GDBusClient::sessionBus(why);
    if (!bus)
        return nullptr;
    XdpPortal *portal = xdp_portal_new();
    if (!portal) {
        *why = QStringLiteral("xdp_portal_new() gave no portal");
        g_object_unref(bus);
        return nullptr;
    }
    return RoundTripClientPtr(new LibportalClient(portal, bus));
}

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
        const std::vector<QList<QUrl>> files = openFilesAtOnce(1);
        return files.empty() ? QList<QUrl>() : files.front();
    }

    std::vector<QList<QUrl>> openFilesAtOnce(int count) override
    {
        // Left to callbacks that may still come when the dialogs did not end in time.
        Batch *batch = new Batch;
        batch->open = count;
        std::vector<Dialog *> dialogs;
        for (int i = 0; i < count; ++i) {
            Dialog *dialog = new Dialog { batch, nullptr };
            dialogs.push_back(dialog);
            xdp_portal_open_file(m_portal, nullptr, "Open", nullptr, nullptr, nullptr,
                XDP_OPEN_FILE_FLAG_NONE, nullptr, &LibportalClient::finished, dialog);
        }
        std::vector<QList<QUrl>> files(static_cast<size_t>(count));
        if (!waitUntil(&batch->ended))
            return files;
        delete batch;
        for (int i = 0; i < count; ++i) {
            files[size_t(i)] = finish(dialogs[size_t(i)]->result);
            delete dialogs[size_t(i)];
        }
        return files;
    }

private:
    struct Batch
    {
        int open = 0;
        bool ended = false;
    };
    struct Dialog
    {
        Batch *batch;
        GAsyncResult *result;
    };

    static void finished(GObject *, GAsyncResult *result, gpointer data)
    {
        Dialog *dialog = static_cast<Dialog *>(data);
        dialog->result = G_ASYNC_RESULT(g_object_ref(result));
        if (--dialog->batch->open == 0)
            dialog->batch->ended = true;
    }

    QList<QUrl> finish(GAsyncResult *result)
    {
        QList<QUrl> files;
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

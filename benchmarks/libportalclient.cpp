// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

// The file chooser through libportal, as a GLib application uses it: one XdpPortal for the
// process, xdp_portal_open_file() and its _finish() from the callback, driven on the main
// thread's GLib main context. libportal goes over GDBus's shared session connection.
#include <libportal/portal.h>

#include "gdbusclient.h"

namespace {

// Opens one or many portal dialogs as asynchronous libportal calls and collects their files. Each
// call gets a heap slot that its callback fills with the result, while a shared batch counts the
// calls still open. wait() runs the GLib main context until that count reaches zero, then finishes
// the results in the order the dialogs were started. A single dialog is simply a batch of one.
class LibportalClient : public GDBusClient
{
public:
    LibportalClient(XdpPortal *portal, GDBusConnection *bus)
        : GDBusClient(bus), m_portal(portal) { }
    ~LibportalClient() override { g_object_unref(m_portal); }

    QList<QUrl> openFile() override
    {
        const std::vector<QList<QUrl>> files = openFiles(1)->wait();
        return files.empty() ? QList<QUrl>() : files.front();
    }

    std::unique_ptr<OpenDialogs> openFiles(int count) override
    {
        // The calls only start here; their callbacks run once the main context is driven, normally
        // in wait().
        std::unique_ptr<Dialogs> dialogs(new Dialogs(this, count));
        for (Dialog *dialog : dialogs->dialogs) {
            xdp_portal_open_file(m_portal, nullptr, "Open", nullptr, nullptr, nullptr,
                XDP_OPEN_FILE_FLAG_NONE, nullptr, &LibportalClient::finished, dialog);
        }
        return dialogs;
    }

private:
    // Allocated apart from Dialogs because callbacks write to it and may arrive after that object
    // is gone.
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

    class Dialogs : public OpenDialogs
    {
    public:
        Dialogs(LibportalClient *client, int count) : m_client(client), m_batch(new Batch)
        {
            m_batch->open = count;
            // With no dialogs no callback would ever set this, and wait() would sit out its whole
            // time limit.
            m_batch->ended = count == 0;
            for (int i = 0; i < count; ++i)
                dialogs.push_back(new Dialog { m_batch, nullptr });
        }

        // Gives one list per dialog, all empty on a timeout. Success frees the batch, so this may
        // be called only once.
        std::vector<QList<QUrl>> wait() override
        {
            std::vector<QList<QUrl>> files(dialogs.size());
            // Left to callbacks that may still come when the dialogs did not end in time.
            if (!waitUntil(&m_batch->ended))
                return files;
            delete m_batch;
            for (size_t i = 0; i < dialogs.size(); ++i) {
                files[i] = m_client->finish(dialogs[i]->result);
                delete dialogs[i];
            }
            dialogs.clear();
            return files;
        }

        std::vector<Dialog *> dialogs;

    private:
        LibportalClient *m_client;
        Batch *m_batch;
    };

    static void finished(GObject *, GAsyncResult *result, gpointer data)
    {
        Dialog *dialog = static_cast<Dialog *>(data);
        // GIO drops its own reference after the callback, so one is kept here for finish() to
        // release.
        dialog->result = G_ASYNC_RESULT(g_object_ref(result));
        if (--dialog->batch->open == 0)
            dialog->batch->ended = true;
    }

    // Consumes the reference to result. A cancelled or failed dialog gives an empty list, just
    // like an answer without URIs.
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
        // This format allocates only the array; the strings still belong to results. Hence the
        // plain g_free(), and results must live until the URLs are built.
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
        // No client exists yet to take over this reference.
        g_object_unref(bus);
        return nullptr;
    }
    return RoundTripClientPtr(new LibportalClient(portal, bus));
}

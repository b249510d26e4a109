// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

// The file chooser through GTK 3's GtkFileChooserNative, which goes to the portal when
// GTK_USE_PORTAL=1: a new chooser for each dialog, as GTK applications make them, shown and
// waited for on the main thread's GLib main context. GTK opens the benchmark's own Xvfb and
// goes over GDBus's shared session connection.
#include <gtk/gtk.h>

#include "gdbusclient.h"

#include <cstdlib>

namespace {

class GtkClient : public GDBusClient
{
public:
    explicit GtkClient(GDBusConnection *bus) : GDBusClient(bus) { }

    QList<QUrl> openFile() override
    {
        GtkFileChooserNative *chooser = gtk_file_chooser_native_new(
            "Open", nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
        Dialog dialog;
        g_signal_connect(chooser, "response", G_CALLBACK(&GtkClient::responded), &dialog);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
        QList<QUrl> files;
        if (waitUntil(&dialog.ended) && dialog.response == GTK_RESPONSE_ACCEPT) {
            GSList *uris = gtk_file_chooser_get_uris(GTK_FILE_CHOOSER(chooser));
            for (GSList *uri = uris; uri; uri = uri->next)
                files.append(
                    QUrl(QString::fromUtf8(static_cast<char *>(uri->data)), QUrl::TolerantMode));
            g_slist_free_full(uris, g_free);
        }
        g_signal_handlers_disconnect_by_data(chooser, &dialog);
        gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser));
        g_object_unref(chooser);
        return files;
    }

private:
    struct Dialog
    {
        bool ended = false;
        int response = GTK_RESPONSE_NONE;
    };

    static void responded(GtkNativeDialog *, int response, gpointer data)
    {
        Dialog *dialog = static_cast<Dialog *>(data);
        dialog->ended = true;
        dialog->response = response;
    }
};

} // namespace

RoundTripClientPtr makeGtkClient(const QByteArray &display, QString *why)
{
    if (display.isEmpty()) {
        *why = QStringLiteral("no X server for GTK (Xvfb did not start)");
        return nullptr;
    }
    static bool initialized = false;
    if (!initialized) {
        // The portal for the file chooser; nothing of the desktop around it that would talk
        // to the bus or the disk on its own (accessibility bus, dconf, GVfs, volume monitors).
        setenv("GTK_USE_PORTAL", "1", 1);
        setenv("GDK_BACKEND", "x11", 1);
        setenv("DISPLAY", display.constData(), 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        setenv("GSETTINGS_BACKEND", "memory", 1);
        setenv("GIO_USE_VFS", "local", 1);
        setenv("GIO_USE_VOLUME_MONITOR", "unix", 1);
        unsetenv("GTK_MODULES");
        if (!gtk_init_check(nullptr, nullptr)) {
            *why = QStringLiteral("GTK could not open the display %1")
                       .arg(QString::fromLatin1(display));
            return nullptr;
        }
        initialized = true;
    }
    GDBusConnection *bus = GDBusClient::sessionBus(why);
    if (!bus)
        return nullptr;
    return RoundTripClientPtr(new GtkClient(bus));
}

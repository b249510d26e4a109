// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "qxdgdesktopportalwindowexport.h"
#include "qxdgdesktopportallogging.h"

#include <QtCore/QVector>
#include <QtGui/QGuiApplication>
#include <qpa/qplatformnativeinterface.h>

#ifdef QXDGDESKTOPPORTAL_WAYLAND
#include "xdg-foreign-unstable-v1-client-protocol.h"
#include "xdg-foreign-unstable-v2-client-protocol.h"

#include <dlfcn.h>

extern "C" {
// The protocol's tables name wl_surface only as the type of a request's argument, which
// libwayland-client does not read back. The library is not linked (an X11 application would
// load it for nothing), so the plugin gives that name itself.
const struct wl_interface wl_surface_interface = { "wl_surface", 4, 0, nullptr, 0, nullptr };
}
#endif

QT_BEGIN_NAMESPACE

namespace {

// The portal takes the handle as part of a string; only printable ASCII is passed on, and it
// is passed on byte for byte.
bool isPrintableAscii(const char *handle)
{
    if (!*handle)
        return false;
    for (const char *c = handle; *c; ++c) {
        if (*c < 0x20 || *c > 0x7e)
            return false;
    }
    return true;
}

} // namespace

#ifdef QXDGDESKTOPPORTAL_WAYLAND

// What every export of the application shares: libwayland-client as Qt's wayland platform has
// loaded it, the display, a registry of our own and the exporter. Everything lives on the
// display's default queue, so that Qt's own dispatch, on the GUI thread, hands us the
// compositor's answers: nothing here reads the display or waits for it.
struct QXdgDesktopPortalWaylandClient
{
    static QXdgDesktopPortalWaylandClient *instance;
    // The shared part, made at the first export; null with the reason where there is none.
    static QXdgDesktopPortalWaylandClient *forApplication(const char **why);

    ~QXdgDesktopPortalWaylandClient();
    bool resolve();
    void start();
    wl_proxy *marshal(wl_proxy *proxy, uint32_t opcode, const wl_interface *interface,
        uint32_t version, uint32_t flags, wl_argument *args = nullptr) const
    {
        return marshalArrayFlags(proxy, opcode, interface, version, flags, args);
    }
    void destroy(wl_proxy *proxy) const { marshal(proxy, 0, nullptr, 1, WL_MARSHAL_FLAG_DESTROY); }
    void flush() const { displayFlush(display); }
    // The exporter to use once the globals are known; null when there is none.
    void bindExporter();
    void exportSurface(QXdgDesktopPortalWindowExport *windowExport, wl_proxy *surface);

    static void global(
        void *data, wl_registry *, uint32_t name, const char *interface, uint32_t version);
    static void globalRemove(void *data, wl_registry *, uint32_t name);
    static void syncDone(void *data, wl_callback *, uint32_t);
    static void handle(void *data, void *, const char *handle);

    void *library = nullptr;
    wl_display *display = nullptr;
    wl_proxy *(*marshalArrayFlags)(
        wl_proxy *, uint32_t, const wl_interface *, uint32_t, uint32_t, wl_argument *)
        = nullptr;
    int (*addListener)(wl_proxy *, void (**)(void), void *) = nullptr;
    void (*proxyDestroy)(wl_proxy *) = nullptr;
    uint32_t (*proxyVersion)(wl_proxy *) = nullptr;
    int (*displayFlush)(wl_display *) = nullptr;
    int (*displayError)(wl_display *) = nullptr;
    const wl_interface *registryInterface = nullptr;
    const wl_interface *callbackInterface = nullptr;

    wl_proxy *registry = nullptr;
    wl_proxy *sync = nullptr; // until the globals are known
    bool globalsKnown = false;
    bool xdgShell = false;
    uint32_t exporterV1Name = 0;
    uint32_t exporterV2Name = 0;
    wl_proxy *exporter = nullptr;
    int exporterVersion = 0; // of xdg-foreign: 1 or 2
    uint32_t exporterName = 0;
    // Live exports; those still waiting for the globals have no exported object yet.
    QVector<QXdgDesktopPortalWindowExport *> exports;
};

QXdgDesktopPortalWaylandClient *QXdgDesktopPortalWaylandClient::instance = nullptr;

namespace {

const wl_registry_listener registryListener = {
    QXdgDesktopPortalWaylandClient::global,
    QXdgDesktopPortalWaylandClient::globalRemove,
};

const wl_callback_listener syncListener = { QXdgDesktopPortalWaylandClient::syncDone };

// Both versions' exported objects have the one event, handle(string).
void (*const exportedListener[])(void) = {
    reinterpret_cast<void (*)(void)>(QXdgDesktopPortalWaylandClient::handle),
};

// Qt 5.15 does not tell which shell its windows have, only that it takes xdg-shell when the
// compositor offers it and nobody asked for another: exporting any other surface with
// version 2 is a protocol error that ends the application's connection.
bool qtUsesXdgShell(bool offered)
{
    if (!offered)
        return false;
    const QByteArray asked = qgetenv("QT_WAYLAND_SHELL_INTEGRATION");
    return asked.isEmpty() || asked == "xdg-shell";
}

} // namespace

QXdgDesktopPortalWaylandClient *QXdgDesktopPortalWaylandClient::forApplication(const char **why)
{
    if (instance)
        return instance;
    if (!QXdgDesktopPortalWindowExport::isPlatformSupported()) {
        *why = "not on the wayland platform";
        return nullptr;
    }
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    auto *display = native
        ? static_cast<wl_display *>(native->nativeResourceForIntegration("wl_display"))
        : nullptr;
    if (!display) {
        *why = "no Wayland display";
        return nullptr;
    }
    auto *client = new QXdgDesktopPortalWaylandClient;
    client->display = display;
    if (!client->resolve()) {
        delete client;
        *why = "libwayland-client not loaded, or too old";
        return nullptr;
    }
    if (client->displayError(display)) {
        delete client;
        *why = "the Wayland connection has failed";
        return nullptr;
    }
    instance = client;
    client->start();
    return client;
}

bool QXdgDesktopPortalWaylandClient::resolve()
{
    // Loaded already by Qt's wayland platform; it is never loaded for us.
    library = dlopen("libwayland-client.so.0", RTLD_LAZY | RTLD_NOLOAD);
    if (!library)
        return false;
    const auto symbol = [this](auto &target, const char *name) {
        target = reinterpret_cast<std::remove_reference_t<decltype(target)>>(dlsym(library, name));
        return target != nullptr;
    };
    return symbol(marshalArrayFlags, "wl_proxy_marshal_array_flags")
        && symbol(addListener, "wl_proxy_add_listener") && symbol(proxyDestroy, "wl_proxy_destroy")
        && symbol(proxyVersion, "wl_proxy_get_version") && symbol(displayFlush, "wl_display_flush")
        && symbol(displayError, "wl_display_get_error")
        && symbol(registryInterface, "wl_registry_interface")
        && symbol(callbackInterface, "wl_callback_interface");
}

void QXdgDesktopPortalWaylandClient::start()
{
    auto *displayProxy = reinterpret_cast<wl_proxy *>(display);
    const uint32_t version = proxyVersion(displayProxy);
    wl_argument newId[1] = {};
    registry = marshal(displayProxy, WL_DISPLAY_GET_REGISTRY, registryInterface, version, 0, newId);
    if (registry) {
        addListener(registry,
            reinterpret_cast<void (**)(void)>(
                const_cast<wl_registry_listener *>(&registryListener)),
            this);
    }
    // Answered once the compositor has sent the registry's globals.
    sync = marshal(displayProxy, WL_DISPLAY_SYNC, callbackInterface, version, 0, newId);
    if (sync) {
        addListener(sync,
            reinterpret_cast<void (**)(void)>(const_cast<wl_callback_listener *>(&syncListener)),
            this);
    }
    flush();
}

QXdgDesktopPortalWaylandClient::~QXdgDesktopPortalWaylandClient()
{
    if (display) {
        if (exporter)
            destroy(exporter);
        if (sync)
            proxyDestroy(sync);
        if (registry)
            proxyDestroy(registry);
        if (displayFlush)
            flush();
    }
    if (library)
        dlclose(library);
}

void QXdgDesktopPortalWaylandClient::global(
    void *data, wl_registry *, uint32_t name, const char *interface, uint32_t)
{
    auto *client = static_cast<QXdgDesktopPortalWaylandClient *>(data);
    const QLatin1String global(interface);
    if (global == QLatin1String("zxdg_exporter_v2"))
        client->exporterV2Name = name;
    else if (global == QLatin1String("zxdg_exporter_v1"))
        client->exporterV1Name = name;
    else if (global == QLatin1String("xdg_wm_base"))
        client->xdgShell = true;
}

void QXdgDesktopPortalWaylandClient::globalRemove(void *data, wl_registry *, uint32_t name)
{
    auto *client = static_cast<QXdgDesktopPortalWaylandClient *>(data);
    if (name == client->exporterV1Name)
        client->exporterV1Name = 0;
    if (name == client->exporterV2Name)
        client->exporterV2Name = 0;
    if (client->exporter && name == client->exporterName) {
        client->destroy(client->exporter);
        client->exporter = nullptr;
        client->exporterVersion = 0;
    }
}

void QXdgDesktopPortalWaylandClient::syncDone(void *data, wl_callback *, uint32_t)
{
    auto *client = static_cast<QXdgDesktopPortalWaylandClient *>(data);
    client->proxyDestroy(client->sync);
    client->sync = nullptr;
    client->globalsKnown = true;
    client->bindExporter();
    const auto waiting = client->exports;
    for (QXdgDesktopPortalWindowExport *windowExport : waiting)
        windowExport->exportSurface();
}

void QXdgDesktopPortalWaylandClient::bindExporter()
{
    if (exporter || !registry)
        return;
    // Version 2 only for an xdg toplevel; version 1 takes any surface.
    const bool useV2 = exporterV2Name && qtUsesXdgShell(xdgShell);
    const uint32_t name = useV2 ? exporterV2Name : exporterV1Name;
    if (!name)
        return;
    const wl_interface *interface = useV2 ? &zxdg_exporter_v2_interface
                                          : &zxdg_exporter_v1_interface;
    wl_argument args[4] = {};
    args[0].u = name;
    args[1].s = interface->name;
    args[2].u = 1;
    exporter = marshal(registry, WL_REGISTRY_BIND, interface, 1, 0, args);
    if (!exporter)
        return;
    exporterName = name;
    exporterVersion = useV2 ? 2 : 1;
}

void QXdgDesktopPortalWaylandClient::exportSurface(
    QXdgDesktopPortalWindowExport *windowExport, wl_proxy *surface)
{
    wl_argument args[2] = {};
    args[1].o = reinterpret_cast<wl_object *>(surface);
    auto *exported = exporterVersion == 2
        ? marshal(
            exporter, ZXDG_EXPORTER_V2_EXPORT_TOPLEVEL, &zxdg_exported_v2_interface, 1, 0, args)
        : marshal(exporter, ZXDG_EXPORTER_V1_EXPORT, &zxdg_exported_v1_interface, 1, 0, args);
    if (!exported) {
        windowExport->fail("the export could not be made");
        return;
    }
    addListener(exported, const_cast<void (**)(void)>(exportedListener), windowExport);
    windowExport->m_exported = exported;
    flush();
}

void QXdgDesktopPortalWaylandClient::handle(void *data, void *, const char *handle)
{
    static_cast<QXdgDesktopPortalWindowExport *>(data)->takeHandle(handle);
}

#endif // QXDGDESKTOPPORTAL_WAYLAND

bool QXdgDesktopPortalWindowExport::isPlatformSupported()
{
#ifdef QXDGDESKTOPPORTAL_WAYLAND
    // Also wayland-egl and the like, which are the same platform plugin.
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
#else
    return false;
#endif
}

QXdgDesktopPortalWindowExport::QXdgDesktopPortalWindowExport(QWindow *window, QObject *parent)
    : QObject(parent)
{
    // A native child window has no toplevel of its own: its window's is the parent.
    while (window && window->parent())
        window = window->parent();
    m_window = window;
#ifdef QXDGDESKTOPPORTAL_WAYLAND
    const char *why = nullptr;
    QXdgDesktopPortalWaylandClient *client = nullptr;
    if (!window)
        why = "no parent window";
    else if (window->type() == Qt::Popup || window->type() == Qt::ToolTip)
        why = "the parent window is a popup";
    else
        client = QXdgDesktopPortalWaylandClient::forApplication(&why);
    if (!client) {
        fail(why);
        return;
    }
    client->exports.append(this);
    if (client->globalsKnown)
        exportSurface();
#else
    fail("built without Wayland support");
#endif
}

QXdgDesktopPortalWindowExport::~QXdgDesktopPortalWindowExport()
{
    release();
}

void QXdgDesktopPortalWindowExport::exportSurface()
{
#ifdef QXDGDESKTOPPORTAL_WAYLAND
    QXdgDesktopPortalWaylandClient *client = QXdgDesktopPortalWaylandClient::instance;
    if (!client || m_done)
        return;
    // The surface of now: the window may have been hidden, or shown again, since.
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    void *surface = m_window && m_window->isVisible() && m_window->handle()
        ? native->nativeResourceForWindow("surface", m_window)
        : nullptr;
    if (!surface) {
        fail("the parent window is not shown");
        return;
    }
    if (!client->exporter) {
        fail(client->exporterV1Name || client->exporterV2Name
                ? "no xdg-foreign version the shell allows"
                : "the compositor offers no xdg-foreign exporter");
        return;
    }
    client->exportSurface(this, static_cast<wl_proxy *>(surface));
    if (m_exported) {
        qCInfo(lcXdgDesktopPortal, "Parent window exported with xdg-foreign version %d",
            client->exporterVersion);
    }
#endif
}

void QXdgDesktopPortalWindowExport::takeHandle(const char *handle)
{
    if (m_done)
        return;
    if (!isPrintableAscii(handle)) {
        fail("the compositor named the window with a handle that is not printable ASCII");
        return;
    }
    m_done = true;
    const QString parentWindow = QLatin1String("wayland:") + QString::fromLatin1(handle);
    // From the event loop, not from inside Qt's dispatch of the display.
    QMetaObject::invokeMethod(
        this,
        [this, parentWindow] {
            if (!m_released)
                Q_EMIT parentWindowKnown(parentWindow);
        },
        Qt::QueuedConnection);
}

void QXdgDesktopPortalWindowExport::fail(const char *why)
{
    if (m_done)
        return;
    m_done = true;
    qCInfo(lcXdgDesktopPortal, "No parent window for the portal: %s", why);
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!m_released)
                Q_EMIT parentWindowKnown(QString());
        },
        Qt::QueuedConnection);
}

void QXdgDesktopPortalWindowExport::release()
{
    m_done = true;
    m_released = true;
#ifdef QXDGDESKTOPPORTAL_WAYLAND
    QXdgDesktopPortalWaylandClient *client = QXdgDesktopPortalWaylandClient::instance;
    if (!client)
        return;
    client->exports.removeOne(this);
    if (!m_exported)
        return;
    client->destroy(static_cast<wl_proxy *>(m_exported));
    m_exported = nullptr;
    client->flush();
#endif
}

void QXdgDesktopPortalWindowExport::releaseAll()
{
#ifdef QXDGDESKTOPPORTAL_WAYLAND
    QXdgDesktopPortalWaylandClient *client = QXdgDesktopPortalWaylandClient::instance;
    if (!client)
        return;
    const auto exports = client->exports;
    for (QXdgDesktopPortalWindowExport *windowExport : exports)
        windowExport->release();
    QXdgDesktopPortalWaylandClient::instance = nullptr;
    delete client;
#endif
}

QT_END_NAMESPACE

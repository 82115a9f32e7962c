// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/xcblib.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

namespace {

// Resolves libxcb at run time and wraps the few operations needed on the connection that Qt
// opened. XcbLib fills a table of function pointers once; callers get Qt's connection from
// XcbConnection and pass both to the helpers for the root window and event masks. A null from
// either means there is no X11 to work with, so both are checked before any helper is called. The
// connection stays Qt's and must not be closed here.
template <class F> bool Load(void *lib, const char *name, F *fn)
{
    *fn = reinterpret_cast<F>(dlsym(lib, name));
    return *fn != nullptr;
}

// All or nothing: the first missing symbol stops the chain, and XcbLib then hands out null instead
// of a half-filled table.
bool LoadAll(void *lib, XcbApi *api)
{
    return Load(lib, "xcb_get_setup", &api->get_setup) &&
        Load(lib, "xcb_setup_roots_iterator", &api->setup_roots_iterator) &&
        Load(lib, "xcb_screen_next", &api->screen_next) &&
        Load(lib, "xcb_get_keyboard_mapping", &api->get_keyboard_mapping) &&
        Load(lib, "xcb_get_keyboard_mapping_reply", &api->get_keyboard_mapping_reply) &&
        Load(lib, "xcb_get_keyboard_mapping_keysyms", &api->get_keyboard_mapping_keysyms) &&
        Load(lib, "xcb_grab_key_checked", &api->grab_key_checked) &&
        Load(lib, "xcb_ungrab_key", &api->ungrab_key) &&
        Load(lib, "xcb_request_check", &api->request_check) && Load(lib, "xcb_flush", &api->flush) &&
        Load(lib, "xcb_intern_atom", &api->intern_atom) &&
        Load(lib, "xcb_intern_atom_reply", &api->intern_atom_reply) &&
        Load(lib, "xcb_get_selection_owner", &api->get_selection_owner) &&
        Load(lib, "xcb_get_selection_owner_reply", &api->get_selection_owner_reply) &&
        Load(lib, "xcb_get_window_attributes", &api->get_window_attributes) &&
        Load(lib, "xcb_get_window_attributes_reply", &api->get_window_attributes_reply) &&
        Load(lib, "xcb_change_window_attributes", &api->change_window_attributes);
}

}  // namespace

const XcbApi *XcbLib()
{
    static XcbApi api{};
    // Runs once, and a failure is remembered, not retried. The library is left open on success,
    // because the table points into it.
    static bool ok = [] {
        void *lib = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
        return lib && LoadAll(lib, &api);
    }();
    return ok ? &api : nullptr;
}

xcb_connection_t *XcbConnection()
{
    auto *app = qGuiApp;
    if (!app || QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    auto *x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// "[host]:display[.screen]", as the connection was opened with it.
int XcbScreenNumber()
{
    const char *display = getenv("DISPLAY");
    const char *colon = display ? strrchr(display, ':') : nullptr;
    // Searched after the last colon, so dots in a host name don't count: "a.b:0.1" gives 1, ":0"
    // gives 0.
    const char *dot = colon ? strchr(colon, '.') : nullptr;
    return dot ? atoi(dot + 1) : 0;
}

xcb_window_t XcbRootWindow(const XcbApi *api, xcb_connection_t *c)
{
    xcb_screen_iterator_t it = api->setup_roots_iterator(api->get_setup(c));
    xcb_window_t root = it.data ? it.data->root : 0;
    // rem counts the current screen too, so the walk stops at the last one: with two screens,
    // number 3 still yields screen 1's root. Without any screen the result is 0.
    for (int n = XcbScreenNumber(); n > 0 && it.rem > 1; n--) {
        api->screen_next(&it);
        root = it.data->root;
    }
    return root;
}

void XcbAddEventMask(const XcbApi *api, xcb_connection_t *c, xcb_window_t win, uint32_t events)
{
    xcb_get_window_attributes_reply_t *attrs =
        api->get_window_attributes_reply(c, api->get_window_attributes(c, win), nullptr);
    if (!attrs) return;  // the window is gone already
    // your_event_mask holds this client's own selection: KEY_PRESS (0x1) with STRUCTURE_NOTIFY
    // (0x20000) added becomes 0x20001.
    uint32_t mask = attrs->your_event_mask | events;
    free(attrs);
    api->change_window_attributes(c, win, XCB_CW_EVENT_MASK, &mask);
    // Otherwise the change could wait in xcb's output buffer while events are already being
    // missed.
    api->flush(c);
}

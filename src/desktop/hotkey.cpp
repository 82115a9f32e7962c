// SPDX-License-Identifier: GPL-3.0-or-later
// X11 key grabs through the connection Qt's xcb platform already holds.
#include "desktop/hotkey.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <cstdlib>
#include <map>

#include "desktop/xcblib.h"

namespace {

// The X keysym of a virtual key; 0 when there is none.
uint32_t KeysymOf(unsigned vk)
{
    if (vk >= 'A' && vk <= 'Z') return vk - 'A' + 'a';
    if ((vk >= '0' && vk <= '9') || vk == ' ') return vk;
    if (vk >= 0x70 && vk <= 0x87) return 0xFFBE + (vk - 0x70);  // F1..F24
    if (vk >= 0x60 && vk <= 0x69) return 0xFFB0 + (vk - 0x60);  // keypad digits
    if (vk >= 0x21 && vk <= 0x28) {
        static const uint32_t kNav[] = {0xFF55, 0xFF56, 0xFF57, 0xFF50, 0xFF51, 0xFF52, 0xFF53, 0xFF54};
        return kNav[vk - 0x21];  // PageUp, PageDown, End, Home, arrows
    }
    switch (vk) {
    case 0x08: return 0xFF08;
    case 0x09: return 0xFF09;
    case 0x0D: return 0xFF0D;
    case 0x1B: return 0xFF1B;
    case 0x2D: return 0xFF63;
    case 0x2E: return 0xFFFF;
    default: return 0;
    }
}

xcb_keycode_t KeycodeOf(const XcbApi *api, xcb_connection_t *c, uint32_t keysym)
{
    const xcb_setup_t *setup = api->get_setup(c);
    int first = setup->min_keycode;
    int count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t *reply =
        api->get_keyboard_mapping_reply(c, api->get_keyboard_mapping(c, first, count), nullptr);
    if (!reply) return 0;
    const xcb_keysym_t *syms = api->get_keyboard_mapping_keysyms(reply);
    int per = reply->keysyms_per_keycode;
    xcb_keycode_t found = 0;
    for (int k = 0; k < count && !found; k++) {
        for (int j = 0; j < per && j < 2; j++) {
            if (syms[k * per + j] == keysym) {
                found = xcb_keycode_t(first + k);
                break;
            }
        }
    }
    free(reply);
    return found;
}

uint16_t XModifiers(unsigned mods)
{
    uint16_t m = 0;
    if (mods & MOD_ALT) m |= XCB_MOD_MASK_1;
    if (mods & MOD_CONTROL) m |= XCB_MOD_MASK_CONTROL;
    if (mods & MOD_SHIFT) m |= XCB_MOD_MASK_SHIFT;
    if (mods & MOD_WIN) m |= XCB_MOD_MASK_4;
    return m;
}

// Caps Lock and Num Lock must not stop a hot key: grab those variants too.
const uint16_t kLockVariants[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
constexpr uint16_t kRelevantMods =
    XCB_MOD_MASK_1 | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_4;

struct Grab {
    QWidget *win;
    xcb_keycode_t keycode;
    uint16_t mods;
};

std::map<int, Grab> g_grabs;
HotKeySink g_sink;

void Ungrab(const XcbApi *api, xcb_connection_t *c, const Grab &g)
{
    xcb_window_t root = XcbRootWindow(api, c);
    for (uint16_t v : kLockVariants) api->ungrab_key(c, g.keycode, root, uint16_t(g.mods | v));
    api->flush(c);
}

class KeyFilter : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        if (type != "xcb_generic_event_t" || g_grabs.empty()) return false;
        auto *ev = static_cast<xcb_generic_event_t *>(message);
        if ((ev->response_type & ~0x80) != XCB_KEY_PRESS) return false;
        auto *key = reinterpret_cast<xcb_key_press_event_t *>(ev);
        if (key->event != key->root) return false;
        for (const auto &[id, g] : g_grabs) {
            if (g.keycode == key->detail && g.mods == (key->state & kRelevantMods)) {
                if (g_sink) g_sink(g.win, id);
                return true;
            }
        }
        return false;
    }
};

void EnsureFilter()
{
    static KeyFilter *filter = nullptr;
    if (filter || !QCoreApplication::instance()) return;
    filter = new KeyFilter;
    QCoreApplication::instance()->installNativeEventFilter(filter);
}

}  // namespace

void SetHotKeySink(HotKeySink sink) { g_sink = std::move(sink); }

bool HotKeysAvailable() { return XcbConnection() && XcbLib(); }

bool RegisterHotKey(QWidget *win, int id, unsigned modifiers, unsigned vk)
{
    xcb_connection_t *c = XcbConnection();
    const XcbApi *api = c ? XcbLib() : nullptr;
    if (!api) return false;
    UnregisterHotKey(win, id);
    uint32_t keysym = KeysymOf(vk);
    xcb_keycode_t keycode = keysym ? KeycodeOf(api, c, keysym) : 0;
    if (!keycode) return false;
    Grab g{win, keycode, XModifiers(modifiers)};
    xcb_window_t root = XcbRootWindow(api, c);
    bool ok = true;
    for (uint16_t v : kLockVariants) {
        xcb_void_cookie_t cookie = api->grab_key_checked(c, 1, root, uint16_t(g.mods | v), keycode,
                                                         XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        if (xcb_generic_error_t *err = api->request_check(c, cookie)) {
            free(err);
            ok = false;
        }
    }
    if (!ok) {
        Ungrab(api, c, g);
        return false;
    }
    api->flush(c);
    EnsureFilter();
    g_grabs[id] = g;
    return true;
}

bool UnregisterHotKey(QWidget *win, int id)
{
    auto it = g_grabs.find(id);
    if (it == g_grabs.end() || it->second.win != win) return false;
    xcb_connection_t *c = XcbConnection();
    if (const XcbApi *api = c ? XcbLib() : nullptr) Ungrab(api, c, it->second);
    g_grabs.erase(it);
    return true;
}

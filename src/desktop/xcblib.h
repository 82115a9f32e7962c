// SPDX-License-Identifier: GPL-3.0-or-later
// The few libxcb calls the platform units make on the connection Qt's xcb
// platform holds. libxcb is looked up at run time, so nothing links against
// it and other platforms run unchanged.
#pragma once
#include <xcb/xcb.h>

struct XcbApi {
    const xcb_setup_t *(*get_setup)(xcb_connection_t *);
    xcb_screen_iterator_t (*setup_roots_iterator)(const xcb_setup_t *);
    void (*screen_next)(xcb_screen_iterator_t *);
    xcb_get_keyboard_mapping_cookie_t (*get_keyboard_mapping)(xcb_connection_t *, xcb_keycode_t, uint8_t);
    xcb_get_keyboard_mapping_reply_t *(*get_keyboard_mapping_reply)(xcb_connection_t *,
                                                                    xcb_get_keyboard_mapping_cookie_t,
                                                                    xcb_generic_error_t **);
    xcb_keysym_t *(*get_keyboard_mapping_keysyms)(const xcb_get_keyboard_mapping_reply_t *);
    xcb_void_cookie_t (*grab_key_checked)(xcb_connection_t *, uint8_t, xcb_window_t, uint16_t, xcb_keycode_t,
                                          uint8_t, uint8_t);
    xcb_void_cookie_t (*ungrab_key)(xcb_connection_t *, xcb_keycode_t, xcb_window_t, uint16_t);
    xcb_generic_error_t *(*request_check)(xcb_connection_t *, xcb_void_cookie_t);
    int (*flush)(xcb_connection_t *);
    xcb_intern_atom_cookie_t (*intern_atom)(xcb_connection_t *, uint8_t, uint16_t, const char *);
    xcb_intern_atom_reply_t *(*intern_atom_reply)(xcb_connection_t *, xcb_intern_atom_cookie_t,
                                                  xcb_generic_error_t **);
    xcb_get_selection_owner_cookie_t (*get_selection_owner)(xcb_connection_t *, xcb_atom_t);
    xcb_get_selection_owner_reply_t *(*get_selection_owner_reply)(xcb_connection_t *,
                                                                  xcb_get_selection_owner_cookie_t,
                                                                  xcb_generic_error_t **);
    xcb_get_window_attributes_cookie_t (*get_window_attributes)(xcb_connection_t *, xcb_window_t);
    xcb_get_window_attributes_reply_t *(*get_window_attributes_reply)(xcb_connection_t *,
                                                                      xcb_get_window_attributes_cookie_t,
                                                                      xcb_generic_error_t **);
    xcb_void_cookie_t (*change_window_attributes)(xcb_connection_t *, xcb_window_t, uint32_t, const void *);
};

// The loaded calls; null when libxcb cannot be loaded.
const XcbApi *XcbLib();
// Qt's connection when the program runs on the xcb platform, else null.
xcb_connection_t *XcbConnection();
// The root window of the connection's default screen.
xcb_window_t XcbRootWindow(const XcbApi *api, xcb_connection_t *c);
// The number of the default screen (the one $DISPLAY names).
int XcbScreenNumber();
// Adds events to the ones this client selected on a window, keeping the
// others (Qt shares the connection, and a plain change would replace its mask).
void XcbAddEventMask(const XcbApi *api, xcb_connection_t *c, xcb_window_t win, uint32_t events);

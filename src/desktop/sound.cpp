// SPDX-License-Identifier: GPL-3.0-or-later
// libcanberra when it was found at build time; otherwise only the beep.
#include "desktop/sound.h"

#include <QApplication>
#include <string>

#include "platform/codepage.h"

#ifdef BREMO_HAVE_CANBERRA
#include <canberra.h>
#endif

namespace {

#ifdef BREMO_HAVE_CANBERRA
// One context for the process, made on first use (main thread).
ca_context *Context()
{
    static ca_context *ctx = [] {
        ca_context *c = nullptr;
        if (ca_context_create(&c) != CA_SUCCESS) return static_cast<ca_context *>(nullptr);
        ca_context_change_props(c, CA_PROP_APPLICATION_NAME, "Bremo", CA_PROP_APPLICATION_ID, "tavok",
                                nullptr);
        return c;
    }();
    return ctx;
}
#endif

}  // namespace

bool PlaySoundFile(const char *path)
{
    if (!path || !*path) return false;
#ifdef BREMO_HAVE_CANBERRA
    ca_context *c = Context();
    if (!c) return false;
    std::string file = ToUtf8(path);
    return ca_context_play(c, 0, CA_PROP_MEDIA_FILENAME, file.c_str(), nullptr) == CA_SUCCESS;
#else
    return false;
#endif
}

bool PlayEventSound()
{
#ifdef BREMO_HAVE_CANBERRA
    ca_context *c = Context();
    if (!c) return false;
    return ca_context_play(c, 0, CA_PROP_EVENT_ID, "message-new-instant", CA_PROP_EVENT_DESCRIPTION,
                           "Message received", nullptr) == CA_SUCCESS;
#else
    return false;
#endif
}

void PlayBeep() { QApplication::beep(); }

void PlayArrivalSound(const char *soundFile)
{
    if (soundFile && *soundFile && PlaySoundFile(soundFile)) return;
    if (PlayEventSound()) return;
    PlayBeep();
}

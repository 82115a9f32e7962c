// SPDX-License-Identifier: GPL-3.0-or-later
// libcanberra when it was found at build time; otherwise only the beep.
#include "desktop/sound.h"

#include <QApplication>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "platform/codepage.h"
#include "platform/logcat.h"

#ifdef BREMO_HAVE_CANBERRA
#include <canberra.h>
#endif

namespace {

#ifdef BREMO_HAVE_CANBERRA
// One context for the process, made on first use (main thread); none where
// no sound can be heard, said once.
ca_context *Context()
{
    static ca_context *ctx = [] {
        const char *runtime = getenv("XDG_RUNTIME_DIR");
        if (!SoundOutputPresent("/proc/asound/cards", runtime ? runtime : "")) {
            qCWarning(lcDesktop, "sound: no sound card and no sound server; arriving messages only beep");
            return static_cast<ca_context *>(nullptr);
        }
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

bool SoundOutputPresent(const char *cardsFile, const char *runtimeDir)
{
    const char *server = getenv("PULSE_SERVER");
    if (server && *server) return true;
    if (runtimeDir && *runtimeDir)
        for (const char *socket : {"/pulse/native", "/pipewire-0"})
            if (access((std::string(runtimeDir) + socket).c_str(), F_OK) == 0) return true;
    // A card line begins with its number: " 0 [PCH            ]: HDA-Intel ...".
    std::ifstream cards(cardsFile);
    std::string line;
    while (std::getline(cards, line)) {
        size_t at = line.find_first_not_of(' ');
        if (at != std::string::npos && line[at] >= '0' && line[at] <= '9') return true;
    }
    return false;
}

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

// SPDX-License-Identifier: GPL-3.0-or-later
// libcanberra when its headers were found at build time, opened with the
// first sound rather than at start (it brings five libraries of its own);
// otherwise, or when it is not installed, only the beep.
#include "desktop/sound.h"

#include <QApplication>
#include <cstdlib>
#include <dlfcn.h>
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
struct CanberraApi {
    int (*create)(ca_context **c);
    int (*changeProps)(ca_context *c, ...);
    int (*play)(ca_context *c, uint32_t id, ...);
    ca_context *ctx;
};

bool LoadCanberra(CanberraApi *api)
{
    void *lib = dlopen("libcanberra.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return false;
    api->create = reinterpret_cast<decltype(api->create)>(dlsym(lib, "ca_context_create"));
    api->changeProps = reinterpret_cast<decltype(api->changeProps)>(dlsym(lib, "ca_context_change_props"));
    api->play = reinterpret_cast<decltype(api->play)>(dlsym(lib, "ca_context_play"));
    if (!api->create || !api->changeProps || !api->play || api->create(&api->ctx) != CA_SUCCESS) return false;
    api->changeProps(api->ctx, CA_PROP_APPLICATION_NAME, "Bremo", CA_PROP_APPLICATION_ID, "tavok", nullptr);
    return true;
}

// One context for the process, made on first use (main thread); null when
// the library or its context is missing, or where no sound can be heard
// (said once).
bool LoadWhereHeard(CanberraApi *api)
{
    const char *runtime = getenv("XDG_RUNTIME_DIR");
    if (!SoundOutputPresent("/proc/asound/cards", runtime ? runtime : "")) {
        qCWarning(lcDesktop, "sound: no sound card and no sound server; arriving messages only beep");
        return false;
    }
    return LoadCanberra(api);
}

const CanberraApi *Canberra()
{
    static CanberraApi api{};
    static const bool loaded = LoadWhereHeard(&api);
    return loaded ? &api : nullptr;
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
    const CanberraApi *ca = Canberra();
    if (!ca) return false;
    std::string file = ToUtf8(path);
    return ca->play(ca->ctx, 0, CA_PROP_MEDIA_FILENAME, file.c_str(), nullptr) == CA_SUCCESS;
#else
    return false;
#endif
}

bool PlayEventSound()
{
#ifdef BREMO_HAVE_CANBERRA
    const CanberraApi *ca = Canberra();
    if (!ca) return false;
    return ca->play(ca->ctx, 0, CA_PROP_EVENT_ID, "message-new-instant", CA_PROP_EVENT_DESCRIPTION,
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

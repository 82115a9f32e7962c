// SPDX-License-Identifier: GPL-3.0-or-later
// Whether a sound can be heard: a sound server's socket or a listed card.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "desktop/sound.h"
#include "support/testhome.h"

namespace fs = std::filesystem;

// Builds a card list and a runtime folder for each row and compares the answer of
// SoundOutputPresent with the row. Either source is enough alone: a listed card without a server,
// or a server's entry without a card. Plain files take the place of sockets, so presence by name
// is what counts here.
TEST(SoundOutput, NeedsAServerSocketOrACard)
{
    const fs::path dir = fs::path(TestHome()) / ("sound-" + std::to_string(getpid()));
    fs::create_directories(dir / "run" / "pulse");
    const std::string cards = (dir / "cards").string(), run = (dir / "run").string();
    // A server named in the environment counts as output too, so a value inherited from the
    // desktop would upset the rows that expect none.
    unsetenv("PULSE_SERVER");
    struct Case {
        const char *cards;  // nullptr: no such file
        bool pulse, pipewire, present;
    } cases[] = {
        {nullptr, false, false, false},
        {"--- no soundcards ---\n", false, false, false},
        {" 0 [PCH            ]: HDA-Intel - HDA Intel PCH\n      HDA Intel PCH at 0xf7f10000 irq 33\n", false,
         false, true},
        {"--- no soundcards ---\n", true, false, true},
        {nullptr, false, true, true},
    };
    for (const Case &c : cases) {
        // Each row starts clean; files left by the row before would change its answer.
        fs::remove(cards);
        if (c.cards) std::ofstream(cards) << c.cards;
        fs::remove(dir / "run" / "pulse" / "native");
        fs::remove(dir / "run" / "pipewire-0");
        if (c.pulse) std::ofstream(dir / "run" / "pulse" / "native") << "";
        if (c.pipewire) std::ofstream(dir / "run" / "pipewire-0") << "";
        EXPECT_EQ(SoundOutputPresent(cards.c_str(), run.c_str()), c.present)
            << (c.cards ? c.cards : "(no file)") << " pulse " << c.pulse << " pipewire " << c.pipewire;
    }
    // The last row left no card list and its runtime folder is not passed on, so the variable
    // alone must give the answer.
    setenv("PULSE_SERVER", "tcp:sound.example:4713", 1);
    EXPECT_TRUE(SoundOutputPresent(cards.c_str(), ""));
    unsetenv("PULSE_SERVER");
    fs::remove_all(dir);
}

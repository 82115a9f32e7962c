// SPDX-License-Identifier: GPL-3.0-or-later
// Popup menus: the messages around a run, the chosen command, item state.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

#include "fwfixture.h"
#include "framework/tmenu.h"
#include "framework/twin.h"
#include "platform/codepage.h"

namespace {
// Runs a popup menu against a window that records what it is told, with a test callback standing
// in for the user's choice. The test first builds a menu with a sub-menu and queries its items,
// then tracks it in two ways: by default the choice reaches the owner later as a command, while
// TPM_RETURNCMD hands it back as the result. Because the command is delivered late, messages have
// to be pumped before the recorded commands are checked.
class MenuOwner : public TWin {
public:
    std::vector<UINT> messages;
    std::vector<WORD> commands;
    std::vector<WPARAM> selects;
    BOOL EvInitMenu(UINT m, HMENU, UINT, UINT) override
    {
        messages.push_back(m);
        return TRUE;
    }
    BOOL EvMenuSelect(UINT item, UINT flags, HMENU) override
    {
        // Packs the item into the low word and the flags into the high word, so one vector keeps
        // each pair together; the test splits them with LOWORD and HIWORD.
        selects.push_back(MAKEWPARAM(item, flags));
        return TRUE;
    }
    BOOL EvCommand(WORD, WORD id, LPARAM) override
    {
        commands.push_back(id);
        return TRUE;
    }
};
}  // namespace

TEST(PopupMenu, RunSendsItsMessagesAndTheChosenCommand)
{
    MenuOwner owner;
    ASSERT_TRUE(owner.Create());
    HMENU menu = CreatePopupMenu();
    HMENU sub = CreatePopupMenu();
    AppendMenu(sub, MF_STRING, 11110, ToLocal("级别 1").c_str());
    AppendMenu(menu, MF_POPUP, reinterpret_cast<uintptr_t>(sub), ToLocal("优先级").c_str());
    AppendMenu(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenu(menu, MF_STRING | MF_CHECKED, 10023, ToLocal("固定窗口位置").c_str());
    AppendMenu(menu, MF_STRING | MF_GRAYED, 10036, ToLocal("保存列表顺序").c_str());

    // Only direct entries count: sub-menu, separator and two strings make 4, and the separator
    // takes position 1, which puts 10023 at position 2.
    EXPECT_EQ(GetMenuItemCount(menu), 4);
    EXPECT_EQ(GetMenuItemID(menu, 2), 10023u);
    EXPECT_EQ(GetMenuItemID(menu, 0), 0xFFFFFFFFu) << "a sub-menu has no id";
    EXPECT_EQ(GetSubMenu(menu, 0), sub);
    EXPECT_EQ(GetMenuState(menu, 10023, MF_BYCOMMAND) & MF_CHECKED, UINT(MF_CHECKED));
    EXPECT_EQ(GetMenuState(menu, 10036, MF_BYCOMMAND) & MF_GRAYED, UINT(MF_GRAYED));
    // The return value is the state before the call, hence MF_UNCHECKED here and MF_CHECKED when
    // the sub-menu is queried next.
    EXPECT_EQ(CheckMenuItem(menu, 11110, MF_CHECKED), DWORD(MF_UNCHECKED)) << "by command reaches sub-menus";
    EXPECT_EQ(GetMenuState(sub, 11110, MF_BYCOMMAND) & MF_CHECKED, UINT(MF_CHECKED));
    char text[32];
    GetMenuString(menu, 10023, text, sizeof(text), MF_BYCOMMAND);
    EXPECT_EQ(ToUtf8(text), "固定窗口位置");

    // While the menu runs, hovering an item reports it; closing reports "no item".
    QAction *fixed = menu->actions()[2];
    // The callback runs while the menu counts as open, so the hover it emits is reported to the
    // owner before 10023 is returned as the choice.
    SetMenuChoiceForTest([&](HMENU m) {
        emit m->hovered(fixed);
        return 10023u;
    });
    EXPECT_TRUE(TrackPopupMenu(menu, TPM_RIGHTBUTTON, 10, 10, 0, owner.Handle()));
    EXPECT_EQ(owner.messages, (std::vector<UINT>{WM_INITMENU, WM_INITMENUPOPUP}));
    ASSERT_EQ(owner.selects.size(), 2u);
    EXPECT_EQ(LOWORD(owner.selects[0]), 10023);
    EXPECT_TRUE(HIWORD(owner.selects[0]) & MF_CHECKED);
    EXPECT_EQ(HIWORD(owner.selects[1]), 0xFFFF);
    EXPECT_TRUE(owner.commands.empty()) << "the command comes after the menu has closed";
    PumpUntil([&] { return !owner.commands.empty(); });
    EXPECT_EQ(owner.commands, (std::vector<WORD>{10023}));

    SetMenuChoiceForTest([](HMENU) { return 11110u; });
    EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, 0, 0, 0, owner.Handle()), 11110);
    SetMenuChoiceForTest({});
    EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, 0, 0, 0, owner.Handle()), 0)
        << "offscreen menus are dismissed";
    // Pumping first gives a command posted by either TPM_RETURNCMD run the chance to arrive; the
    // count stays at 1, from the first run.
    PumpPending();
    EXPECT_EQ(owner.commands.size(), 1u);

    // The first run left entries here, which would hide whether the next hover adds one.
    owner.selects.clear();
    emit menu->hovered(fixed);  // outside a run nobody is told
    EXPECT_TRUE(owner.selects.empty());
    DestroyMenu(menu);
    owner.Destroy();
}

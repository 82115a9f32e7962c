// SPDX-License-Identifier: GPL-3.0-or-later
// The exported menu's layout and its change reports, asked directly (the bus
// side is driven with the real tray menu in the app tests).
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <vector>

#include "desktop/menuexport.h"

namespace {

// A menu like the program builds: mnemonics, a literal underscore, a check,
// a greyed item, a separator and a sub-menu. label names the first item.
QMenu *Build(const QString &label, bool withExtra)
{
    auto *m = new QMenu;
    m->addAction(label);
    m->addAction(QStringLiteral("A&&B_c"));
    QAction *check = m->addAction(QStringLiteral("Check"));
    check->setCheckable(true);
    check->setChecked(true);
    m->addAction(QStringLiteral("Grey"))->setEnabled(false);
    m->addSeparator();
    auto *sub = new QMenu(QStringLiteral("&Sub"), m);
    sub->addAction(QStringLiteral("Inner\tCtrl+I"));
    m->addMenu(sub);
    if (withExtra) m->addAction(QStringLiteral("Extra"));
    return m;
}

TEST(MenuExport, LayoutPropertiesAndWhatARebuildReports)
{
    QString label = QStringLiteral("&Open");
    bool extra = false;
    std::vector<std::pair<QString, int>> chosen;
    MenuExport menu([&] { return Build(label, extra); },
                    [&](QMenu *owner, int pos) { chosen.emplace_back(owner->actions()[pos]->text(), pos); });
    int layouts = 0;
    MenuItemPropsList updated;
    QObject::connect(&menu, &MenuExport::LayoutUpdated, [&](uint, int parent) { layouts += parent == 0; });
    QObject::connect(&menu, &MenuExport::ItemsPropertiesUpdated,
                     [&](const MenuItemPropsList &u, const MenuItemPropNamesList &) { updated = u; });

    MenuLayoutNode root;
    menu.GetLayout(0, -1, {}, root);
    ASSERT_EQ(root.children.size(), 6);
    auto prop = [&](int i, const char *name) {
        return root.children[i].props.value(QString::fromLatin1(name));
    };
    EXPECT_EQ(prop(0, "label").toString(), QStringLiteral("_Open"));
    EXPECT_EQ(prop(1, "label").toString(), QStringLiteral("A&B__c"));
    EXPECT_EQ(prop(2, "toggle-type").toString(), QStringLiteral("checkmark"));
    EXPECT_EQ(prop(2, "toggle-state").toInt(), 1);
    EXPECT_FALSE(prop(0, "toggle-type").isValid());
    EXPECT_EQ(prop(3, "enabled").toBool(), false);
    EXPECT_EQ(prop(4, "type").toString(), QStringLiteral("separator"));
    EXPECT_EQ(prop(5, "label").toString(), QStringLiteral("_Sub"));
    EXPECT_EQ(prop(5, "children-display").toString(), QStringLiteral("submenu"));
    ASSERT_EQ(root.children[5].children.size(), 1);
    EXPECT_EQ(root.children[5].children[0].props.value(QStringLiteral("label")).toString(),
              QStringLiteral("Inner"));

    // Depth and the names asked for limit the answer.
    MenuLayoutNode shallow;
    menu.GetLayout(0, 1, {QStringLiteral("label")}, shallow);
    EXPECT_TRUE(shallow.children[5].children.isEmpty());
    EXPECT_EQ(shallow.children[0].props.keys(), QStringList{QStringLiteral("label")});
    const int open = root.children[0].id, inner = root.children[5].children[0].id;
    EXPECT_EQ(menu.GetProperty(inner, QStringLiteral("label")).variant().toString(), QStringLiteral("Inner"));

    // Clicks run the item in its own menu; greyed items, separators and
    // sub-menus run nothing.
    menu.Event(inner, QStringLiteral("clicked"), QDBusVariant(0), 0);
    for (int i : {3, 4, 5}) menu.Event(root.children[i].id, QStringLiteral("clicked"), QDBusVariant(0), 0);
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0], std::make_pair(QStringLiteral("Inner\tCtrl+I"), 0));

    // Nothing new: nothing reported. A new label: the same ids, its change
    // reported. A new item: a new layout.
    EXPECT_FALSE(menu.AboutToShow(0));
    label = QStringLiteral("&Close");
    EXPECT_TRUE(menu.AboutToShow(0));
    ASSERT_EQ(updated.size(), 1);
    EXPECT_EQ(updated[0].id, open);
    EXPECT_EQ(updated[0].props.value(QStringLiteral("label")).toString(), QStringLiteral("_Close"));
    EXPECT_EQ(layouts, 0);
    extra = true;
    QList<int> errors;
    EXPECT_EQ(menu.AboutToShowGroup({0, 99999}, errors), QList<int>{0});
    EXPECT_EQ(errors, QList<int>{99999});
    EXPECT_EQ(layouts, 1);
    menu.GetLayout(0, -1, {}, root);
    EXPECT_EQ(root.children.size(), 7);
    EXPECT_EQ(menu.EventGroup({{open, QStringLiteral("clicked"), QDBusVariant(0), 0}}), QList<int>{open})
        << "an id of the old layout is gone";
}

}  // namespace

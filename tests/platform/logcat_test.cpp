// SPDX-License-Identifier: GPL-3.0-or-later
// The diagnostics categories: quiet in normal operation (warnings only), the
// Debug setting turns the debug and info lines on and off again.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/logcat.h"

namespace {

TEST(LogCategories, WarningsOnlyUntilTheDebugSettingAsks)
{
    if (getenv("QT_LOGGING_RULES")) GTEST_SKIP() << "QT_LOGGING_RULES decides here";
    for (const QLoggingCategory *c : {&lcNet(), &lcCrypto(), &lcTransfer(), &lcDesktop(), &lcWire()}) {
        SCOPED_TRACE(c->categoryName());
        EXPECT_TRUE(c->isWarningEnabled());
        EXPECT_FALSE(c->isInfoEnabled());
        EXPECT_FALSE(c->isDebugEnabled());
    }
    SetDebugLogging(true);
    EXPECT_TRUE(lcNet().isDebugEnabled());
    EXPECT_TRUE(lcTransfer().isInfoEnabled());
    SetDebugLogging(false);
    EXPECT_FALSE(lcNet().isDebugEnabled());
    EXPECT_TRUE(lcNet().isWarningEnabled());
}

}  // namespace

namespace {

// One rule for debug lines shows the info lines too; the warnings stay.
TEST(LogCategories, ADebugRuleBringsTheInfoLines)
{
    if (getenv("QT_LOGGING_RULES")) GTEST_SKIP() << "QT_LOGGING_RULES decides here";
    QLoggingCategory::setFilterRules(QStringLiteral("bremo.wire.debug=true"));
    EXPECT_TRUE(lcWire().isDebugEnabled());
    EXPECT_TRUE(lcWire().isInfoEnabled());
    EXPECT_FALSE(lcNet().isInfoEnabled()) << "other categories keep their own rules";
    QLoggingCategory::setFilterRules(QStringLiteral("bremo.*.debug=true"));
    EXPECT_TRUE(lcNet().isInfoEnabled());
    QLoggingCategory::setFilterRules(QString());
    EXPECT_FALSE(lcWire().isInfoEnabled());
    EXPECT_TRUE(lcWire().isWarningEnabled());
}

}  // namespace

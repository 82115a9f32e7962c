// SPDX-License-Identifier: GPL-3.0-or-later
// Peer text shown safely: control characters become visible escapes, what a
// person reads stays as it was.
#include <gtest/gtest.h>

#include <string>

#include "platform/displaysafe.h"

namespace {

struct Case {
    std::string in;
    std::string oneLine;  // as a name or a title
    std::string lines;  // as a message or a report
};

const Case kCases[] = {
    {"", "", ""},
    {"bob@PC9", "bob@PC9", "bob@PC9"},
    {"张三 \xe2\x82\xac \xf0\x9f\x98\x80", "张三 \xe2\x82\xac \xf0\x9f\x98\x80",
     "张三 \xe2\x82\xac \xf0\x9f\x98\x80"},
    {"a\\x1b", "a\\x1b", "a\\x1b"},  // a backslash is no escape of ours
    // A terminal title (OSC ... BEL), a screen clear (CSI), a line rewrite (CR).
    {"\x1b]0;pwned\x07", "\\x1b]0;pwned\\x07", "\\x1b]0;pwned\\x07"},
    {"\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H", "\\x1b[2J\\x1b[H"},
    {"ok\rroot", "ok\\x0droot", "ok\\x0droot"},
    {"a\nb\tc", "a\\x0ab\\x09c", "a\nb\tc"},
    {std::string("a\0b", 3), "a\\x00b", "a\\x00b"},
    {"\x01\x06\x0c\x1f\x7f", "\\x01\\x06\\x0c\\x1f\\x7f", "\\x01\\x06\\x0c\\x1f\\x7f"},
    // C1 as characters: U+0080, CSI U+009B, U+009F; U+00A0 is printable.
    {"\xc2\x80\xc2\x9b"
     "31m\xc2\x9f\xc2\xa0",
     "\\u0080\\u009b31m\\u009f\xc2\xa0", "\\u0080\\u009b31m\\u009f\xc2\xa0"},
    // Bytes that are no UTF-8: a lone C1 byte, a cut sequence, an overlong
    // ESC, a surrogate, a byte past U+10FFFF.
    {"x\x9by", "x\\x9by", "x\\x9by"},
    {"\xe4\xb8", "\\xe4\\xb8", "\\xe4\\xb8"},
    {"\xc0\x9b", "\\xc0\\x9b", "\\xc0\\x9b"},
    {"\xed\xa0\x80", "\\xed\\xa0\\x80", "\\xed\\xa0\\x80"},
    {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80", "\\xf4\\x90\\x80\\x80"},
};

TEST(DisplaySafe, EscapesControlsAndKeepsWhatAPersonReads)
{
    for (const Case &c : kCases) {
        EXPECT_EQ(DisplaySafe(c.in, PeerText::OneLine), c.oneLine) << c.in;
        EXPECT_EQ(DisplaySafe(c.in, PeerText::Lines), c.lines) << c.in;
    }
}

// The same rules on Qt's text, for titles, tips and notifications.
TEST(DisplaySafe, QtTextFollowsTheSameRules)
{
    for (const Case &c : kCases) {
        QString in = QString::fromUtf8(c.in.data(), qsizetype(c.in.size()));
        if (in.toUtf8() != QByteArray(c.in.data(), qsizetype(c.in.size()))) continue;  // no UTF-8
        EXPECT_EQ(DisplaySafe(in, PeerText::OneLine).toStdString(), c.oneLine) << c.in;
        EXPECT_EQ(DisplaySafe(in, PeerText::Lines).toStdString(), c.lines) << c.in;
    }
    EXPECT_EQ(DisplaySafe(QString(QChar(0x9b)), PeerText::OneLine), "\\u009b");
}

// Whatever comes in, nothing that acts on a terminal goes out.
TEST(DisplaySafe, NoControlSurvivesAnyByte)
{
    std::string all;
    for (int b = 0; b < 256; b++) all += char(b);
    all += "\xc2\x85\xc2\x9b";
    for (PeerText kind : {PeerText::OneLine, PeerText::Lines}) {
        std::string out = DisplaySafe(all, kind);
        for (unsigned char c : out) {
            EXPECT_FALSE(c < 0x20 && !(kind == PeerText::Lines && (c == '\n' || c == '\t'))) << int(c);
            EXPECT_NE(c, 0x7f);
            EXPECT_LT(c, 0x80) << "every byte above 0x7f here stands alone";
        }
    }
}

}  // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string kZhongwenUtf8 = "\xE4\xB8\xAD\xE6\x96\x87";  // 中文
const std::string kZhongwenLocal = "\xD6\xD0\xCE\xC4";
const std::string kReplacement = "\xEF\xBF\xBD";

TEST(Codepage, RoundTripsChineseAndCharactersOutsideGbk)
{
    const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600, four bytes in GB18030
    const std::string text = "abc " + kZhongwenUtf8 + emoji;
    std::string local = ToLocal(text);
    EXPECT_EQ(local.substr(0, 4 + kZhongwenLocal.size()), "abc " + kZhongwenLocal);
    EXPECT_EQ(local.size(), 4 + kZhongwenLocal.size() + 4);
    EXPECT_EQ(ToUtf8(local), text);
}

TEST(Codepage, UndecodableBytesBecomeReplacementAndTheRestSurvives)
{
    struct Case {
        std::string local, utf8;
    };
    const Case cases[] = {
        {"\xD6\xD0\x80"
         "abc",
         "\xE4\xB8\xAD" + kReplacement + "abc"},
        {"x\xFFy", "x" + kReplacement + "y"},
        {"\xD6 z", kReplacement + " z"},  // lead byte before a blank
        {"ok\xD6", "ok" + kReplacement},  // lead byte cut at the end
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const Case &c : cases) EXPECT_EQ(ToUtf8(c.local), c.utf8) << c.local;
}

TEST(Codepage, InvalidUtf8BecomesQuestionMarks)
{
    struct Case {
        std::string utf8, local;
    };
    const Case cases[] = {
        {"a\xFF"
         "b",
         "a?b"},
        {"\xED\xA0\x80z", "???z"},  // an encoded surrogate is not a character
        {"\xC0\xAF", "??"},  // overlong '/'
        {"x\xE4\xB8\xADy\x80", "x\xD6\xD0y?"},
    };
    for (const Case &c : cases) EXPECT_EQ(ToLocal(c.utf8), c.local) << c.utf8;
}

TEST(Codepage, BoundedConversionCutsOnlyBetweenCharacters)
{
    char out[16];
    EXPECT_EQ(ToLocalBuf(kZhongwenUtf8, out, 4), 2);
    EXPECT_STREQ(out, "\xD6\xD0");
    EXPECT_EQ(ToLocalBuf(kZhongwenUtf8, out, 5), 4);
    EXPECT_EQ(std::string(out), kZhongwenLocal);
    EXPECT_EQ(ToUtf8Buf(kZhongwenLocal, out, 6), 3);
    EXPECT_STREQ(out, "\xE4\xB8\xAD");
    EXPECT_EQ(ToUtf8Buf("a\x80", out, 3), 1);  // no room for the whole replacement
    EXPECT_STREQ(out, "a");
    EXPECT_EQ(ToUtf8Buf("abc", out, 1), 0);
    EXPECT_STREQ(out, "");
    out[0] = 'k';
    EXPECT_EQ(ToLocalBuf("abc", out, 0), 0);
    EXPECT_EQ(out[0], 'k');
}

TEST(Codepage, ConvertsOnSeveralThreadsAtOnce)
{
    std::vector<std::thread> workers;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; t++) {
        workers.emplace_back([t, &failures] {
            for (int i = 0; i < 2000; i++) {
                std::string s = std::to_string(i) + kZhongwenUtf8;
                if (ToUtf8(ToLocal(s)) != s) failures[t]++;
            }
        });
    }
    for (auto &w : workers) w.join();
    for (int f : failures) EXPECT_EQ(f, 0);
}

// A text is converted once: every later call, from any thread, gets the same
// bytes at the same address, also for an equal text held elsewhere.
TEST(Codepage, UiTextsAreConvertedOnceAndKept)
{
    const char *first = Ui("中文");
    EXPECT_EQ(first, kZhongwenLocal);
    const std::string copy = kZhongwenUtf8;
    EXPECT_EQ(Ui(copy), first);
    std::vector<const char *> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); i++)
        threads.emplace_back([&seen, i] { seen[i] = Ui(i % 2 ? "中文" : "提示 %d"); });
    for (std::thread &t : threads) t.join();
    for (size_t i = 0; i < seen.size(); i++) EXPECT_EQ(seen[i], i % 2 ? first : Ui("提示 %d"));
    EXPECT_EQ(std::string(Ui("提示 %d")), ToLocal("提示 %d"));
    EXPECT_EQ(UiQ("中文"), QString::fromUtf8(kZhongwenUtf8.c_str()));
    EXPECT_EQ(QtFromLocal(kZhongwenLocal.c_str()), UiQ("中文"));
    EXPECT_TRUE(QtFromLocal(nullptr).isEmpty());
}

TEST(Codepage, LeadBytes)
{
    EXPECT_FALSE(IsLeadByte('A'));
    EXPECT_FALSE(IsLeadByte(0x80));
    EXPECT_TRUE(IsLeadByte(0x81));
    EXPECT_TRUE(IsLeadByte(0xFE));
    EXPECT_FALSE(IsLeadByte(0xFF));
}

// A name cut at its byte limit loses the half character at its end for the
// screen; complete text and bytes that are wrong inside stay as they are.
TEST(Codepage, DisplayDropsOnlyACutOffLastCharacter)
{
    const std::string name = ToLocal("超长的名");  // four two-byte characters
    const std::string four = ToLocal("\U0001F600");  // one four-byte character
    ASSERT_EQ(four.size(), 4u);
    struct Case {
        std::string text;
        size_t kept;
    } cases[] = {
        {"", 0},
        {"abc", 3},
        {name, 8},
        {name + name.substr(0, 1), 8},  // lead byte alone at the end
        {four, 4},
        {"x" + four.substr(0, 1), 1},  // four-byte character cut after 1, 2, 3 bytes
        {"x" + four.substr(0, 2), 1},
        {"x" + four.substr(0, 3), 1},
        {name.substr(0, 1) + " (g)", 5},  // a wrong follower inside is left to the converter
        {"a\x80", 2},  // not a lead byte
        {"a\xFF", 2},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(CompleteTextLen(c.text), int(c.kept)) << ToUtf8(c.text);
        char out[64];
        CopyComplete(out, c.text.c_str(), sizeof out);
        EXPECT_EQ(std::string(out), c.text.substr(0, c.kept));
    }
    // A 25-character name cut at 49 bytes shows its first 24 characters.
    std::string longName;
    for (int i = 0; i < 25; i++) longName += name.substr(0, 2);
    char cut[50];
    CopyComplete(cut, longName.substr(0, 49).c_str(), sizeof cut);
    EXPECT_EQ(strlen(cut), 48u);
    EXPECT_EQ(ToUtf8(cut).find("\xEF\xBF\xBD"), std::string::npos) << "no replacement character";
    char small[4];
    EXPECT_STREQ(CopyComplete(small, name.c_str(), sizeof small), name.substr(0, 2).c_str())
        << "the buffer cuts too";
}

std::string Utf8Of(uint32_t c)
{
    std::string s;
    if (c < 0x80) {
        s += char(c);
    } else if (c < 0x800) {
        s += char(0xC0 | c >> 6);
        s += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += char(0xE0 | c >> 12);
        s += char(0x80 | ((c >> 6) & 0x3F));
        s += char(0x80 | (c & 0x3F));
    } else {
        s += char(0xF0 | c >> 18);
        s += char(0x80 | ((c >> 12) & 0x3F));
        s += char(0x80 | ((c >> 6) & 0x3F));
        s += char(0x80 | (c & 0x3F));
    }
    return s;
}

// Private-use characters whose old two-byte codes now stand for ideographs
// outside the BMP; the code page keeps no form for them.
bool WithoutLocalForm(uint32_t c)
{
    for (uint32_t u : {0xE816u, 0xE817u, 0xE818u, 0xE831u, 0xE83Bu, 0xE855u})
        if (c == u) return true;
    return false;
}

TEST(Codepage, EveryScalarValueWithAFormRoundTrips)
{
    std::string all, expected;
    for (uint32_t c = 1; c <= 0x10FFFF; c++) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        all += Utf8Of(c);
        expected += WithoutLocalForm(c) ? "?" : Utf8Of(c);
    }
    std::string back = ToUtf8(ToLocal(all));
    ASSERT_EQ(back.size(), expected.size());
    size_t diff = std::mismatch(back.begin(), back.end(), expected.begin()).first - back.begin();
    EXPECT_EQ(diff, back.size()) << "first difference at byte " << diff;
}

TEST(Codepage, PrivateUseCharactersTakeTheirFourByteCodes)
{
    struct Case {
        uint32_t code;
        std::string local;
    };
    const Case cases[] = {
        {0xE81E, "\x82\x35\x90\x37"}, {0xE82C, "\x82\x35\x91\x30"},
        {0xE864, "\x82\x35\x91\x34"}, {0xE78D, "\x84\x31\x82\x36"},
        {0xE78E, "\x84\x31\x82\x38"}, {0xE78F, "\x84\x31\x82\x37"},
        {0xE796, "\x84\x31\x83\x35"}, {0xE816, "?"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ToLocal("a" + Utf8Of(c.code) + "b"), "a" + c.local + "b") << std::hex << c.code;
        if (c.local != "?") {
            EXPECT_EQ(ToUtf8(c.local), Utf8Of(c.code)) << std::hex << c.code;
        }
    }
    char out[8];
    EXPECT_EQ(ToLocalBuf("x" + Utf8Of(0xE81E), out, 5), 1);  // no room: cut, never '?'
    EXPECT_STREQ(out, "x");
    EXPECT_EQ(ToUtf8Buf("\x82\x35\x90\x37", out, 3), 0);
}

}  // namespace

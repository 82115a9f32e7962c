// SPDX-License-Identifier: GPL-3.0-or-later
#include "transfer/share.h"
#include "platform/report.h"

#include "config/cfg.h"
#include "protocol/packet.h"
#include "support/testhome.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Tests the offering side of file transfer without a network: what a share writes into its
// descriptor, what a receiver reads back, and which requests the file server may accept. A test
// makes a share with the manager, adds files, binds receivers, then sends requests or settles
// files and looks at the cells, one per receiver and file. Settling the last receiver ends the
// share, so a ShareInfo pointer must not be used after that. Receiver records live in
// cfg.FileHosts, which the shares have in common.
const char SEP = DESCRIPTOR_SEPARATOR;

// Stands in for a window that would redraw, and counts how often the manager asks for it.
class CountingMonitor : public ShareMonitor {
public:
    bool Refresh() override
    {
        refreshes++;
        return true;
    }
    int refreshes = 0;
};

// A peer as the online list holds it.
std::unique_ptr<Host> MakePeer(const char *user, const char *host, const char *addr, int port = 2425,
                               const char *nick = "")
{
    auto h = std::make_unique<Host>();
    strcpy(h->hostSub.UserName, user);
    strcpy(h->hostSub.HostName, host);
    // Address and port are kept in network byte order, the form in which the manager later gets
    // them from Accept.
    h->hostSub.IPAddr = inet_addr(addr);
    h->hostSub.PortNo = htons(port);
    CopyBounded(h->NickName, nick, MAX_NAMEBUF);
    return h;
}

// Makes a file entry from plain values; nothing has to exist at the path. The result is shared, so
// a running transfer can hold the file longer than its share does.
FileRef MakeFile(const char *path, uint64_t size, int32_t writeTime, uint32_t attrs = KIND_FILE)
{
    auto f = std::make_shared<FileInfo>();
    f->path = path;
    f->size = size;
    f->writeTime = writeTime;
    f->attrs = attrs;
    return f;
}

std::string Describe(ShareInfo *share, int capacity = DESCRIPTOR_CAPACITY)
{
    // The buffer starts full of 'x', so the text ends properly only if BuildDescriptor writes the
    // terminator itself, also when no entry fits.
    std::vector<char> buf(capacity, 'x');
    ShareMng::BuildDescriptor(share, buf.data(), capacity);
    return buf.data();
}

// The manager gets the address of cfg and of monitor, so both are declared before it: they are
// built earlier and destroyed later.
class ShareTest : public ::testing::Test {
protected:
    ShareTest() : cfg(0, 2425), mng(&cfg) { mng.RegisterMonitor(&monitor); }

    // A share with n offered files of the given sizes (no file system needed).
    ShareInfo *ShareWith(int32_t packetNo, std::vector<uint64_t> sizes)
    {
        ShareInfo *share = mng.NewShare(packetNo);
        // NewShare gives null for a number already in use, so each test picks fresh ones.
        EXPECT_NE(share, nullptr);
        for (size_t i = 0; i < sizes.size(); i++) {
            std::string path = "/srv/f" + std::to_string(i);
            share->files.Append(MakeFile(path.c_str(), sizes[i], 1, KIND_FILE));
        }
        return share;
    }
    void Bind(ShareInfo *share, std::vector<Host *> peers)
    {
        // The peers are handed over as plain pointers. The manager's records are copies of them,
        // so alice and bob stay the test's own.
        mng.BindReceivers(share, peers.data(), static_cast<int>(peers.size()));
    }
    // Writes a request as a receiver sends it. The command is decimal and the fields after it are
    // hexadecimal: Request(0x60, 0x1234, 0) gives "1:77:alice:pc1:96:1234:0:0:". The offset is
    // added just for 0x60 exactly.
    std::string Request(int cmd, int32_t share, int32_t fileId, const char *user = "alice",
                        const char *host = "pc1", const char *offset = "0")
    {
        char buf[256];
        if (cmd == 0x60)
            snprintf(buf, sizeof buf, "1:77:%s:%s:%d:%x:%x:%s:", user, host, cmd, share, fileId, offset);
        else
            snprintf(buf, sizeof buf, "1:77:%s:%s:%d:%x:%x:", user, host, cmd, share, fileId);
        return buf;
    }
    // Takes the text by value: AcceptRequest wants a writable buffer, and the caller still prints
    // its own copy when a check fails. Address and port come from the peer record, not from the
    // text, as they would from a connection.
    bool Accept(std::string req, const Host *from, AcceptedRequest *out)
    {
        return mng.AcceptRequest(req.data(), from->hostSub.IPAddr, from->hostSub.PortNo, out);
    }

    Cfg cfg;
    CountingMonitor monitor;
    ShareMng mng;
    std::unique_ptr<Host> alice = MakePeer("alice", "pc1", "10.0.0.1", 2425, "Alice");
    std::unique_ptr<Host> bob = MakePeer("bob", "pc2", "10.0.0.2");
};

// ---- the descriptor ----

TEST_F(ShareTest, DescriptorWritesSizesIdsAndNames)
{
    // Below 2^32 a size is a 0 followed by its hex digits, so 26 is "01a". From 2^32 on it is the
    // high word followed by the low word in eight digits: 0x1234 and 0xab give "1234000000ab".
    struct Case {
        uint64_t size;
        const char *field;
    };
    const Case cases[] = {
        {5, "05"},
        {0, "00"},
        {26, "01a"},
        {0xffffffffULL, "0ffffffff"},
        {1ULL << 32, "100000000"},
        {(0x1234ULL << 32) | 0xab, "1234000000ab"},
    };
    for (const Case &c : cases) {
        ShareInfo *share = mng.NewShare(1);
        share->files.Append(MakeFile("/home/u/a.txt", c.size, 0x5f5e100, KIND_FILE | ATTR_READONLY));
        EXPECT_EQ(Describe(share), std::string("0:a.txt:") + c.field + ":5f5e100:101:" + SEP);
        // Frees number 1 for the next round; NewShare would refuse it otherwise.
        mng.DropShare(share);
    }

    ShareInfo *share = mng.NewShare(2);
    share->files.Append(MakeFile("/home/u/a.txt", 26, 0x12ab));
    share->files.Append(MakeFile("/home/u/pics", 0, -1, KIND_DIR));
    share->files.Append(MakeFile("/", 0, 0, KIND_DIR));
    // A wrong id on purpose: building the descriptor numbers the files by position, so this 9 must
    // be 0 again afterwards. Further down, a time of -1 is written as ffffffff and the path "/",
    // which has no last part, as "(root)".
    share->files.At(0)->fileId = 9;
    EXPECT_EQ(Describe(share),
              std::string("0:a.txt:01a:12ab:1:") + SEP + "1:pics:00:ffffffff:2:" + SEP +
                  "2:(root):00:0:2:" + SEP);
    for (int i = 0; i < 3; i++) EXPECT_EQ(share->files.At(i)->fileId, i);
}

TEST_F(ShareTest, DescriptorStopsOnceTheReserveIsReached)
{
    ShareInfo *share = mng.NewShare(3);
    // More than one descriptor holds with names this long; the check that fewer come back proves
    // it.
    const int files = 300;
    for (int i = 0; i < files; i++) {
        std::string path = "/data/" + std::string(40, 'n') + std::to_string(i);
        share->files.Append(MakeFile(path.c_str(), i * 1000, 0x65000000 + i));
    }
    std::string text = Describe(share);
    ASSERT_FALSE(text.empty());
    ASSERT_EQ(text.back(), SEP);
    // Starts the search before the final separator, to find the one that ends the entry before the
    // last. In "aa|bb|" it starts at index 4 and finds index 2, so the last entry starts at 3.
    // With a single entry there is none, and the start is 0.
    size_t lastStart = text.rfind(SEP, text.size() - 2);
    lastStart = lastStart == std::string::npos ? 0 : lastStart + 1;
    // The last entry crossed the line; the text before it had not.
    EXPECT_GT(text.size() + DESCRIPTOR_RESERVE, static_cast<size_t>(DESCRIPTOR_CAPACITY));
    EXPECT_LE(lastStart + DESCRIPTOR_RESERVE, static_cast<size_t>(DESCRIPTOR_CAPACITY));

    FileList parsed = ParseDescriptor(text.c_str());
    ASSERT_GT(parsed.Count(), 1);
    ASSERT_LT(parsed.Count(), files);
    for (int i = 0; i < parsed.Count(); i++) {
        // Ids and sizes follow from the position, so this also shows that no entry was left out
        // before the cut.
        EXPECT_EQ(parsed.At(i)->fileId, i);
        EXPECT_EQ(parsed.At(i)->size, static_cast<uint64_t>(i * 1000));
    }
    EXPECT_EQ(share->FileCnt(), files);  // the rest stay offered

    // A buffer too small for even one entry stays empty rather than cut.
    EXPECT_EQ(Describe(share, 20), "");
}

// Two kinds of bad entry are told apart. One that can be read but not used (a wrong kind, a bad
// size) is dropped and reading goes on. One whose fields are missing, or whose name is too long,
// stops the reading: in "0:a:1:1:1:", "1:b:1", "2:c:1:1:1:" the second has no time, so c is not
// taken either. A missing attribute field alone is fine and means a plain file.
TEST(ParseDescriptor, ReadsEntriesWithTheDropAndStopRules)
{
    struct Entry {
        int32_t id;
        const char *name;
        uint64_t size;
        int32_t time;
        uint32_t attrs;
    };
    struct Case {
        std::string text;
        std::vector<Entry> expected;
    };
    const std::string S(1, SEP);
    const std::string longName(260, 'L');
    // The longest name that is taken; at 260 bytes reading stops, so the entry "c" behind it is
    // lost as well.
    const std::string maxName(259, 'M');
    const Case cases[] = {
        {"0:a::b.txt:05:1:1:", {{0, "a;b.txt", 5, 1, 1}}},
        {"0:x:05:1:3:" + S + "1:y:00:2:2:" + S, {{1, "y", 0, 2, 2}}},  // kind 3 dropped
        {"4:z:10:abc:" + S, {{4, "z", 16, 0xabc, KIND_FILE}}},  // no attrs field
        {"0:a?b??:1:1:101:", {{0, "a_b__", 1, 1, 0x101}}},
        {"7:big:100000000:ffffffff:2:", {{7, "big", 1ULL << 32, -1, 2}}},
        {S + S + "0:a:1:1:1:" + S + S, {{0, "a", 1, 1, 1}}},  // empty entries
        {"0:x::::y:1:1:1:", {{0, "x;;y", 1, 1, 1}}},  // "::" first,
        {"0:a:::1:1:1:", {{0, "a;", 1, 1, 1}}},  // left to right
        {"0:a:1:1:1:" + S + "1:b:1" + S + "2:c:1:1:1:", {{0, "a", 1, 1, 1}}},  // stop
        {"0:" + maxName + ":1:1:1:" + S + "1:" + longName + ":1:1:1:" + S + "2:c:1:1:1:",
         {{0, maxName.c_str(), 1, 1, 1}}},
        {"0:a:1:1:0:" + S + "1:b:1:1:102:" + S + "2:c:1:1:ff:", {{1, "b", 1, 1, 0x102}}},
        {"", {}},
        {S + S, {}},
        {"0:a:1:1:3:", {}},
        // A size must be a hexadecimal number: "-1" is not 1, "12g" not 0x12.
        {"0:a:-1:1:1:" + S + "1:b:12g:1:1:" + S + "2:c:0a:1:1:" + S, {{2, "c", 10, 1, 1}}},
        {"0:a:10000000000000000:1:1:" + S + "1:b:00000000000000001:1:1:", {{1, "b", 1, 1, 1}}},
        // At most 2^62.
        {"0:a:4000000000000000:1:1:" + S + "1:b:4000000000000001:1:1:" + S + "2:c:8000000000000000:1:1:",
         {{0, "a", 1ULL << 62, 1, 1}}},
    };
    for (const Case &c : cases) {
        FileList list = ParseDescriptor(c.text.c_str());
        ASSERT_EQ(list.Count(), static_cast<int>(c.expected.size())) << c.text;
        for (int i = 0; i < list.Count(); i++) {
            const FileInfo *f = list.At(i);
            const Entry &e = c.expected[i];
            EXPECT_EQ(f->fileId, e.id) << c.text;
            EXPECT_EQ(f->path, e.name) << c.text;
            EXPECT_EQ(f->size, e.size) << c.text;
            EXPECT_EQ(f->writeTime, e.time) << c.text;
            EXPECT_EQ(f->attrs, e.attrs) << c.text;
            // What the user picks is decided later; parsing must not choose anything.
            EXPECT_FALSE(f->chosen);
        }
    }
    EXPECT_TRUE(ParseDescriptor(nullptr).IsEmpty());
}

// What the receive window reports: every offered entry left out, those
// after an unreadable one included.
TEST(ParseDescriptor, CountsTheEntriesItRefuses)
{
    const std::string S(1, SEP);
    struct Case {
        std::string text;
        int kept, refused;
    };
    // In the third case "1:b:1" stops the reading, yet c and d count as refused too, which makes
    // 3. The empty entry between two separators is not counted.
    const Case cases[] = {
        {"0:a:1:1:1:" + S + "1:b:1:1:1:" + S, 2, 0},
        {"0:../x:1:1:1:" + S + "1:b:-5:1:1:" + S + "2:c:1:1:3:" + S + "3:d:1:1:1:" + S, 1, 3},
        {"0:a:1:1:1:" + S + "1:b:1" + S + S + "2:c:1:1:1:" + S + "3:d:1:1:1:", 1, 3},
        {"", 0, 0},
    };
    for (const Case &c : cases) {
        // Starts at -1, so the expected 0 must have been written by the parser.
        int refused = -1;
        EXPECT_EQ(ParseDescriptor(c.text.c_str(), &refused).Count(), c.kept) << c.text;
        EXPECT_EQ(refused, c.refused) << c.text;
    }
}

// The receive window lists what it refused: each name as a person can read
// it, and why.
TEST(ParseDescriptor, ListsTheRefusedEntriesWithTheirReasons)
{
    const std::string S(1, SEP);
    // One good entry, then one for each reason. "cut" lacks its time and stops the reading, so
    // "after" is still counted but has no name to show: the last line of the text is the reason
    // alone.
    const std::string text = "0:ok:1:1:1:" + S + "1:a\nb:1:1:1:" + S + "2:../x:1:1:1:" + S +
        "3:big:8000000000000000:1:1:" + S + "4:dev:1:1:3:" + S + "5:\x1b[2Jx:1:1:1:" + S + "6:cut:1" + S +
        "7:after:1:1:1:";
    int refused = 0;
    std::vector<RefusedEntry> why;
    FileList list = ParseDescriptor(text.c_str(), &refused, &why);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(refused, 7);
    ASSERT_EQ(why.size(), 7u);
    // The record keeps the raw bytes. Escaping is left to RefusedEntriesText, which turns the line
    // break into \x0a so that one name cannot look like two lines.
    EXPECT_EQ(why[0].name, "a\nb") << "kept as sent";
    EXPECT_EQ(RefusedEntriesText(why),
              "a\\x0ab: 不安全的文件名\n"
              "../x: 不安全的文件名\n"
              "big: 文件大小无效\n"
              "dev: 不支持的文件类型\n"
              "\\x1b[2Jx: 不安全的文件名\n"
              "cut: 无法读取的项目\n"
              "无法读取的项目");
}

TEST(ParseDescriptor, UnsafeNamesNeverBecomeEntries)
{
    const std::string S(1, SEP);
    std::string text;
    const char *unsafe[] = {".",    "..",  "a/b",  "/etc",           "..\\x",
                            "a\\b", "x\\", "a\nb", "a\x01\x1b[31mb", "\x7f"};
    int id = 0;
    // These entries are sound apart from the name, so the name must be the reason they are
    // dropped, and reading goes on to the two good ones at the end.
    for (const char *name : unsafe) text += std::to_string(id++) + ":" + name + ":1:1:1:" + S;
    text += "90:...:1:1:1:" + S + "91:\x81\x5C.txt:1:1:1:" + S;  // kept: a real name, a GBK name
    FileList list = ParseDescriptor(text.c_str());
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.At(0)->path, "...");
    // In GBK the second byte of a character may be 0x5C, the code of a backslash. A check byte by
    // byte would refuse this name; the parser has to take the two bytes as one character.
    EXPECT_EQ(list.At(1)->path, "\x81\x5C.txt");
    EXPECT_EQ(list.At(1)->fileId, 91);
}

TEST_F(ShareTest, DescriptorRoundTrips)
{
    ShareInfo *share = mng.NewShare(4);
    share->files.Append(MakeFile("/x/\xD6\xD0\xCE\xC4.doc", 123456789012ULL, 0x60000000));
    share->files.Append(MakeFile("/x/photos", 0, 0x7fffffff, KIND_DIR | ATTR_READONLY));
    // Written as "10::30 notes::::.txt", since each colon is doubled. Reading turns each pair into
    // one ';'.
    share->files.Append(MakeFile("/x/10:30 notes::.txt", 7, 1));
    FileList list = ParseDescriptor(Describe(share).c_str());
    ASSERT_EQ(list.Count(), 3);
    // A colon travels doubled and arrives as ';', which any name may hold.
    EXPECT_EQ(list.At(2)->path, "10;30 notes;;.txt");
    EXPECT_EQ(list.At(2)->size, 7u);
    // Just the last part of the path travels; the folder "/x" stays with the sender.
    EXPECT_EQ(list.At(0)->path, "\xD6\xD0\xCE\xC4.doc");
    EXPECT_EQ(list.At(0)->size, 123456789012ULL);
    EXPECT_EQ(list.At(0)->writeTime, 0x60000000);
    EXPECT_EQ(list.At(1)->path, "photos");
    EXPECT_EQ(list.At(1)->attrs, KIND_DIR | ATTR_READONLY);
    EXPECT_TRUE(list.At(1)->IsFolder());
}

// ---- receivers and cells ----

TEST_F(ShareTest, NewShareRefusesANumberInUse)
{
    ShareInfo *a = mng.NewShare(10);
    ShareInfo *b = mng.NewShare(11);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(mng.NewShare(10), nullptr);
    EXPECT_EQ(mng.FindShare(11), b);
    // The shares are walked in the order they were made.
    EXPECT_EQ(mng.TopShare(), a);
    EXPECT_EQ(mng.NextShare(a), b);
    mng.DropShare(a);
    EXPECT_EQ(mng.FindShare(10), nullptr);
    // Dropping a share makes its number free again.
    EXPECT_NE(mng.NewShare(10), nullptr);
}

TEST_F(ShareTest, TwoSharesToOnePeerShareOneRecord)
{
    ShareInfo *s1 = ShareWith(20, {1});
    ShareInfo *s2 = ShareWith(21, {1});
    Bind(s1, {alice.get(), bob.get()});
    Bind(s2, {alice.get()});
    ASSERT_EQ(cfg.FileHosts.HostCnt(), 2);
    // FileHosts keeps one record per peer, found by name and address, and RefCnt counts the shares
    // that use it. A share must therefore let go of a receiver through the manager; otherwise the
    // count would be wrong for the others.
    Host *rec = s1->receivers[0];
    EXPECT_EQ(s2->receivers[0], rec);
    EXPECT_NE(rec, alice.get());  // a copy, not the online record
    EXPECT_EQ(rec->RefCnt, 2);
    EXPECT_STREQ(rec->NickName, "Alice");
    // Two receivers and one file make two cells.
    EXPECT_EQ(s1->cells, std::vector<uint8_t>(2, CELL_IDLE));
    EXPECT_NE(s1->offeredAt, 0u);

    // Releasing alice from one share keeps the record for the other.
    EXPECT_TRUE(mng.SettleReceiver(20, &alice->hostSub, nullptr, true));
    EXPECT_EQ(cfg.FileHosts.Search(HostList::NAMEADDR_KEY, alice.get()), rec);
    EXPECT_EQ(rec->RefCnt, 1);
    EXPECT_EQ(s1->ReceiverCnt(), 1);
    EXPECT_EQ(s1->receivers[0]->hostSub.IPAddr, bob->hostSub.IPAddr);

    // The last share drops it from FileHosts.
    EXPECT_TRUE(mng.SettleReceiver(21, &alice->hostSub, nullptr, true));
    // Alice was the only receiver of share 21, so the share ends with her and s2 is no longer
    // valid.
    EXPECT_EQ(mng.FindShare(21), nullptr);
    EXPECT_EQ(cfg.FileHosts.Search(HostList::NAMEADDR_KEY, alice.get()), nullptr);
    EXPECT_EQ(cfg.FileHosts.HostCnt(), 1);
}

TEST_F(ShareTest, SettlingWalksTheCellsAndEndsTheShareWithItsLastReceiver)
{
    // Three files and two receivers give six cells, one row of three for each receiver. Cell(r, f)
    // takes the receiver first, then the file.
    ShareInfo *share = ShareWith(30, {10, 20, 30});
    Bind(share, {alice.get(), bob.get()});
    const FileInfo *f0 = share->files.At(0), *f1 = share->files.At(1), *f2 = share->files.At(2);

    EXPECT_TRUE(mng.SettleReceiver(30, &alice->hostSub, f0, true));
    // A failed transfer also returns true: the receiver and the file were found, and the file may
    // be asked for again.
    EXPECT_TRUE(mng.SettleReceiver(30, &alice->hostSub, f1, false));  // failed: stays idle
    EXPECT_TRUE(mng.SettleReceiver(30, &alice->hostSub, f1, true));
    EXPECT_EQ(share->ReceiverCnt(), 2);  // 2 of 3 fetched
    EXPECT_EQ(share->Cell(0, 0), CELL_DONE);
    EXPECT_EQ(share->Cell(0, 1), CELL_DONE);
    EXPECT_EQ(share->Cell(0, 2), CELL_IDLE);

    int before = monitor.refreshes;
    EXPECT_TRUE(mng.SettleReceiver(30, &alice->hostSub, f2, true));
    EXPECT_GT(monitor.refreshes, before);
    ASSERT_EQ(share->ReceiverCnt(), 1);  // alice has everything and leaves
    EXPECT_EQ(share->receivers[0]->hostSub.IPAddr, bob->hostSub.IPAddr);
    // Alice's row goes with her. Bob moves from row 1 to row 0, so a receiver's index must not be
    // kept across a settle.
    EXPECT_EQ(share->cells, std::vector<uint8_t>(3, CELL_IDLE));  // bob's row

    // Identity: names ignore case, address and port must match.
    HostIdent other = bob->hostSub;
    other.PortNo = htons(2426);
    EXPECT_FALSE(mng.SettleReceiver(30, &other, nullptr, true));
    EXPECT_FALSE(mng.SettleReceiver(31, &bob->hostSub, nullptr, true));  // unknown share
    // A file that is not among the share's own, told by its address. It must be refused without
    // touching bob's cells.
    FileInfo stranger;
    EXPECT_FALSE(mng.SettleReceiver(30, &bob->hostSub, &stranger, true));
    EXPECT_EQ(share->ReceiverCnt(), 1);

    // The same peer with its names in other case; address and port are unchanged, so it still
    // counts as bob.
    HostIdent shouted = bob->hostSub;
    strcpy(shouted.UserName, "BOB");
    strcpy(shouted.HostName, "Pc2");
    EXPECT_TRUE(mng.SettleReceiver(30, &shouted, nullptr, true));
    EXPECT_EQ(mng.FindShare(30), nullptr);
    EXPECT_EQ(cfg.FileHosts.HostCnt(), 0);
}

TEST_F(ShareTest, PeerLeavingSettlesEveryShare)
{
    ShareInfo *s1 = ShareWith(40, {1});
    ShareInfo *s2 = ShareWith(41, {1});
    ShareInfo *s3 = ShareWith(42, {1});
    Bind(s1, {alice.get()});
    Bind(s2, {bob.get()});
    Bind(s3, {alice.get(), bob.get()});
    // The result is the number of shares the peer was taken out of: 40, which ends because she was
    // its last receiver, and 42, which goes on with bob. A second call finds nothing and gives 0.
    EXPECT_EQ(mng.SettleReceiverAll(&alice->hostSub), 2);
    EXPECT_EQ(mng.FindShare(40), nullptr);
    EXPECT_EQ(mng.FindShare(41), s2);
    ASSERT_EQ(mng.FindShare(42), s3);
    EXPECT_EQ(s3->ReceiverCnt(), 1);
    EXPECT_EQ(mng.SettleReceiverAll(&alice->hostSub), 0);
}

TEST_F(ShareTest, CountSharesSkipsSharesWithoutReceivers)
{
    // The first size fills the low 32 bits exactly, so adding any other must carry into sizeHigh.
    ShareInfo *s1 = ShareWith(50, {0xffffffffULL, 3});
    s1->files.Append(MakeFile("/d", 0, 0, KIND_DIR));
    ShareInfo *s2 = ShareWith(51, {5});
    ShareWith(52, {1000});  // never bound
    Bind(s1, {alice.get(), bob.get()});
    Bind(s2, {bob.get()});
    s1->SetCell(0, 0, CELL_BUSY);
    s1->SetCell(1, 1, CELL_DONE);
    s1->SetCell(1, 2, CELL_DONE);
    s2->SetCell(0, 0, CELL_BUSY);

    ShareCounts all = mng.CountShares();
    EXPECT_EQ(all.receiverCnt, 3u);
    // Two receivers times three files in the first share, plus one times one in the second.
    EXPECT_EQ(all.cellCnt, 7u);
    EXPECT_EQ(all.folderCnt, 1u);
    EXPECT_EQ(all.busyCnt, 2u);
    EXPECT_EQ(all.doneCnt, 2u);
    EXPECT_EQ(all.shareCnt, 2u);
    // Each file counts once, however many receivers it has. The sum is 0x100000007, so the high
    // word is 1 and the low word 7.
    EXPECT_EQ(all.Size(), 0xffffffffULL + 3 + 5);
    EXPECT_EQ(all.sizeHigh, 1u);
    EXPECT_EQ(all.sizeLow, 7u);

    // Given a share, the counts cover that one alone; a share that was never bound gives 0 even
    // when asked for directly.
    ShareCounts one = mng.CountShares(s2);
    EXPECT_EQ(one.cellCnt, 1u);
    EXPECT_EQ(one.shareCnt, 1u);
    EXPECT_EQ(mng.CountShares(mng.FindShare(52)).shareCnt, 0u);
}

TEST_F(ShareTest, DetachFileKeepsOrderAndCells)
{
    ShareInfo *share = ShareWith(60, {1, 2, 3});
    Bind(share, {alice.get(), bob.get()});
    // The rows are now idle, idle, done for alice and busy, idle, idle for bob. Taking out file 1
    // removes the middle cell of both rows, which leaves idle, done and busy, idle.
    share->SetCell(0, 2, CELL_DONE);
    share->SetCell(1, 0, CELL_BUSY);
    // Three files have the indexes 0 to 2, so 3 is just past the end. A refused call must leave
    // the share as it was.
    EXPECT_FALSE(mng.DetachFile(share, 3));
    EXPECT_FALSE(mng.DetachFile(share, -1));
    ASSERT_TRUE(mng.DetachFile(share, 1));
    ASSERT_EQ(share->FileCnt(), 2);
    EXPECT_EQ(share->files.At(0)->size, 1u);
    EXPECT_EQ(share->files.At(1)->size, 3u);
    EXPECT_EQ(share->cells, (std::vector<uint8_t>{CELL_IDLE, CELL_DONE, CELL_BUSY, CELL_IDLE}));
}

// ---- the file server's checks ----

TEST_F(ShareTest, AcceptRequestChecksShareReceiverFileAndCell)
{
    ShareInfo *share = ShareWith(0x1234, {100});
    share->files.Append(MakeFile("/srv/folder", 0, 0, KIND_DIR));
    Bind(share, {alice.get(), bob.get()});
    // Requests name a file by the id that building the descriptor gives it, so this has to come
    // first. The text itself is thrown away; the temporary buffer lives until the call is over.
    ShareMng::BuildDescriptor(share, std::vector<char>(8192).data(), 8192);  // numbers the files

    int32_t port = 0;
    EXPECT_TRUE(mng.IsReceiverAddress(bob->hostSub.IPAddr, &port));
    EXPECT_EQ(port, bob->hostSub.PortNo);
    EXPECT_FALSE(mng.IsReceiverAddress(inet_addr("10.0.0.9"), &port));

    AcceptedRequest req;
    // The names in the request differ in case from the record and still match. The offset is
    // hexadecimal: "1f" is 31.
    ASSERT_TRUE(Accept(Request(0x60, 0x1234, 0, "ALICE", "PC1", "1f"), alice.get(), &req));
    EXPECT_EQ(req.file.get(), share->files.At(0));
    EXPECT_EQ(req.offset, 0x1f);
    EXPECT_EQ(req.command, CMD_GET_FILE_DATA);
    EXPECT_EQ(req.packetNo, 0x1234);
    EXPECT_EQ(req.offeredAt, share->offeredAt);
    // The identity comes from the share's own record, not from the request, which said "ALICE".
    EXPECT_STREQ(req.receiver.UserName, "alice");
    // Accepting marks the cell busy in the same step, so a second request for the same file is
    // refused while the first one runs.
    EXPECT_EQ(share->Cell(0, 0), CELL_BUSY);

    struct Case {
        std::string text;
        const Host *from;
    };
    // Each request differs from a good one in a single point. In the texts written by hand, 96 is
    // 0x60 and 98 is 0x62, as the command field is decimal.
    const Case refused[] = {
        {Request(0x60, 0x1234, 0), alice.get()},  // running already
        {Request(0x60, 0x1234, 0, "carol"), alice.get()},  // another user
        {Request(0x60, 0x1234, 0, "bob", "pc2"), alice.get()},  // bob's names, alice's address
        {Request(0x60, 0x1235, 0), alice.get()},  // unknown share
        {Request(0x60, 0x1234, 7), alice.get()},  // unknown file
        {Request(0x60, 0x1234, 1, "bob", "pc2"), bob.get()},  // 0x60 for a folder
        {Request(0x61, 0x1234, 0, "bob", "pc2"), bob.get()},  // not a file request
        {"2:77:bob:pc2:96:1234:0:0:", bob.get()},  // version
        {"1:77:bob:pc2:96:1234:0:", bob.get()},  // no offset
        {"1:77:bob:pc2:98:1234:", bob.get()},  // no file id
    };
    for (const Case &c : refused) {
        AcceptedRequest none;
        EXPECT_FALSE(Accept(c.text, c.from, &none)) << c.text;
        EXPECT_EQ(none.file, nullptr);
    }
    // A refused request must leave no mark, or bob could not fetch the file afterwards.
    EXPECT_EQ(share->Cell(1, 0), CELL_IDLE);

    // 0x62 may name a file or a folder; option bits above the mode are ignored.
    AcceptedRequest dir, file;
    EXPECT_TRUE(Accept(Request(0x62 | 0x200, 0x1234, 1, "bob", "pc2"), bob.get(), &dir));
    EXPECT_EQ(dir.command, CMD_GET_DIR_FILES);
    EXPECT_EQ(dir.offset, 0);
    EXPECT_TRUE(Accept(Request(0x62, 0x1234, 0, "bob", "pc2"), bob.get(), &file));

    // A failed transfer may be asked again; a finished one never.
    EXPECT_TRUE(mng.SettleReceiver(0x1234, &req.receiver, req.file.get(), false));
    EXPECT_TRUE(Accept(Request(0x60, 0x1234, 0), alice.get(), &req));
    EXPECT_TRUE(mng.SettleReceiver(0x1234, &req.receiver, req.file.get(), true));
    EXPECT_FALSE(Accept(Request(0x60, 0x1234, 0), alice.get(), &req));
}

TEST_F(ShareTest, ServedFileOutlivesItsShare)
{
    ShareInfo *share = ShareWith(70, {5});
    Bind(share, {alice.get()});
    AcceptedRequest req;
    ASSERT_TRUE(Accept(Request(0x60, 70, 0), alice.get(), &req));

    // The peer leaves while the transfer runs: receiver and share go.
    EXPECT_EQ(mng.SettleReceiverAll(&alice->hostSub), 1);
    EXPECT_EQ(mng.FindShare(70), nullptr);
    EXPECT_EQ(cfg.FileHosts.HostCnt(), 0);

    // The transfer still holds its file and the identity it was given.
    EXPECT_EQ(req.file.use_count(), 1);
    EXPECT_EQ(req.file->path, "/srv/f0");
    EXPECT_STREQ(req.receiver.HostName, "pc1");
    // When the transfer ends after its share, settling finds no share and just returns false. The
    // caller needs no check of its own, since it passes a number and not a pointer.
    EXPECT_FALSE(mng.SettleReceiver(req.packetNo, &req.receiver, req.file.get(), true));
}

// ---- attaching real paths ----

class AttachTest : public ShareTest {
protected:
    // These tests read real files, so each gets a scratch folder, removed again in TearDown.
    void SetUp() override
    {
        dir = MakeScratchDir("share");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { EXPECT_TRUE(RemoveScratchDir(dir)); }
    // Writes n bytes and gives the file an exact mode and time, so that the attached entry can be
    // predicted to the second.
    std::string Put(const char *name, size_t n, mode_t mode, time_t mtime)
    {
        std::string path = dir + "/" + name;
        int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        EXPECT_GE(fd, 0);
        std::string bytes(n, 'b');
        EXPECT_EQ(write(fd, bytes.data(), n), static_cast<ssize_t>(n));
        struct timespec t[2] = {{mtime, 0}, {mtime, 0}};
        // Has to follow the write, which would set the time to now.
        EXPECT_EQ(futimens(fd, t), 0);
        close(fd);
        // Sets the mode apart from open, whose mode is narrowed by the process's umask.
        chmod(path.c_str(), mode);
        return path;
    }
    std::string dir;
};

TEST_F(AttachTest, AttachedItemsCarryKindReadOnlySizeAndTime)
{
    ShareInfo *share = mng.NewShare(80);
    std::string ro = Put("ro.txt", 5, 0444, 1600000000);
    std::string hidden = Put(".hidden", 0, 0644, 1000);
    std::string sub = dir + "/sub";
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    struct timespec t[2] = {{0x12345678, 0}, {0x12345678, 0}};
    // The folder gets a fixed time as well, since its time is written into the descriptor too.
    ASSERT_EQ(utimensat(AT_FDCWD, sub.c_str(), t, 0), 0);

    ASSERT_TRUE(mng.AttachPath(share, ro.c_str()));
    // lastOpen keeps the folder to start from next time: for a file the folder it is in, for a
    // folder the folder itself.
    EXPECT_EQ(std::string(cfg.lastOpen), dir);
    ASSERT_TRUE(mng.AttachPath(share, hidden.c_str()));
    ASSERT_TRUE(mng.AttachPath(share, sub.c_str()));
    EXPECT_EQ(std::string(cfg.lastOpen), sub);

    ASSERT_EQ(share->FileCnt(), 3);
    const FileInfo *f = share->files.At(0);
    EXPECT_EQ(f->path, ro);
    EXPECT_EQ(f->attrs, KIND_FILE | ATTR_READONLY);
    EXPECT_EQ(f->size, 5u);
    EXPECT_EQ(f->writeTime, 1600000000);
    EXPECT_EQ(share->files.At(1)->attrs, KIND_FILE);  // hidden is not carried
    EXPECT_EQ(share->files.At(1)->writeTime, 1000);
    EXPECT_EQ(share->files.At(2)->attrs, KIND_DIR);
    EXPECT_EQ(share->files.At(2)->size, 0u);

    // The same values on the wire: 1600000000 is 5f5e1000, 1000 is 3e8, and 101 is the file kind
    // with the read-only bit.
    EXPECT_EQ(Describe(share),
              std::string("0:ro.txt:05:5f5e1000:101:") + SEP + "1:.hidden:00:3e8:1:" + SEP +
                  "2:sub:00:12345678:2:" + SEP);
}

TEST_F(AttachTest, AttachRefusesDuplicatesMissingAndOverlongPaths)
{
    ShareInfo *share = mng.NewShare(81);
    std::string a = Put("a", 1, 0644, 5);
    ASSERT_TRUE(mng.AttachPath(share, a.c_str()));
    EXPECT_FALSE(mng.AttachPath(share, a.c_str()));
    EXPECT_TRUE(mng.AttachPath(share, (dir + "/./a").c_str()));  // another spelling is another path
    EXPECT_FALSE(mng.AttachPath(share, (dir + "/missing").c_str()));
    std::string deep = dir;
    // Builds folders that really exist, one level at a time, until the path is well past the 259
    // bytes allowed. The refusal below is then due to the length and not to a missing path.
    while (deep.size() < 270) {
        deep += "/dddddddddddddddddddd";
        mkdir(deep.c_str(), 0755);
    }
    EXPECT_FALSE(mng.AttachPath(share, deep.c_str()));
    EXPECT_FALSE(mng.AttachPath(share, ""));
    // "a" and its other spelling "./a"; the refused paths added nothing.
    EXPECT_EQ(share->FileCnt(), 2);
}

// A name the descriptor cannot carry is refused at once, with a box that
// names the file; a colon inside a name is fine.
TEST_F(AttachTest, NamesWithControlCharactersAreRefusedWithABox)
{
    std::vector<ReportCall> boxes;
    // The handler refers to a local vector, so it is taken out again below, before the checks that
    // might leave the test early and before the vector is gone.
    SetReportHandler([&](const ReportCall &c) {
        boxes.push_back(c);
        return IDOK;
    });
    ShareInfo *share = mng.NewShare(82);
    EXPECT_FALSE(mng.AttachPath(share, Put("bell\x07.txt", 1, 0644, 5).c_str()));
    EXPECT_FALSE(mng.AttachPath(share, Put("tab\tand\x1f", 1, 0644, 5).c_str()));
    std::string sub = dir + "/new\nline";
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    // Folders are held to the same rule as files.
    EXPECT_FALSE(mng.AttachPath(share, sub.c_str()));
    // A colon at the start would run into the separator before it: "0:" and "::lead" make
    // "0:::lead", and reading pairs colons from the left, so the id would no longer end where it
    // should. Inside a name, as in "10:30", the doubled colon stands alone.
    EXPECT_FALSE(mng.AttachPath(share, Put(":lead", 1, 0644, 5).c_str()));
    EXPECT_TRUE(mng.AttachPath(share, Put("10:30 notes.txt", 1, 0644, 5).c_str()));
    SetReportHandler({});
    EXPECT_EQ(share->FileCnt(), 1);
    // One box for each refused name; the accepted file raised none.
    ASSERT_EQ(boxes.size(), 4u);
    EXPECT_EQ(boxes[3].text, "文件名含有控制字符或以冒号开头, 无法传送:\r\n:lead");
    EXPECT_EQ(boxes[0].caption, "提示");
    EXPECT_EQ(boxes[0].text, "文件名含有控制字符或以冒号开头, 无法传送:\r\nbell\\x07.txt");
    EXPECT_EQ(boxes[1].text, "文件名含有控制字符或以冒号开头, 无法传送:\r\ntab\\x09and\\x1f");
    EXPECT_EQ(boxes[2].text, "文件名含有控制字符或以冒号开头, 无法传送:\r\nnew\\x0aline");
}

}  // namespace

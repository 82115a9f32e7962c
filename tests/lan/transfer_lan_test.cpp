// SPDX-License-Identifier: GPL-3.0-or-later
// Files and folders between two real copies of the program on the LAN,
// driven through their windows on private X displays: the sender attaches
// a large file, a folder tree and a file with a Chinese name to one message;
// the receiver saves all three in one run, over three connections, with one
// result dialog at the end. What arrives must be what was offered: the
// bytes (SHA-256), the tree with its nested and empty folders and empty
// files, the modification times and the read-only bits. And a Retry after a
// cut link is served at once; a file a hostile sender sends twice in one
// stream never overwrites the first copy, names with control characters
// in a stream and a size of 2^63 in an offer are refused; the file server
// refuses an offset that is no hexadecimal number and still serves a
// receiver whose address holds silent connections.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>

#include "config/cfg.h"
#include "lan/guidriver.h"
#include "lan/tavokpeer.h"
#include "platform/codepage.h"
#include "platform/regstore.h"
#include "transfer/fileserver.h"
#include "transfer/share.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

void Shots(gui::Display &a, gui::Display &b, const std::string &step)
{
    a.Shot("transfer_lan_" + step + "_sender");
    b.Shot("transfer_lan_" + step + "_receiver");
}

std::string Sha256(lan::Lan &net, int host, const std::string &path)
{
    std::string out;
    if (net.Exec(host, {"sha256sum", path}, &out) != 0) return "failed: " + out;
    return out.substr(0, out.find(' '));
}

// A file of size bytes from a fixed generator, written in large blocks.
void WritePattern(const fs::path &p, uint64_t size, uint64_t seed)
{
    std::ofstream out(p, std::ios::binary);
    std::mt19937_64 gen(seed);
    std::vector<uint64_t> block(1 << 17);
    for (uint64_t left = size; left > 0;) {
        for (auto &w : block) w = gen();
        size_t n = size_t(std::min<uint64_t>(left, block.size() * sizeof(uint64_t)));
        out.write(reinterpret_cast<const char *>(block.data()), std::streamsize(n));
        left -= n;
    }
}

void WriteText(const fs::path &p, const std::string &text) { std::ofstream(p, std::ios::binary) << text; }

void SetTime(const fs::path &p, time_t t)
{
    fs::last_write_time(p, fs::file_time_type::clock::from_sys(std::chrono::system_clock::from_time_t(t)));
}

// Every item below root: relative path, kind, size, mtime, write bits, and
// a hash of the content of files below 1 MiB.
std::vector<std::string> Describe(const fs::path &root)
{
    std::vector<std::string> out;
    for (auto &e : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        lstat(e.path().c_str(), &st);
        std::ostringstream line;
        line << fs::relative(e.path(), root).string() << (S_ISDIR(st.st_mode) ? "/" : "") << " size "
             << (S_ISDIR(st.st_mode) ? 0 : st.st_size) << " mtime " << st.st_mtime
             << ((st.st_mode & 0222) ? " rw" : " ro");
        if (S_ISREG(st.st_mode) && st.st_size < (1 << 20)) {
            std::ifstream in(e.path(), std::ios::binary);
            std::string data((std::istreambuf_iterator<char>(in)), {});
            line << " " << std::hash<std::string>{}(data);
        }
        out.push_back(line.str());
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string Joined(const std::vector<std::string> &lines)
{
    std::string s;
    for (auto &l : lines) s += l + "\n";
    return s;
}

struct HostSettings {
    std::string nickName;
    bool hotKeys = false;
    std::string lastOpen, lastSave;
};

void WriteSettings(const lan::Host &host, const HostSettings &s)
{
    fs::create_directories(host.ConfigDir() + "/Varnelo");
    RegStoreSetPathForTest(host.SettingsPath());
    {
        Cfg cfg(0, 2425);
        cfg.Load();
        CopyBounded(cfg.NickNameStr, ToLocal(s.nickName).c_str(), MAX_NAMEBUF);
        cfg.HotKeyCheck = s.hotKeys ? 1 : 0;  // Ctrl+Alt+S opens a send window
        CopyBounded(cfg.lastOpen, ToLocal(s.lastOpen).c_str(), MAX_PATH_U);
        CopyBounded(cfg.lastSave, ToLocal(s.lastSave).c_str(), MAX_PATH_U);
        EXPECT_TRUE(cfg.Save(SAVE_ALL));
    }
    RegStoreSetPathForTest("");
}

// The tree offered as a folder: nested and empty folders, an empty file, a
// read-only file, Chinese names, times in the past.
void MakeTree(const fs::path &top)
{
    fs::create_directories(top / "a" / "b" / "c");
    fs::create_directories(top / "空文件夹");
    fs::create_directories(top / "a" / "empty");
    WriteText(top / "a" / "b" / "c" / "deep.txt", "deep\n");
    WriteText(top / "a" / "empty.dat", "");
    WriteText(top / "说明 文档.txt", "中文内容\n");
    WritePattern(top / "a" / "b" / "mid.bin", 300000, 7);
    WriteText(top / "只读.txt", "read only\n");
    fs::permissions(top / "只读.txt", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    time_t t = 1500000000;
    for (auto &e :
         std::vector<fs::path>{top / "a" / "b" / "c" / "deep.txt", top / "a" / "empty.dat",
                               top / "说明 文档.txt", top / "a" / "b" / "mid.bin", top / "只读.txt"})
        SetTime(e, t += 1000);
    // Folders last, deepest first: filling a folder changes its time.
    for (auto &d : std::vector<fs::path>{top / "a" / "b" / "c", top / "a" / "b", top / "a" / "empty",
                                         top / "a", top / "空文件夹", top})
        SetTime(d, t += 1000);
}

}  // namespace

TEST(LanTransfer, FileFolderAndChineseNameArriveIdenticalInOneRun)
{
    GUI_LAN_REQUIRE();
    std::string why;
    if (!tavokpeer::TavokBuilt(&why)) GTEST_SKIP() << why;

    lan::Lan net(2);
    ASSERT_TRUE(net.ok()) << net.error();
    const int sender = 0, receiver = 1;
    const fs::path offer = net.host(sender).home + "/offer";
    const fs::path inbox = net.host(receiver).home + "/inbox";
    fs::create_directories(offer);
    fs::create_directories(inbox);
    const uint64_t bigSize = uint64_t(1) << 30;
    WritePattern(offer / "big.bin", bigSize, 1);
    SetTime(offer / "big.bin", 1400000000);
    MakeTree(offer / "tree");
    WriteText(offer / "图片说明.txt", "第三个文件\n");
    SetTime(offer / "图片说明.txt", 1450000000);
    SetTime(offer, 1450000000);

    // The sender's pickers open in the folder offered; the receiver saves into
    // its inbox.
    WriteSettings(net.host(sender), {"zz sender", true, offer.string(), ""});
    WriteSettings(net.host(receiver), {"aa receiver", false, "", inbox.string()});

    gui::Display a(net, sender), b(net, receiver);
    ASSERT_TRUE(a.ok()) << a.error();
    ASSERT_TRUE(b.ok()) << b.error();
    lan::HostProcess *sendProc = a.Start(TAVOK_BIN);
    lan::HostProcess *recvProc = b.Start(TAVOK_BIN);
    ASSERT_TRUE(sendProc && recvProc) << net.error();
    auto stderrs = [&] { return "\nsender: " + sendProc->Stderr() + "\nreceiver: " + recvProc->Stderr(); };
    // Every connection to the sender's file port is counted on its link.
    ASSERT_TRUE(net.Nft(sender,
                        "table inet bremo_xfer {\n chain in {\n type filter hook input priority 0;\n"
                        " tcp dport 2425 tcp flags & (syn | ack) == syn counter\n }\n}\n"))
        << net.error();

    ASSERT_TRUE(a.WaitWindow("^Bremo \\(2\\)$", 20000ms)) << "the sender never listed both" << stderrs();
    ASSERT_TRUE(b.WaitWindow("^Bremo \\(2\\)$", 20000ms)) << "the receiver never listed both" << stderrs();

    ASSERT_TRUE(a.Keys({"ctrl+alt+s"}));
    auto sendWin = a.WaitWindow("^Bremo$", 10000ms);
    ASSERT_TRUE(sendWin) << "no send window; windows:\n" << a.Listing() << stderrs();
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(a.Focus(*sendWin));
    ASSERT_TRUE(a.Keys({"Home", "space"}));
    // The context menu without groups: 优先级, 查找..., 传送文件, 传送文件夹.
    auto pick = [&](int downs, const std::string &title, const std::string &typed) {
        auto g = a.GeometryOf(*sendWin);
        if (!g || !a.Click(*sendWin, g->width / 2, g->height / 4, 3)) return false;
        std::this_thread::sleep_for(500ms);
        for (int i = 0; i < downs; i++)
            if (!a.Keys({"Down"})) return false;
        if (!a.Keys({"Return"})) return false;
        auto dlg = a.WaitWindow("^" + title + "$", 5000ms);
        if (!dlg) return false;
        std::this_thread::sleep_for(300ms);
        a.Focus(*dlg);
        if (!a.Type(typed)) return false;
        std::this_thread::sleep_for(300ms);
        return a.Keys({"Return"}) && a.WaitGone(*dlg, 5000ms);
    };
    ASSERT_TRUE(pick(3, "添加文件", "\"big.bin\" \"图片说明.txt\"")) << a.Listing() << stderrs();
    ASSERT_TRUE(pick(4, "选择准备传送的文件夹", "tree")) << a.Listing() << stderrs();
    std::this_thread::sleep_for(300ms);
    Shots(a, b, "3_attached");
    ASSERT_TRUE(a.Focus(*sendWin));
    ASSERT_TRUE(a.Keys({"alt+s"}));
    auto recvWin = b.WaitWindow("^收到消息", 10000ms);
    ASSERT_TRUE(recvWin) << "no receive window" << b.Listing() << stderrs();
    std::this_thread::sleep_for(500ms);
    Shots(a, b, "4_received");
    // The attachment button spans the window below the head lines (template
    // rows 48 to 68 of 173).
    auto rg = b.GeometryOf(*recvWin);
    ASSERT_TRUE(rg);
    ASSERT_TRUE(b.Click(*recvWin, rg->width / 2, rg->height * 58 / 173));
    auto saveDlg = b.WaitWindow("^保存文件$", 5000ms);
    ASSERT_TRUE(saveDlg) << b.Listing() << stderrs();
    std::this_thread::sleep_for(700ms);
    // "全部" (all entries) sits in the row added below the dialog's own; had
    // the click missed, only one entry would be fetched (one connection).
    auto sg = b.GeometryOf(*saveDlg);
    ASSERT_TRUE(sg);
    ASSERT_TRUE(b.Click(*saveDlg, 254, sg->height - 46));
    std::this_thread::sleep_for(300ms);
    Shots(a, b, "5_save");
    ASSERT_TRUE(b.Keys({"alt+s"}));
    ASSERT_TRUE(b.WaitGone(*saveDlg, 5000ms)) << b.Listing();

    // One result at the end of the run.
    auto result = b.WaitWindow("^文件传送$", 90000ms);
    ASSERT_TRUE(result) << "no result dialog" << b.Listing() << stderrs();
    std::this_thread::sleep_for(300ms);
    Shots(a, b, "6_result");
    EXPECT_EQ(b.Windows("^文件传送$").size(), 1u);
    std::string counted;
    net.Exec(sender, {"nft", "list", "table", "inet", "bremo_xfer"}, &counted);
    EXPECT_NE(counted.find("counter packets 3 "), std::string::npos)
        << "three connections: " << counted << stderrs();

    EXPECT_EQ(fs::file_size(inbox / "big.bin"), bigSize);
    EXPECT_EQ(Sha256(net, receiver, (inbox / "big.bin").string()),
              Sha256(net, sender, (offer / "big.bin").string()));
    EXPECT_EQ(Joined(Describe(inbox)), Joined(Describe(offer))) << stderrs();
    ASSERT_TRUE(b.Focus(*result));
    ASSERT_TRUE(b.Keys({"Escape"}));
    EXPECT_TRUE(b.WaitGone(*result, 5000ms));
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(b.Windows("^文件传送$").empty()) << "a second result dialog";
}

namespace {

// A TCP connection made inside a host's namespace, with a small receive
// buffer so that a receiver that stops reading stalls the sender soon.
struct PeerConn {
    int fd = -1;
    uint16_t localPort = 0;
    PeerConn(lan::Lan &net, int host, const std::string &to)
    {
        lan::RunInNetns(net.ns(host), [&] {
            fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            int small = 16384;
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(2425);
            inet_pton(AF_INET, to.c_str(), &a.sin_addr);
            if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
                close(fd);
                fd = -1;
                return;
            }
            socklen_t len = sizeof a;
            getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
            localPort = ntohs(a.sin_port);
        });
    }
    ~PeerConn()
    {
        if (fd >= 0) close(fd);
    }
    bool Send(const std::string &s)
    {
        return send(fd, s.data(), s.size(), MSG_NOSIGNAL) == ssize_t(s.size());
    }
    // Up to want bytes, until the peer closes or ms pass without data.
    std::string Read(size_t want, int ms)
    {
        std::string got;
        char buf[65536];
        while (got.size() < want) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, ms) <= 0) break;
            ssize_t n = recv(fd, buf, std::min(sizeof buf, want - got.size()), 0);
            if (n <= 0) break;
            got.append(buf, size_t(n));
        }
        return got;
    }
    // The peer closed the connection (end of stream or reset) within ms.
    bool Closed(int ms)
    {
        char c;
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, ms) > 0 && recv(fd, &c, 1, 0) <= 0;
    }
};

std::string FileBytes(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

}  // namespace

// A real sender on display a (host 0) offers offer/name to a peer of our own
// on host 1 (udp, its probe), through its windows as a user sends it; asked
// is the peer's request for that file as it goes on the wire. False (with a
// failure added) when a step did not happen.
bool OfferToPeer(lan::Lan &net, gui::Display &a, lan::UdpProbe &udp, const std::string &name,
                 std::string *asked, lan::HostProcess **started)
{
    const int sender = 0;
    lan::HostProcess *proc = *started = a.Start(TAVOK_BIN);
    if (!proc) return ADD_FAILURE() << net.error(), false;
    const std::string user = tavokpeer::UserName(), host = "FILEPEER";
    int32_t no = 500;
    bool listed = false;
    for (int tries = 0; tries < 50 && !listed; tries++) {
        udp.SendTo(net.addr(sender), 2425, wire::Wire(no++, user, host, CMD_ENTRY, "aa peer"));
        listed = bool(tavokpeer::WaitPacket(udp, CMD_ANSWER_ENTRY, net.addr(sender), 200ms));
    }
    if (!listed) return ADD_FAILURE() << proc->Stderr(), false;
    if (!a.WaitWindow("^Bremo \\(2\\)$", 20000ms))
        return ADD_FAILURE() << a.Listing() << proc->Stderr(), false;
    if (!a.Keys({"ctrl+alt+s"})) return ADD_FAILURE() << "no keys", false;
    auto sendWin = a.WaitWindow("^Bremo$", 10000ms);
    if (!sendWin) return ADD_FAILURE() << a.Listing() << proc->Stderr(), false;
    std::this_thread::sleep_for(300ms);
    auto g = a.GeometryOf(*sendWin);
    if (!a.Focus(*sendWin) || !a.Keys({"Home", "space"}) || !g ||
        !a.Click(*sendWin, g->width / 2, g->height / 4, 3))
        return ADD_FAILURE() << "the send window took no input", false;
    std::this_thread::sleep_for(500ms);
    if (!a.Keys({"Down", "Down", "Down", "Return"})) return ADD_FAILURE() << "no menu", false;  // 传送文件
    auto picker = a.WaitWindow("^添加文件$", 5000ms);
    if (!picker) return ADD_FAILURE() << a.Listing(), false;
    std::this_thread::sleep_for(300ms);
    a.Focus(*picker);
    if (!a.Type(name)) return ADD_FAILURE() << "no typing", false;
    std::this_thread::sleep_for(300ms);
    if (!a.Keys({"Return"}) || !a.WaitGone(*picker, 5000ms)) return ADD_FAILURE() << a.Listing(), false;
    std::this_thread::sleep_for(300ms);
    if (!a.Focus(*sendWin) || !a.Keys({"alt+s"})) return ADD_FAILURE() << "not sent", false;
    auto msg = tavokpeer::WaitPacket(udp, CMD_SEND_MSG, net.addr(sender), 10000ms);
    if (!msg) return ADD_FAILURE() << "no message" << a.Listing() << proc->Stderr(), false;
    udp.SendTo(net.addr(sender), 2425, wire::Wire(no++, user, host, CMD_RECV_MSG, std::to_string(msg->no)));
    if (!(msg->command & OPT_FILEATTACH) || msg->ext.substr(0, name.size() + 3) != "0:" + name + ":")
        return ADD_FAILURE() << msg->ext, false;
    char body[64];
    snprintf(body, sizeof body, "%x:0:0:", unsigned(msg->no));
    const std::string request = wire::Wire(no++, user, host, CMD_GET_FILE_DATA, body);
    *asked = request.substr(0, request.size() - 1);  // sent without its NUL
    return true;
}

// A real sender (host 0) offering offer/name, size bytes of pattern seed, to
// a peer of our own on host 1, whose request for it is asked.
struct ServedFile {
    static constexpr int sender = 0, peer = 1;
    lan::Lan net{2};
    std::string bytes, asked;
    std::optional<gui::Display> display;
    std::optional<lan::UdpProbe> udp;
    lan::HostProcess *proc = nullptr;

    // False (with a failure added) when a step did not happen.
    bool Start(const std::string &name, uint64_t size, uint64_t seed)
    {
        if (!net.ok()) return ADD_FAILURE() << net.error(), false;
        const fs::path offer = net.host(sender).home + "/offer";
        fs::create_directories(offer);
        WritePattern(offer / name, size, seed);
        bytes = FileBytes(offer / name);
        WriteSettings(net.host(sender), {"zz sender", true, offer.string(), ""});
        display.emplace(net, sender);
        if (!display->ok()) return ADD_FAILURE() << display->error(), false;
        udp.emplace(net.ns(peer), 2425);
        if (!udp->ok()) return ADD_FAILURE() << udp->error(), false;
        return OfferToPeer(net, *display, *udp, name, &asked, &proc);
    }
};

// A Retry after a cut link: the receiver's first connection goes dead (its
// link drops every segment of it), and when the receiver asks again for the
// same file the sender ends the stalled transfer and serves the new request
// at once, instead of refusing it until its own idle limit has passed.
TEST(LanTransfer, RetryAfterACutLinkIsServedAtOnce)
{
    GUI_LAN_REQUIRE();
    std::string why;
    if (!tavokpeer::TavokBuilt(&why)) GTEST_SKIP() << why;

    ServedFile served;
    ASSERT_TRUE(served.Start("big.bin", 8 << 20, 3));
    lan::Lan &net = served.net;
    const int sender = ServedFile::sender, peer = ServedFile::peer;
    const std::string &bytes = served.bytes, &asked = served.asked;
    lan::HostProcess *proc = served.proc;

    PeerConn first(net, peer, net.addr(sender));
    ASSERT_GE(first.fd, 0);
    ASSERT_TRUE(first.Send(asked));
    ASSERT_EQ(first.Read(100000, 5000).size(), 100000u);
    // The link of that connection is cut: nothing of it passes any more.
    ASSERT_TRUE(
        net.Nft(peer,
                "table inet bremo_cut {\n chain in {\n type filter hook input priority 0;\n tcp dport " +
                    std::to_string(first.localPort) +
                    " drop\n }\n chain out {\n type filter hook output "
                    "priority 0;\n tcp sport " +
                    std::to_string(first.localPort) + " drop\n }\n}\n"))
        << net.error();
    std::this_thread::sleep_for(1500ms);  // the sender's socket fills and it waits

    // Retry: the same request on a new connection gets the whole file.
    PeerConn again(net, peer, net.addr(sender));
    ASSERT_GE(again.fd, 0);
    ASSERT_TRUE(again.Send(asked));
    std::string got = again.Read(bytes.size(), 10000);
    EXPECT_EQ(got.size(), bytes.size()) << "the Retry was refused while the stalled transfer held the file";
    EXPECT_TRUE(got == bytes);
    EXPECT_TRUE(proc->Running());
}

// What the file server refuses and what it must still serve: a request with
// the offset "-5" (no hexadecimal number) is closed with nothing sent; with
// eight connections from the receiver's address that never ask for anything
// (that address's pending bound), its real request on a ninth still gets the
// whole file, and the oldest silent connection is the one closed for it.
TEST(LanTransfer, ABadOffsetIsRefusedAndSilentConnectionsDoNotShutOutTheRequest)
{
    GUI_LAN_REQUIRE();
    std::string why;
    if (!tavokpeer::TavokBuilt(&why)) GTEST_SKIP() << why;
    ServedFile served;
    ASSERT_TRUE(served.Start("small.bin", 256 << 10, 5));
    lan::Lan &net = served.net;
    const int sender = ServedFile::sender, peer = ServedFile::peer;
    const std::string &bytes = served.bytes, &asked = served.asked;
    lan::HostProcess *proc = served.proc;
    ASSERT_EQ(asked.substr(asked.size() - 5), ":0:0:") << asked;

    {
        PeerConn bad(net, peer, net.addr(sender));
        ASSERT_GE(bad.fd, 0);
        ASSERT_TRUE(bad.Send(asked.substr(0, asked.size() - 2) + "-5:"));
        EXPECT_TRUE(bad.Closed(5000)) << "the offset -5 was served";
    }

    // The listener accepts in arrival order, so the silent ones are held
    // before the real request is read.
    std::vector<std::unique_ptr<PeerConn>> silent;
    for (int i = 0; i < 8; i++) {
        silent.push_back(std::make_unique<PeerConn>(net, peer, net.addr(sender)));
        ASSERT_GE(silent.back()->fd, 0);
    }
    PeerConn real(net, peer, net.addr(sender));
    ASSERT_GE(real.fd, 0);
    ASSERT_TRUE(real.Send(asked));
    std::string got = real.Read(bytes.size(), 10000);
    EXPECT_EQ(got.size(), bytes.size()) << "the request was refused behind the silent connections";
    EXPECT_TRUE(got == bytes);
    EXPECT_TRUE(silent.front()->Closed(5000)) << "the oldest silent connection is still held";
    EXPECT_TRUE(proc->Running());
}

// A folder stream made of entries: a name, and its data for a file (none:
// a folder). Ends with the top folder's end.
struct StreamItem {
    std::string name;
    std::optional<std::string> data;
};
std::string FolderStream(const std::vector<StreamItem> &items)
{
    std::string stream;
    for (const StreamItem &i : items) {
        char buf[STREAM_HEADER_MAX];
        int n = FormatEntryHeader(buf, i.name.c_str(), i.data ? i.data->size() : 0,
                                  i.data ? KIND_FILE : KIND_DIR, 1500000000, 1500000000);
        stream += std::string(buf, size_t(n)) + i.data.value_or("");
    }
    char end[STREAM_HEADER_MAX];
    return stream + std::string(end, size_t(FormatEndHeader(end, KIND_UP, 1500000000, 1500000000, true)));
}

fs::path Inbox(lan::Lan &net) { return net.host(0).home + "/inbox"; }

// A hostile sender on host 1 offers the descriptor offer to the real
// receiver on host 0 and answers each request (one per connection, as
// received) with what serve gives for it; the receiver saves through its
// windows into Inbox, up to the result dialog. False (with a failure added)
// when a step did not happen.
bool ReceiveHostileOffer(lan::Lan &net, const std::string &offer,
                         const std::function<std::string(const std::string &)> &serve,
                         std::vector<std::string> *requests, const char *shot)
{
    const int receiver = 0, peer = 1;
    const fs::path inbox = Inbox(net);
    fs::create_directories(inbox);
    WriteSettings(net.host(receiver), {"zz receiver", false, "", inbox.string()});

    // The sender's file port, listening before anything is offered.
    int listener = -1;
    lan::RunInNetns(net.ns(peer), [&] {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(2425);
        if (bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(listener, 4) != 0) {
            close(listener);
            listener = -1;
        }
    });
    if (listener < 0) return ADD_FAILURE() << "no listener", false;
    std::mutex asked;
    std::thread server([&] {
        for (;;) {
            pollfd p{listener, POLLIN, 0};
            if (poll(&p, 1, 60000) <= 0 || (p.revents & (POLLERR | POLLHUP))) return;
            int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            char request[512];
            pollfd q{fd, POLLIN, 0};
            ssize_t n = poll(&q, 1, 5000) > 0 ? recv(fd, request, sizeof request, 0) : -1;
            if (n > 0) {
                std::string text(request, size_t(n));
                {
                    std::lock_guard<std::mutex> lock(asked);
                    requests->push_back(text);
                }
                std::string answer = serve(text);
                send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
            }
            // The receiver closes once it has what it asked for.
            char buf[64];
            while (poll(&q, 1, 10000) > 0 && recv(fd, buf, sizeof buf, 0) > 0) {}
            close(fd);
        }
    });
    struct Joiner {
        std::thread &t;
        int fd;
        ~Joiner()
        {
            shutdown(fd, SHUT_RDWR);
            t.join();
            close(fd);
        }
    } joiner{server, listener};

    gui::Display b(net, receiver);
    if (!b.ok()) return ADD_FAILURE() << b.error(), false;
    lan::HostProcess *proc = b.Start(TAVOK_BIN);
    if (!proc) return ADD_FAILURE() << net.error(), false;
    lan::UdpProbe udp(net.ns(peer), 2425);
    if (!udp.ok()) return ADD_FAILURE() << udp.error(), false;
    const std::string user = tavokpeer::UserName(), host = "HOSTILE";
    int32_t no = 700;
    bool listed = false;
    for (int tries = 0; tries < 50 && !listed; tries++) {
        udp.SendTo(net.addr(receiver), 2425, wire::Wire(no++, user, host, CMD_ENTRY, "aa sender"));
        listed = bool(tavokpeer::WaitPacket(udp, CMD_ANSWER_ENTRY, net.addr(receiver), 200ms));
    }
    if (!listed) return ADD_FAILURE() << proc->Stderr(), false;
    udp.SendTo(net.addr(receiver), 2425,
               wire::Wire(no++, user, host, CMD_SEND_MSG | OPT_FILEATTACH, "files", offer));

    auto recvWin = b.WaitWindow("^收到消息", 10000ms);
    if (!recvWin) return ADD_FAILURE() << "no receive window" << b.Listing() << proc->Stderr(), false;
    std::this_thread::sleep_for(500ms);
    auto rg = b.GeometryOf(*recvWin);
    if (!rg || !b.Click(*recvWin, rg->width / 2, rg->height * 58 / 173))
        return ADD_FAILURE() << "no click", false;
    auto saveDlg = b.WaitWindow("^保存文件$", 5000ms);
    if (!saveDlg) return ADD_FAILURE() << b.Listing() << proc->Stderr(), false;
    std::this_thread::sleep_for(700ms);
    if (!b.Keys({"alt+s"}) || !b.WaitGone(*saveDlg, 5000ms)) return ADD_FAILURE() << b.Listing(), false;
    auto result = b.WaitWindow("^文件传送$", 20000ms);
    if (!result) return ADD_FAILURE() << "no result dialog" << b.Listing() << proc->Stderr(), false;
    std::this_thread::sleep_for(500ms);
    b.Shot(shot);
    std::lock_guard<std::mutex> lock(asked);
    return !requests->empty() || (ADD_FAILURE() << "nothing was ever asked for", false);
}

// The folder "dl" offered and served as stream.
bool ReceiveHostileFolder(lan::Lan &net, const std::string &stream, const char *shot)
{
    std::vector<std::string> requests;
    return ReceiveHostileOffer(
        net, std::string("0:dl:00:59682f00:2:") + char(DESCRIPTOR_SEPARATOR),
        [&](const std::string &) { return stream; }, &requests, shot);
}

// The same file twice in one stream: the real receiver fails the transfer
// and keeps the first copy instead of overwriting it with the second.
TEST(LanTransfer, AFileSentTwiceInOneStreamNeverOverwritesTheFirst)
{
    GUI_LAN_REQUIRE();
    std::string why;
    if (!tavokpeer::TavokBuilt(&why)) GTEST_SKIP() << why;
    lan::Lan net(2);
    ASSERT_TRUE(net.ok()) << net.error();
    ASSERT_TRUE(ReceiveHostileFolder(net, FolderStream({{"dl", {}}, {"f", "one"}, {"f", "two"}}),
                                     "transfer_lan_twice_result"));
    EXPECT_EQ(FileBytes(Inbox(net) / "dl" / "f"), "one") << "the second copy overwrote the first";
}

// Names with a line break or terminal controls are refused like "..":
// nothing of them is saved, and what follows them never arrives.
TEST(LanTransfer, NamesWithControlCharactersInAStreamAreRefused)
{
    GUI_LAN_REQUIRE();
    std::string why;
    if (!tavokpeer::TavokBuilt(&why)) GTEST_SKIP() << why;
    lan::Lan net(2);
    ASSERT_TRUE(net.ok()) << net.error();
    ASSERT_TRUE(ReceiveHostileFolder(
        net, FolderStream({{"dl", {}}, {"a\nb", {}}, {"x", "data"}, {"a\x01\x1b[31mb", "data"}}),
        "transfer_lan_control_names_result"));
    const fs::path inbox = Inbox(net);
    std::vector<std::string> saved;
    for (const auto &e : fs::recursive_directory_iterator(inbox)) saved.push_back(e.path().string());
    EXPECT_EQ(saved, std::vector<std::string>{(inbox / "dl").string()}) << "only the top folder";
}

// A size of 2^63 is refused when the offer is read ("文件大小无效" on the
// file button's tip): of the two files offered, the huge one first, only the
// plain one is ever asked for and saved; nothing of the other is made.
TEST(LanTransfer, ASizeOfTwoToTheSixtyThirdIsRefusedWhenTheOfferIsRead)
{
    GUI_LAN_REQUIRE();
    std::string why;
    if (!tavokpeer::TavokBuilt(&why)) GTEST_SKIP() << why;
    lan::Lan net(2);
    ASSERT_TRUE(net.ok()) << net.error();
    const std::string data = "plain bytes";
    char good[64];
    snprintf(good, sizeof good, "1:good.txt:%zx:59682f00:1:", data.size());
    const std::string offer = std::string("0:huge.bin:8000000000000000:59682f00:1:") +
        char(DESCRIPTOR_SEPARATOR) + good + char(DESCRIPTOR_SEPARATOR);
    std::vector<std::string> requests;
    ASSERT_TRUE(ReceiveHostileOffer(
        net, offer, [&](const std::string &) { return data; }, &requests, "transfer_lan_huge_size_result"));
    ASSERT_EQ(requests.size(), 1u);
    // "1:no:user:host:command:message:file:offset:"
    std::vector<std::string> fields;
    std::stringstream in(requests[0]);
    for (std::string f; std::getline(in, f, ':');) fields.push_back(f);
    ASSERT_GE(fields.size(), 8u) << requests[0];
    EXPECT_EQ(fields[6], "1") << "the refused entry was asked for: " << requests[0];
    EXPECT_EQ(FileBytes(Inbox(net) / "good.txt"), data);
    EXPECT_FALSE(fs::exists(Inbox(net) / "huge.bin"));
}

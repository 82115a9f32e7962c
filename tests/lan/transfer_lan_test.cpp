// Files and folders between two real copies of the program on the LAN,
// driven through their windows on private X displays: the sender attaches
// a large file, a folder tree and a file with a Chinese name to one message;
// the receiver saves all three in one run, over three connections, with one
// result dialog at the end. What arrives must be what was offered: the
// bytes (SHA-256), the tree with its nested and empty folders and empty
// files, the modification times and the read-only bits.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "config/cfg.h"
#include "lan/guidriver.h"
#include "lan/tavokpeer.h"
#include "platform/codepage.h"
#include "platform/regstore.h"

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
        cfg.HotKeyCheck = s.hotKeys ? 1 : 0;   // Ctrl+Alt+S opens a send window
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
    for (auto &e : std::vector<fs::path>{top / "a" / "b" / "c" / "deep.txt", top / "a" / "empty.dat",
                                         top / "说明 文档.txt", top / "a" / "b" / "mid.bin", top / "只读.txt"})
        SetTime(e, t += 1000);
    // Folders last, deepest first: filling a folder changes its time.
    for (auto &d : std::vector<fs::path>{top / "a" / "b" / "c", top / "a" / "b", top / "a" / "empty", top / "a",
                                         top / "空文件夹", top})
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
    ASSERT_TRUE(net.Nft(sender, "table inet bremo_xfer {\n chain in {\n type filter hook input priority 0;\n"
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
    EXPECT_NE(counted.find("counter packets 3 "), std::string::npos) << "three connections: " << counted;

    EXPECT_EQ(fs::file_size(inbox / "big.bin"), bigSize);
    EXPECT_EQ(Sha256(net, receiver, (inbox / "big.bin").string()), Sha256(net, sender, (offer / "big.bin").string()));
    EXPECT_EQ(Joined(Describe(inbox)), Joined(Describe(offer)));
    ASSERT_TRUE(b.Focus(*result));
    ASSERT_TRUE(b.Keys({"Escape"}));
    EXPECT_TRUE(b.WaitGone(*result, 5000ms));
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(b.Windows("^文件传送$").empty()) << "a second result dialog";
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Fetching a received message's files without a window: the connection to
// the sender, the request it reads, an entry that ends without a worker, and
// a sender that refuses the connection. The sender is a listening socket of
// the test on loopback (the kernel completes the handshake before it
// accepts), so these run only in a network namespace that has nothing but lo.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <filesystem>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "config/cfg.h"
#include "core/filefetch.h"
#include "core/incomingmessage.h"
#include "platform/regstore.h"
#include "protocol/msgmng.h"
#include "support/loopback.h"
#include "support/manualclock.h"
#include "support/pump.h"
#include "support/testhome.h"
#include "support/wire.h"
#include "transfer/filerecv.h"

namespace fs = std::filesystem;

namespace {

// An empty file and a 5-byte one.
const std::string kOffer = std::string("3:empty.txt:00:5f5e1000:1:\x07") + "4:b.txt:05:5f5e1000:1:\x07";

struct Report {
    int sd;
    int64_t reply;
};

class FileFetchTest : public ::testing::Test {
protected:
    std::string store;
    fs::path saveDir;
    std::unique_ptr<Cfg> cfg;
    std::unique_ptr<MsgMng> msgMng;
    HostList hosts{true, true, false};
    ManualClock clock;
    std::unique_ptr<IncomingMessage> message;
    std::unique_ptr<FileFetch> fetch;
    std::vector<Report> reports;
    int listener = -1;
    int32_t port = 0;  // network byte order

    void SetUp() override
    {
        if (!loopback::OnlyLoopback()) GTEST_SKIP() << "needs a network namespace with lo alone";
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        store = TestHome() + "/fetch-" + name + ".ini";
        saveDir = fs::path(TestHome()) / ("fetch-" + name);
        fs::remove_all(saveDir);
        fs::create_directories(saveDir);
        RegStoreSetPathForTest(store);
        cfg = std::make_unique<Cfg>(0, 2425);
        ASSERT_TRUE(cfg->Load());
        msgMng = std::make_unique<MsgMng>(0, 0, MsgMng::SEND_ONLY);
        ASSERT_TRUE(msgMng->IsAvailable());
        listener = loopback::BoundSocket(SOCK_STREAM | SOCK_CLOEXEC, loopback::Loopback());
        ASSERT_GE(listener, 0);
        port = int32_t(htons(loopback::LocalPort(listener)));
    }
    void TearDown() override
    {
        fetch.reset();
        message.reset();
        if (listener >= 0) close(listener);
        msgMng.reset();
        cfg.reset();
        RegStoreSetPathForTest("");
        std::remove(store.c_str());
        fs::remove_all(saveDir);
    }

    // The offer as received from the sender at port, message 77; the first entry chosen.
    void Receive()
    {
        std::string bytes = wire::Wire(77, "bob", "PC9", CMD_SEND_MSG | OPT_FILEATTACH, "files", kOffer);
        auto buf = std::make_unique<RecvBuf>();
        memcpy(buf->msgBuf, bytes.data(), bytes.size());
        buf->msgBuf[bytes.size()] = 0;
        buf->size = int32_t(bytes.size());
        buf->addr = loopback::Addr(loopback::Loopback(), ntohs(uint16_t(port)));
        Packet p;
        ASSERT_TRUE(ParsePacket(buf.get(), &p));
        message =
            std::make_unique<IncomingMessage>(msgMng.get(), &p, &hosts, cfg.get(), nullptr, &clock, nullptr);
        ASSERT_EQ(message->Files().Count(), 2);
        message->Files().At(0)->chosen = true;
        fetch = std::make_unique<FileFetch>(msgMng.get(), cfg.get(), message.get());
        fetch->Transfer({[] {}, [this](int sd, int64_t reply) { reports.push_back({sd, reply}); }, nullptr});
        fetch->BeginRun(saveDir.c_str());
    }
    // The next report not yet taken, as the owner's loop would get it.
    bool Take(Report *out)
    {
        if (!testpump::PumpUntil([&] { return reports.size() > taken; }, 5000)) return false;
        *out = reports[taken++];
        return true;
    }
    size_t taken = 0;
};

TEST_F(FileFetchTest, EmptyFileIsRequestedAndItsEntryEndsWithoutAWorker)
{
    listen(listener, 4);
    ASSERT_NO_FATAL_FAILURE(Receive());
    ASSERT_TRUE(fetch->StartNext());
    ASSERT_TRUE(fetch->Running());
    Report connected{};
    ASSERT_TRUE(Take(&connected));
    EXPECT_EQ(SelectEvent(connected.reply), FD_CONNECT);
    EXPECT_FALSE(fetch->SocketEvent(connected.sd, connected.reply)) << "the request goes, the entry runs on";

    int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(c, 0);
    pollfd p{c, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    char buf[300] = {};
    ssize_t n = recv(c, buf, sizeof buf - 1, 0);
    close(c);
    ASSERT_GT(n, 0);
    // packet number : file id : offset, in hexadecimal.
    const std::string request(buf, size_t(n));
    EXPECT_NE(request.find(":" + std::to_string(CMD_GET_FILE_DATA) + ":4d:3:0:"), std::string::npos)
        << request;

    // Nothing to read: the file is made at once and the entry ends.
    Report end{};
    ASSERT_TRUE(Take(&end));
    EXPECT_EQ(SelectEvent(end.reply), FD_CLOSE);
    ASSERT_TRUE(fetch->SocketEvent(end.sd, end.reply));
    fetch->StopEntry(false);
    EXPECT_EQ(fetch->Current()->state, ST_DONE);
    EXPECT_TRUE(fs::exists(saveDir / "empty.txt"));
    EXPECT_EQ(fs::file_size(saveDir / "empty.txt"), 0u);
    const FileFetch::Ended ended = fetch->CloseEntry();
    EXPECT_EQ(ended.index, 0);
    EXPECT_TRUE(ended.singleConnection);
    EXPECT_FALSE(fetch->Running());
    EXPECT_FALSE(fetch->MoreChosen(0));
    message->Files().At(1)->chosen = true;
    EXPECT_TRUE(fetch->MoreChosen(0));
}

TEST_F(FileFetchTest, RefusedConnectionEndsTheEntryAsFailed)
{
    close(listener);  // nobody listens at the sender's port now
    listener = -1;
    ASSERT_NO_FATAL_FAILURE(Receive());
    // Refused at once or once the handshake fails: reported either way.
    fetch->StartNext();
    Report r{};
    ASSERT_TRUE(Take(&r));
    ASSERT_TRUE(fetch->SocketEvent(r.sd, r.reply));
    EXPECT_EQ(fetch->Current()->state, ST_ERROR);
    EXPECT_EQ(fetch->Current()->failure, FAIL_CONNECT);
    fetch->StopEntry(false);
    EXPECT_EQ(fetch->CloseEntry().index, 0);
    EXPECT_FALSE(fetch->Running());
}

}  // namespace

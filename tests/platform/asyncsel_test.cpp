// SPDX-License-Identifier: GPL-3.0-or-later
// Socket readiness to callbacks: what a callback may do to its own watch.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include "platform/asyncsel.h"
#include "support/pump.h"

namespace {

using testpump::Pump;
using testpump::PumpUntil;

class Pair {
public:
    Pair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0, fd), 0); }
    ~Pair()
    {
        AsyncSelectForget(fd[0]);
        close(fd[0]);
        close(fd[1]);
    }
    void Send() { EXPECT_EQ(write(fd[1], "x", 1), 1); }
    void Take()
    {
        char c;
        EXPECT_EQ(read(fd[0], &c, 1), 1);
    }
    int fd[2] = {-1, -1};
};

// The callback ends or replaces the watch that called it; the next datagram
// reaches only the replacement, and an ended watch reports nothing more.
TEST(AsyncSelect, ACallbackMayEndOrReplaceItsOwnWatch)
{
    Pair s;
    int first = 0, second = 0;
    int64_t reply = -1;
    ASSERT_TRUE(AsyncSelect(s.fd[0], FD_READ, [&](int sock, int64_t r) {
        first++;
        reply = r;
        EXPECT_EQ(sock, s.fd[0]);
        s.Take();
        AsyncSelect(sock, FD_READ, [&](int sock2, int64_t) {
            second++;
            s.Take();
            AsyncSelectForget(sock2);
        });
    }));
    s.Send();
    ASSERT_TRUE(PumpUntil([&] { return first == 1; }));
    EXPECT_EQ(SelectEvent(reply), FD_READ);
    EXPECT_EQ(SelectError(reply), 0);
    EXPECT_EQ(second, 0) << "the replacement heard nothing yet";

    s.Send();
    ASSERT_TRUE(PumpUntil([&] { return second == 1; }));
    s.Send();
    Pump(50);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
}

}  // namespace

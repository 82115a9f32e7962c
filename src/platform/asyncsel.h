// SPDX-License-Identifier: GPL-3.0-or-later
// Socket readiness reported like the Windows async-select: the socket and a
// reply with the event in its low word and an error code in its high word.
// Runs on the main thread (QSocketNotifier).
#pragma once
#include <cstdint>
#include <functional>

enum : long {
    FD_READ = 0x01,
    FD_WRITE = 0x02,
    FD_OOB = 0x04,
    FD_ACCEPT = 0x08,
    FD_CONNECT = 0x10,
    FD_CLOSE = 0x20
};

constexpr int64_t MakeSelectReply(int event, int error)
{
    return int64_t((uint32_t(error) << 16) | (uint32_t(event) & 0xffff));
}
constexpr int SelectEvent(int64_t lParam) { return int(lParam & 0xffff); }
constexpr int SelectError(int64_t lParam) { return int((uint64_t(lParam) >> 16) & 0xffff); }

// Told the socket and the reply (MakeSelectReply) when it is ready.
using SocketReady = std::function<void(int sock, int64_t reply)>;

// Watches fd for the events and tells onReady; events 0 cancels the watch.
bool AsyncSelect(int fd, long events, SocketReady onReady);
// After a posted FD_READ or FD_ACCEPT the watch pauses until the reader calls this.
void AsyncSelectRearm(int fd);
// Drops every watch of fd (call before closing it).
void AsyncSelectForget(int fd);

// SPDX-License-Identifier: GPL-3.0-or-later
// Socket readiness turned into window messages, like the Windows async-select:
// wParam is the socket, lParam the event in its low word and an error code in
// its high word. Runs on the main thread (QSocketNotifier).
#pragma once
#include <cstdint>
#include <functional>

class QWidget;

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

// Where the messages go; the framework installs its PostMessage here.
using AsyncPoster = std::function<void(QWidget *win, unsigned msg, uint64_t wParam, int64_t lParam)>;
void SetAsyncSelectPoster(AsyncPoster poster);

// Watches fd for the events and posts msg to win; events 0 cancels the watch.
bool AsyncSelect(int fd, QWidget *win, unsigned msg, long events);
// After a posted FD_READ or FD_ACCEPT the watch pauses until the reader calls this.
void AsyncSelectRearm(int fd);
// Drops every watch of fd (call before closing it).
void AsyncSelectForget(int fd);

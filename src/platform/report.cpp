// SPDX-License-Identifier: GPL-3.0-or-later
// Reports: a test handler, else the on-screen presenter, else standard error
// with the answer of a user who dismisses the box.
#include "platform/report.h"

#include "platform/codepage.h"

#include <cstdio>
#include <mutex>

namespace {
std::mutex g_lock;
ReportHandler g_handler;
ReportHandler g_presenter;

// Copies under the lock so a handler may be replaced while another thread shows a box.
ReportHandler Current(const ReportHandler &h)
{
    std::lock_guard<std::mutex> guard(g_lock);
    return h;
}

std::string WithoutCarriageReturns(const std::string &s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
        out += s[i];
    }
    return out;
}

void PrintToStderr(const ReportCall &call)
{
    std::string line = WithoutCarriageReturns(call.caption) + ": " + WithoutCarriageReturns(call.text) + "\n";
    fwrite(line.data(), 1, line.size(), stderr);
    fflush(stderr);
}
}  // namespace

int Report(void *owner, const char *text, const char *caption, unsigned type)
{
    ReportCall call{owner, ToUtf8(text ? text : ""), ToUtf8(caption ? caption : ""), type};
    if (ReportHandler h = Current(g_handler)) return h(call);
    if (ReportHandler p = Current(g_presenter)) return p(call);
    PrintToStderr(call);
    return DismissAnswer(type);
}

void SetReportHandler(ReportHandler h)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_handler = std::move(h);
}

void SetReportPresenter(ReportHandler h)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_presenter = std::move(h);
}

int DismissAnswer(unsigned type)
{
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
    case MB_YESNOCANCEL:
    case MB_RETRYCANCEL: return IDCANCEL;
    case MB_YESNO: return IDNO;
    case MB_ABORTRETRYIGNORE: return IDABORT;  // no Cancel: dismissing means giving up
    default: return IDOK;
    }
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Records what the program asks the desktop to open, while it lives, instead
// of starting the desktop's opener.
#pragma once
#include <QUrl>
#include <vector>

#include "desktop/shell.h"

class OpenedUrls {
public:
    OpenedUrls()
    {
        SetShellOpenHookForTest([this](const QUrl &url) {
            urls.push_back(url);
            return true;
        });
    }
    ~OpenedUrls() { SetShellOpenHookForTest({}); }
    OpenedUrls(const OpenedUrls &) = delete;
    OpenedUrls &operator=(const OpenedUrls &) = delete;
    std::vector<QUrl> urls;
};

// SPDX-License-Identifier: GPL-3.0-or-later
// Records every message box while it lives and answers with the next
// scripted answer (then with the last one again).
#pragma once
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/report.h"

class BoxRecorder {
public:
    explicit BoxRecorder(std::vector<int> answers = {IDCANCEL}) : answers(std::move(answers))
    {
        SetReportHandler([this](const ReportCall &c) {
            calls.push_back(c);
            int a = this->answers[std::min(next, this->answers.size() - 1)];
            next++;
            if (onBox) onBox(c);
            return a;
        });
    }
    ~BoxRecorder() { SetReportHandler({}); }
    BoxRecorder(const BoxRecorder &) = delete;
    BoxRecorder &operator=(const BoxRecorder &) = delete;

    // The texts (UTF-8) of the boxes so far.
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> t;
        for (const ReportCall &c : calls) t.push_back(c.text);
        return t;
    }

    std::vector<ReportCall> calls;
    std::vector<int> answers;
    size_t next = 0;
    std::function<void(const ReportCall &)> onBox;
};

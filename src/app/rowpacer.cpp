// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/rowpacer.h"

// Only a begun batch waits: busy at 249 ms holds, 250 goes.
bool RowPacer::Due(int64_t now, bool socketBusy)
{
    if (socketBusy && first >= 0 && now - first < kMaxDelayMs) return false;
    first = -1;
    return true;
}

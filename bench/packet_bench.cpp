// SPDX-License-Identifier: GPL-3.0-or-later
// Building and parsing a typical message packet, against plain copies of the
// same bytes in the same run: a ratio, not an absolute time, is the result.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/codepage.h"
#include "protocol/packet.h"

namespace {

// About 200 bytes of Chinese text with line breaks, and an attachment list.
struct Sample {
    std::string body;
    std::string ex = "0:report.pdf:1a2b3c:5f0e1d2c:1:\a1:photos:0:5f0e1d2c:2:\a";
    std::string user = ToLocal("张三");
    std::string host = "PC-SALES-07";
    std::string wire;

    Sample()
    {
        for (int i = 0; i < 4; i++)
            body += ToLocal("今天下午三点在三楼会议室开会，请带上上周的销售报告。\r\n");
        std::string buf(MAX_UDPBUF, '\0');
        int len = BuildPacket(buf.data(), 123456789, CMD_SEND_MSG | OPT_SENDCHECK | OPT_FILEATTACH,
                              user.c_str(), host.c_str(), body.c_str(), ex.c_str());
        wire = buf.substr(0, len);
    }
};

const Sample &TheSample()
{
    static Sample s;
    return s;
}

void BM_BuildPacket(benchmark::State &state)
{
    const Sample &s = TheSample();
    char buf[MAX_UDPBUF];
    for (auto _ : state) {
        int len = BuildPacket(buf, 123456789, CMD_SEND_MSG | OPT_SENDCHECK | OPT_FILEATTACH, s.user.c_str(),
                              s.host.c_str(), s.body.c_str(), s.ex.c_str());
        benchmark::DoNotOptimize(len);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(s.wire.size()));
}

// Parsing splits the receive buffer in place, so each round copies the
// datagram in first, as the receive call would.
void BM_ParsePacket(benchmark::State &state)
{
    const Sample &s = TheSample();
    auto buf = std::make_unique<RecvBuf>();
    auto packet = std::make_unique<Packet>();
    buf->size = int32_t(s.wire.size());
    for (auto _ : state) {
        memcpy(buf->msgBuf, s.wire.data(), s.wire.size());
        buf->msgBuf[s.wire.size()] = 0;
        bool ok = ParsePacket(buf.get(), packet.get());
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(s.wire.size()));
}

void BM_BuildAndParse(benchmark::State &state)
{
    const Sample &s = TheSample();
    auto buf = std::make_unique<RecvBuf>();
    auto packet = std::make_unique<Packet>();
    for (auto _ : state) {
        int len = BuildPacket(buf->msgBuf, 123456789, CMD_SEND_MSG | OPT_SENDCHECK | OPT_FILEATTACH,
                              s.user.c_str(), s.host.c_str(), s.body.c_str(), s.ex.c_str());
        buf->size = len;
        buf->msgBuf[len] = 0;
        bool ok = ParsePacket(buf.get(), packet.get());
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(s.wire.size()));
}

// Reference: the least any codec must do with these bytes: format the header,
// copy body and extension out, then copy the datagram into a receive buffer
// and body and extension from it into a packet.
void BM_ReferenceFormatAndCopy(benchmark::State &state)
{
    const Sample &s = TheSample();
    auto buf = std::make_unique<RecvBuf>();
    auto packet = std::make_unique<Packet>();
    char out[MAX_UDPBUF];
    for (auto _ : state) {
        int len = snprintf(out, sizeof out, "%d:%d:%s:%s:%d:", 1, 123456789, s.user.c_str(), s.host.c_str(),
                           int(CMD_SEND_MSG | OPT_SENDCHECK | OPT_FILEATTACH));
        size_t bodyLen = strlen(s.body.c_str());
        memcpy(out + len, s.body.c_str(), bodyLen + 1);
        len += int(bodyLen) + 1;
        memcpy(out + len, s.ex.c_str(), s.ex.size() + 1);
        len += int(s.ex.size()) + 1;
        memcpy(buf->msgBuf, out, len);
        size_t textLen = strlen(buf->msgBuf);
        memcpy(packet->MsgBuf, buf->msgBuf, textLen + 1);
        memcpy(packet->MsgBuf + textLen + 1, buf->msgBuf + textLen + 1, s.ex.size() + 1);
        benchmark::DoNotOptimize(len);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(s.wire.size()));
}

BENCHMARK(BM_BuildPacket);
BENCHMARK(BM_ParsePacket);
BENCHMARK(BM_BuildAndParse);
BENCHMARK(BM_ReferenceFormatAndCopy);

}  // namespace

BENCHMARK_MAIN();

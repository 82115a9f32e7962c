// SPDX-License-Identifier: GPL-3.0-or-later
// Process entry and command line.
#include "app/tavok.h"

#include "app/fingerprint.h"
#include "app/tavokapp.h"
#include "core/netdiag.h"
#include "platform/displaysafe.h"
#include "platform/utils.h"
#include "platform/codepage.h"
#include "desktop/msgbox.h"
#include "protocol/msgmng.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

namespace {

constexpr char kUsage[] = "命令格式如下：\r\n"
                          "\r\n"
                          "tavok.exe [端口] [/MSG [/LOG] [/SEAL] <主机名或IP地址> <消息>]\r\n"
                          "tavok.exe [端口] [/NIC IP地址]";

// The Linux side of the command line, in UTF-8 for the terminal.
constexpr char kHelpText[] = "命令格式如下：\n\n"
                             "tavok [端口] [/MSG [/LOG] [/SEAL] <主机名或IP地址> <消息>]\n"
                             "tavok [端口] [/NIC IP地址]\n"
                             "tavok --diagnose [端口] [/NIC IP地址]\n"
                             "tavok --fingerprint [端口] [/NIC IP地址]\n\n"
                             "  端口                    使用的 UDP/TCP 端口 (1-65535, 默认 2425)\n"
                             "  /MSG <主机> <消息>      发送一条消息后退出 (主机名或 IP 地址)\n"
                             "  /LOG                    (与 /MSG 一起) 记入通信记录\n"
                             "  /SEAL                   (与 /MSG 一起) 封装消息\n"
                             "  /NIC <IP地址>           只使用该地址的网络接口\n"
                             "  -h, --help              显示本说明后退出\n"
                             "      --version           显示版本后退出\n"
                             "      --diagnose [端口] [/NIC IP地址]\n"
                             "                          显示该端口和接口的网络诊断后退出 (不发送任何数据);\n"
                             "                          有运行中的程序时显示它的计数\n"
                             "      --fingerprint [端口] [/NIC IP地址]\n"
                             "                          显示本机密钥的指纹后退出\n";
constexpr int kUsageErrorCode = 2;
constexpr int kFailureCode = 1;

constexpr uint32_t kCommandLineSend = CMD_SEND_MSG | OPT_NOLOG | OPT_NOADDLIST;

[[noreturn]] void ExitProcess(int code)
{
    fflush(nullptr);
    exit(code);
}

// Refuses the command line the Linux way: the reason and the usage on
// standard error, exit code 2, nothing started.
[[noreturn]] void UsageError(const std::string &reason)
{
    fprintf(stderr, "tavok: %s\n%s", reason.c_str(), kHelpText);
    ExitProcess(kUsageErrorCode);
}

// The port and /NIC of the arguments other than option (`--diagnose`,
// `--fingerprint`), which only read: a message cannot go with them.
void InstanceOf(int argc, char **argv, const char *option, int *port, uint32_t *nicAddr)
{
    std::string line;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], option) == 0) continue;
        if (strcasecmp(argv[i], "/MSG") == 0) UsageError(std::string(option) + " 不能与 /MSG 一起使用");
        if (!line.empty()) line += ' ';
        line += argv[i];
    }
    std::string cmdLine = ToLocal(line);
    ParseCommandLine(cmdLine.data(), port, nicAddr);
}

// `--diagnose [port] [/NIC address]`: the network report of that instance on
// standard output. A running copy of it is asked for its own report over the
// instance socket; without one, what can be read from here. Opens no socket
// of the port and sends nothing.
int Diagnose(int argc, char **argv)
{
    int port;
    uint32_t nicAddr;
    InstanceOf(argc, argv, "--diagnose", &port, &nicAddr);
    std::string text;
    CopyAnswer copy = AskRunningCopyForDiagnosis(port, nicAddr, &text);
    if (copy != CopyAnswer::Answered) text = OfflineDiagnosis(port, nicAddr, copy == CopyAnswer::Silent);
    // The terminal gets no control of a copy's making either.
    text = DisplaySafe(text, PeerText::Lines);
    fwrite(text.data(), 1, text.size(), stdout);
    return fflush(stdout) == 0 ? 0 : 1;
}

// `--fingerprint [port] [/NIC address]`: the own key's fingerprint.
int Fingerprint(int argc, char **argv)
{
    int port;
    uint32_t nicAddr;
    InstanceOf(argc, argv, "--fingerprint", &port, &nicAddr);
    return PrintOwnFingerprint(port, nicAddr);
}

// --help, -h, --version, --diagnose and --fingerprint answer at once; any other argument
// that starts with '-' is refused. Only the arguments before the Win32 options count:
// the text after /MSG is the message, dashes and all.
void HandleLinuxOptions(int argc, char **argv)
{
    for (int i = 1; i < argc && argv[i][0] != '/'; i++) {
        const char *arg = argv[i];
        if (arg[0] != '-') continue;
        if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
            fputs(kHelpText, stdout);
            ExitProcess(0);
        }
        if (strcmp(arg, "--version") == 0) {
            printf("Bremo %s\n", BREMO_VERSION);
            ExitProcess(0);
        }
        if (strcmp(arg, "--diagnose") == 0) ExitProcess(Diagnose(argc, argv));
        if (strcmp(arg, "--fingerprint") == 0) ExitProcess(Fingerprint(argc, argv));
        UsageError(std::string("无法识别的选项 \"") + arg + "\"");
    }
}

// The leading port as atoi reads it, refused outside 1..65535 instead of being
// cut to 16 bits; 0 (no number at all included) is the default port.
void ReadLeadingPort(const char *cmdLine, CommandLineRequest *req)
{
    errno = 0;
    char *end = nullptr;
    long value = strtol(cmdLine, &end, 10);
    req->port = DEFAULT_PORT;
    if (value == 0 && errno == 0) return;
    if (errno == ERANGE || value < 1 || value > 65535) {
        req->kind = CommandLineRequest::BAD_PORT;
        req->portText.assign(cmdLine, size_t(end - cmdLine));
        req->portText.erase(0, strspn(req->portText.c_str(), " "));
        return;
    }
    req->port = int(value);
}

void ShowUsage() { MessageBoxLocal(nullptr, Ui(kUsage), Ui("提示"), MB_OK); }

[[noreturn]] void UsageExit()
{
    ShowUsage();
    ExitProcess(-1);
}

// The tokens after /MSG: options, the host, and the rest of the line after
// the blank that ended the host as the text.
void ReadSendRequest(char **state, CommandLineRequest *req)
{
    req->command = kCommandLineSend;
    char *tok;
    while ((tok = NextToken(nullptr, ' ', state)) && tok[0] == '/') {
        if (strcasecmp(tok, "/LOG") == 0)
            req->command &= ~OPT_NOLOG;
        else if (strcasecmp(tok, "/SEAL") == 0)
            req->command |= OPT_SEALED;
    }
    req->host = tok;
    req->message = tok ? *state : nullptr;
    req->kind = req->message && *req->message ? CommandLineRequest::SEND : CommandLineRequest::USAGE;
}

// A failure of the command line, with its reason on standard error.
int Failure(const std::string &reason)
{
    fprintf(stderr, "tavok: %s\n", reason.c_str());
    return kFailureCode;
}

// Sends the message of the request; returns the exit code.
int CommandLineSend(const CommandLineRequest &req)
{
    MsgMng msgMng(0, req.port, MsgMng::SEND_ONLY);
    uint32_t addr = ResolveHost(req.host);
    if (!addr) return Failure("找不到主机 " + ToUtf8(req.host));
    uint16_t portNet = htons(static_cast<uint16_t>(req.port));
    errno = 0;
    if (msgMng.Send(addr, portNet, req.command, req.message)) return 0;
    return Failure("无法发送到 " + ToUtf8(req.host) + ": " + (errno ? strerror(errno) : "发送失败"));
}

// Qt's platform plugins abort without their display: say what is missing.
bool DisplayMissing()
{
    auto set = [](const char *name) {
        const char *v = getenv(name);
        return v && *v;
    };
    const char *platform = getenv("QT_QPA_PLATFORM");
    std::string p = platform ? platform : "";
    if (p.empty()) return !set("DISPLAY") && !set("WAYLAND_DISPLAY");
    if (p.rfind("xcb", 0) == 0) return !set("DISPLAY");
    if (p.rfind("wayland", 0) == 0) return !set("WAYLAND_DISPLAY");
    return false;
}

// The arguments joined with single blanks, in the program's code page.
std::string CommandLineText(int argc, char **argv)
{
    std::string line;
    for (int i = 1; i < argc; i++) {
        if (i > 1) line += ' ';
        line += argv[i];
    }
    return ToLocal(line);
}

}  // namespace

void ReadCommandLine(char *cmdLine, CommandLineRequest *req)
{
    *req = {};
    ReadLeadingPort(cmdLine, req);
    if (req->kind == CommandLineRequest::BAD_PORT) return;

    char *options = strchr(cmdLine, '/');
    if (!options) return;
    char *state = nullptr;
    char *tok = NextToken(options, ' ', &state);
    if (!tok) return;

    if (strcasecmp(tok, "/NIC") == 0) {
        req->nic = NextToken(nullptr, ' ', &state);
        if (!req->nic) req->kind = CommandLineRequest::USAGE;
        return;
    }
    if (strcasecmp(tok, "/MSG") == 0) {
        ReadSendRequest(&state, req);
        return;
    }
    req->kind = CommandLineRequest::USAGE;
}

void ParseCommandLine(char *cmdLine, int *port, uint32_t *nicAddr)
{
    CommandLineRequest req;
    ReadCommandLine(cmdLine, &req);
    *port = req.port;
    *nicAddr = 0;
    switch (req.kind) {
    case CommandLineRequest::BAD_PORT: UsageError("端口超出范围 (1-65535): " + ToUtf8(req.portText));
    case CommandLineRequest::USAGE: UsageExit();
    case CommandLineRequest::SEND: ExitProcess(CommandLineSend(req));
    case CommandLineRequest::START:
        if (req.nic && !(*nicAddr = ResolveHost(req.nic))) UsageExit();
        return;
    }
}

int NormalStartup(int port, uint32_t nicAddr)
{
    if (DisplayMissing()) return Failure("需要图形界面: 未设置 DISPLAY 或 WAYLAND_DISPLAY");
    return RunTavokApp(port, nicAddr);
}

int TavokMain(int argc, char **argv)
{
    HandleLinuxOptions(argc, argv);
    std::string cmdLine = CommandLineText(argc, argv);
    int port;
    uint32_t nicAddr;
    ParseCommandLine(cmdLine.data(), &port, &nicAddr);
    return NormalStartup(port, nicAddr);
}

// SPDX-License-Identifier: GPL-3.0-or-later
// A send window on loopback with scripted peers (support/scriptedpeer.h):
// each records what the window sends it and can answer through the window's
// own message manager and an outbox, which stand in for the main window's
// dispatcher. A hub window records the messages the send window posts to the
// main window; the retries run on a clock the test moves. Sockets are opened
// only in a network namespace that has nothing but lo.
#pragma once
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QThread>
#include <QWidget>
#include <arpa/inet.h>
#include <cstring>
#include <ifaddrs.h>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "config/cfg.h"
#include "config/cfg_fields.h"
#include "dialogs/filepicker.h"
#include "config/logmng.h"
#include "core/outbox.h"
#include "framework/tapp.h"
#include "framework/twin.h"
#include "msgwin/senddlg.h"
#include "platform/codepage.h"
#include "platform/report.h"
#include "protocol/hostlist.h"
#include "protocol/msgmng.h"
#include "support/loopback.h"
#include "support/manualclock.h"
#include "support/pump.h"
#include "support/scriptedpeer.h"
#include "support/wire.h"
#include "transfer/share.h"
#include "support/boxes.h"

namespace sendtest {

using loopback::FreePort;
using loopback::Loopback;
using loopback::OnlyLoopback;
using testpump::Pump;
using wire::Got;

// The window's packets as it sent them: no line feeds expanded.
class Peer : public scripted::Peer {
public:
    explicit Peer(std::string user = "bob", std::string host = "PC9")
        : scripted::Peer(std::move(user), std::move(host), scripted::Reading::AsSent)
    {}
};

// Stands in for the main window: records user messages and commands.
class Hub : public TWin {
public:
    Hub() { Create(nullptr, "hub", WS_OVERLAPPED); }
    BOOL EvUserMessage(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        messages.push_back({msg, wParam, lParam});
        return TRUE;
    }
    BOOL EvCommand(WORD, WORD id, LPARAM) override
    {
        commands.push_back(id);
        return TRUE;
    }
    int Count(UINT msg) const
    {
        int n = 0;
        for (const auto &m : messages) n += m.msg == msg;
        return n;
    }
    struct Message {
        UINT msg;
        WPARAM wParam;
        LPARAM lParam;
    };
    std::vector<Message> messages;
    std::vector<WORD> commands;
};

// A key going down or up on a widget, as the keyboard would deliver it.
inline void KeyTo(QWidget *w, int key, Qt::KeyboardModifiers mods, bool down, const char *text = "")
{
    QKeyEvent ev(down ? QEvent::KeyPress : QEvent::KeyRelease, key, mods, QString::fromUtf8(text));
    QCoreApplication::sendEvent(w, &ev);
}

// Holds modifier keys (and the right button) as the framework tracks them.
class HeldKeys {
public:
    HeldKeys(bool ctrl, bool shift, bool right)
    {
        if (ctrl) mods |= Qt::ControlModifier;
        if (shift) mods |= Qt::ShiftModifier;
        if (ctrl) Key(Qt::Key_Control, mods, true);
        if (shift) Key(Qt::Key_Shift, mods, true);
        if (right) Button(true);
        this->right = right;
    }
    ~HeldKeys()
    {
        if (right) Button(false);
        Key(Qt::Key_Control, Qt::NoModifier, false);
        Key(Qt::Key_Shift, Qt::NoModifier, false);
    }

private:
    QWidget target;
    Qt::KeyboardModifiers mods;
    bool right;
    void Key(int key, Qt::KeyboardModifiers mods, bool down) { KeyTo(&target, key, mods, down); }
    void Button(bool down)
    {
        QMouseEvent ev(down ? QEvent::MouseButtonPress : QEvent::MouseButtonRelease, QPointF(1, 1),
                       QPointF(1, 1), Qt::RightButton, down ? Qt::RightButton : Qt::NoButton, mods);
        QCoreApplication::sendEvent(&target, &ev);
    }
};

// The objects a send window works with, as the main window owns them.
class SendEnv {
public:
    SendEnv()
        : port(FreePort()),
          cfg(0, port),
          msgMng(0, port, MsgMng::SERVICE),
          online(true, true, false),
          logMng(&cfg),
          shareMng(&cfg)
    {
        cfg.Load();
    }
    ~SendEnv()
    {
        delete dlg;
        ClearHostList(&online);
    }

    // A peer online with these names and presence options.
    Host *AddPeer(const Peer &p, const std::string &nick = "", const std::string &group = "",
                  uint32_t status = 0, int priority = 10)
    {
        return AddHost(p.user(), p.host(), nick, group, status, priority, Loopback(), p.PortNo());
    }
    // A peer that is listed but never talks (names in UTF-8); addr 0 gives
    // it an address of its own.
    Host *AddHost(const std::string &user, const std::string &host, const std::string &nick = "",
                  const std::string &group = "", uint32_t status = 0, int priority = 10, uint32_t addr = 0,
                  int32_t port = htons(2425))
    {
        if (!addr) addr = htonl(0x0A010000 + uint32_t(++quietHosts));
        auto *h = new Host;
        CopyBounded(h->hostSub.UserName, ToLocal(user).c_str(), MAX_NAMEBUF);
        CopyBounded(h->hostSub.HostName, ToLocal(host).c_str(), MAX_NAMEBUF);
        h->hostSub.IPAddr = addr;
        h->hostSub.PortNo = port;
        CopyBounded(h->NickName, ToLocal(nick).c_str(), MAX_NAMEBUF);
        CopyBounded(h->GroupName, ToLocal(group).c_str(), MAX_NAMEBUF);
        h->hostStatus = status;
        h->Priority = priority;
        h->UpdateTime = int32_t(NowSeconds());
        if (!online.AddHost(h)) {
            delete h;
            return nullptr;
        }
        return h;
    }

    // The rows' display names (UTF-8), in list order.
    std::vector<std::string> Names()
    {
        std::vector<std::string> out;
        char buf[MAX_NAMEBUF];
        for (int i = 0; i < dlg->RowCount(); i++) {
            dlg->CellText(i, COL_NICKNAME, buf, sizeof buf);
            out.push_back(ToUtf8(buf));
        }
        return out;
    }

    SendDlg *Open(const Packet *reply = nullptr)
    {
        dlg = new SendDlg(&msgMng, &shareMng, &online, &cfg, &logMng, &clock, &outbox, hub.Handle(), nullptr,
                          reply);
        dlg->CreateModeless();
        dlg->Show();
        Pump(5);
        return dlg;
    }

    LRESULT List(UINT msg, WPARAM w = 0, LPARAM l = 0)
    {
        return dlg->SendDlgItemMessage(sendwin::LIST, msg, w, l);
    }

    void Select(int row, bool on = true)
    {
        LVITEM it{};
        it.state = on ? LVIS_SELECTED : 0;
        it.stateMask = LVIS_SELECTED;
        List(LVM_SETITEMSTATE, WPARAM(row), LPARAM(reinterpret_cast<intptr_t>(&it)));
    }
    void SelectAll()
    {
        for (int i = 0; i < dlg->RowCount(); i++) Select(i);
    }
    std::vector<int> Selected()
    {
        std::vector<int> rows;
        for (int i = 0; i < dlg->RowCount(); i++) {
            if (List(LVM_GETITEMSTATE, WPARAM(i), LVIS_SELECTED)) rows.push_back(i);
        }
        return rows;
    }
    void SetText(const std::string &utf8) { dlg->SetDlgItemText(sendwin::EDIT, ToLocal(utf8).c_str()); }
    // An empty attachment set, as a cancelled folder choice leaves it.
    ShareInfo *MakeShare()
    {
        SetPickerHookForTest([](const PickerCall &, std::vector<std::string> *) { return false; });
        Command(sendwin::CMD_ATTACH_FOLDER);
        SetPickerHookForTest({});
        return dlg->Share();
    }
    void Command(WORD id) { dlg->SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }
    // One pass of the retry timer.
    void Tick() { clock.Advance(cfg.RetryMSec2); }

    // The peer acknowledges; the window's message manager reads the answer
    // as the dispatcher would and offers it to the outbox.
    BOOL Ack(Peer &p, int32_t number, uint32_t command = CMD_RECV_MSG)
    {
        p.Send(port, 1000 + int32_t(acks++), command, std::to_string(number));
        Packet pkt{};
        if (!ReceiveAnswer(&pkt)) return FALSE;
        return outbox.OfferAck(&pkt, int32_t(atol(pkt.MsgBuf)));
    }
    bool ReceiveAnswer(Packet *pkt)
    {
        pollfd pf{msgMng.GetUdpSocket(), POLLIN, 0};
        return poll(&pf, 1, 2000) == 1 && msgMng.Recv(pkt);
    }
    // The row whose peer is h, or -1.
    int RowOf(const Host *h)
    {
        for (int i = 0; i < dlg->RowCount(); i++) {
            if (dlg->RowHost(i) == h) return i;
        }
        return -1;
    }

    int port;
    Cfg cfg;
    MsgMng msgMng;
    HostList online;
    LogMng logMng;
    ShareMng shareMng;
    ManualClock clock;
    Outbox outbox;
    Hub hub;
    SendDlg *dlg = nullptr;
    int acks = 0;
    int quietHosts = 0;
};

#define NEEDS_NAMESPACE()                                                                                    \
    do {                                                                                                     \
        if (!::sendtest::OnlyLoopback()) GTEST_SKIP() << "needs a network namespace with lo only";           \
    } while (0)

}  // namespace sendtest

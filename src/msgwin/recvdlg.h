// SPDX-License-Identifier: GPL-3.0-or-later
// The receive window: a view over one received message (core's
// IncomingMessage, which it owns). It shows who sent it, when and what, opens
// a sealed envelope (the message tells the sender), asks for the password of
// a locked one, starts a reply and fetches the offered files. While the read
// notice awaits its answer, closing only hides the window.
//
// The main window makes the message from the packet, drops it when
// IsValid() is false, and otherwise gives it to a window and lists that; the
// window never deletes itself but posts user message 1135 to the main window.
#pragma once
#include <cstdint>
#include <ctime>
#include <memory>
#include <vector>

#include "framework/tdlg.h"
#include "core/filefetch.h"
#include "core/incomingmessage.h"
#include "framework/usermsg.h"
#include "msgwin/msgwinutil.h"
#include "protocol/packet.h"
#include "transfer/share.h"

class Cfg;
class EditSub;
class HostList;
class MsgMng;

namespace recvwin {
enum : int {
    DIALOG = 106,
    HEAD_GROUP = 1053,
    HEAD_FROM = 1029,
    HEAD_TIME = 1030,
    ENVELOPE = 1052,
    FILE_BUTTON = 1158,
    EDIT = 1031,
    QUOTE = 1018,
};

using namespace msgwincmd;  // the commands both message windows share
enum : WORD {
    CMD_TEXT_FONT = 10018,
    CMD_HEAD_FONT = 10034,
    CMD_VERIFY_KEY = 10060,  // the sender's fingerprints
};

constexpr int HEAD_SIZE = 200;
constexpr int FILE_BUTTON_TEXT_SIZE = 1024;
}  // namespace recvwin

class RecvDlg : public ListDlg, private IncomingMessage::Listener {
public:
    // hubWnd receives the window's messages to the main window; msgMng
    // reaches the sender of the files.
    RecvDlg(std::unique_ptr<IncomingMessage> message, MsgMng *msgMng, HostList *hostList, Cfg *cfg,
            HWND hubWnd);
    ~RecvDlg() override;

    BOOL Show(int mode = SW_SHOWDEFAULT) override;
    BOOL EvCommand(WORD notifyCode, WORD id, LPARAM hwndCtl) override;
    BOOL EvSysCommand(WPARAM cmd, POINT pos) override;
    BOOL EvCreate(LPARAM param) override;
    BOOL EvSize(UINT fwSizeType, WORD width, WORD height) override;
    BOOL EvGetMinMaxInfo(MINMAXINFO *info) override;
    BOOL EvContextMenu(HWND childWnd, POINT pos) override;
    BOOL EvMouseButton(UINT uMsg, UINT fwKeys, POINT pos) override;
    BOOL EvInitMenu(UINT uMsg, HMENU menu, UINT lo, UINT hi) override;
    BOOL EvUserMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;

    // Opened and no file transfer of this window running.
    virtual BOOL IsClosable();

    const IncomingMessage &Message() const { return *message; }
    bool IsOpened() const { return message->IsOpened(); }
    bool WaitsForReadAck() const { return message->WaitsForReadAck(); }
    const Packet &GetPacket() const { return message->GetPacket(); }
    const FileList &Files() const { return files; }
    // Opens the window without taking the focus from the window the user
    // types in: shown behind the active window. FALSE when it could not be
    // created. The window counts as waiting until it is first activated.
    BOOL OpenQuietly();
    // Shown quietly and not yet activated by the user.
    bool IsWaitingUnseen();
    void ClearWaiting() { waitingUnseen = false; }

private:
    enum Geo {
        G_GROUP,
        G_FROM,
        G_TIME,
        G_FILES,
        G_ENVELOPE,
        G_EDIT,
        G_REPLY,
        G_CLOSE,
        G_QUOTE,
        G_MAX
    };

    std::unique_ptr<IncomingMessage> message;  // first: it outlives every other member
    const Packet &packet;  // the message's
    FileList &files;  // the message's offered entries
    MsgMng *msgMng;
    HostList *hostList;
    Cfg *cfg;
    HWND hubWnd;
    std::unique_ptr<Packet> replyPacket;  // the text to quote, made on the first reply
    struct tm receivedAt {};
    char headText[recvwin::HEAD_SIZE] = {};
    LOGFONT dialogFont{};
    HFONT headFont = nullptr;
    HFONT editFont = nullptr;
    std::unique_ptr<EditSub> editSub;
    RECT origRect{};  // client rectangle at the template size
    RECT origWindow{};  // window rectangle at the template size
    RECT itemRect[G_MAX]{};
    bool geometryReady = false;
    bool openingQuietly = false;
    bool waitingUnseen = false;

    void PostToHub(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);

    // EvCreate steps.
    void SetHeadTexts();
    void SetKindTexts();
    void SetBodyState();
    void SetFileButtonText();

    // Commands.
    void Reply();
    void Close();
    Packet *PrepareQuote();

    // The envelope (recvdlg_open.cpp).
    void OpenEnvelope();
    bool UnlockEnvelope();
    void ReadNoticeEnded() override;

    // Attached files: the file receive client works through these.
    bool TransferRunning() const;
    void FileButton();
    BOOL TransferMessage(UINT uMsg, WPARAM wParam, LPARAM lParam);

    // Fonts, geometry and menus.
    void SetFonts();
    void FontCommand(WORD id);
    msgwin::PlaceSettings Place();
    void RecordGeometry();
    void PlaceWindow();
    void Layout();
    void LayoutControls(int width, int height);
    void MoveItem(int id, Geo g, int dx, int dy, int dw, int dh);
    void SizeCommand(WORD id);
    HMENU BuildMenu();

    // --- file receive (recvdlg_files.cpp) ---
public:
    // The receive state of this window's entries; none before the first use.
    const struct RecvTransfer *FileTransfer() const { return fetch.Current(); }

private:
    FileFetch fetch{msgMng, cfg, message.get()};  // stops a running worker when the window goes
    bool askingStop = false;  // the stop question is open
    bool closeDeferred = false;  // an entry ended while it was open
    class SaveFileDlg *saveDlg = nullptr;  // open over files; ended first when the window goes
    struct RecvTransfer *Transfer();
    bool FileTransferRunning() const;
    void OnFileButton();
    BOOL OnTransferMessage(UINT uMsg, WPARAM wParam, LPARAM lParam);
    void AskStopTransfer();
    BOOL StartNextFile();
    void EndRecvTransfer(bool cancelled);
    void ApplyResult(int answer, int index, bool singleConnection);
    void ShowProgress();
};

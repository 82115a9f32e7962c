// SPDX-License-Identifier: GPL-3.0-or-later
// The receive window: one per received message. It keeps a copy of the
// packet, shows who sent it, when and what, opens a sealed envelope (telling
// the sender with CMD_READ_MSG, retried while a read acknowledgement is
// awaited), asks for the password of a locked one, starts a reply, and tells
// the sender at the end which offered files were never fetched.
//
// The main window makes the object from the packet, deletes it at once when
// IsValid() is false, and otherwise lists it; the window never deletes
// itself but posts user message 1135 to the main window.
#pragma once
#include <cstdint>
#include <ctime>
#include <memory>
#include <vector>

#include "framework/tdlg.h"
#include "framework/usermsg.h"
#include "msgwin/msgwinutil.h"
#include "protocol/packet.h"
#include "transfer/share.h"

class Cfg;
class EditSub;
class HostList;
class LogMng;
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
};

constexpr uintptr_t TIMER_READ = 264;
constexpr int HEAD_SIZE = 200;
constexpr int READ_PACKET_SIZE = 200;
constexpr int FILE_BUTTON_TEXT_SIZE = 1024;
}  // namespace recvwin

class RecvDlg : public ListDlg {
public:
    // hubWnd receives the window's messages to the main window.
    RecvDlg(MsgMng *msgMng, const Packet *packet, HostList *hostList, Cfg *cfg, LogMng *logMng, HWND hubWnd);
    ~RecvDlg() override;

    BOOL Show(int mode = SW_SHOWDEFAULT) override;
    BOOL EvCommand(WORD notifyCode, WORD id, LPARAM hwndCtl) override;
    BOOL EvSysCommand(WPARAM cmd, POINT pos) override;
    BOOL EvCreate(LPARAM param) override;
    BOOL EvSize(UINT fwSizeType, WORD width, WORD height) override;
    BOOL EvGetMinMaxInfo(MINMAXINFO *info) override;
    BOOL EvTimer(WPARAM timerId, TIMERPROC proc) override;
    BOOL EvContextMenu(HWND childWnd, POINT pos) override;
    BOOL EvMouseButton(UINT uMsg, UINT fwKeys, POINT pos) override;
    BOOL EvInitMenu(UINT uMsg, HMENU menu, UINT lo, UINT hi) override;
    BOOL EvUserMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;

    // Opened and no file transfer of this window running.
    virtual BOOL IsClosable();
    // The same message (number, address and port): a retransmission.
    virtual BOOL IsSamePacket(const Packet *packet);
    // CMD_ANSWER_READ_MSG with number from this message's sender: TRUE when
    // it acknowledges this window's read notice.
    virtual BOOL ReadAckReceived(const Packet *packet, int32_t number);

    // False when the body could not be decrypted: the sender has had the
    // automatic reply and the main window deletes the object unseen.
    bool IsValid() const { return decrypted; }
    bool IsOpened() const { return opened; }
    bool WaitsForReadAck() const { return readTimer != 0; }
    uint32_t Capability() const { return capability; }
    const Packet &GetPacket() const { return packet; }
    const FileList &Files() const { return files; }
    // Receive windows in the process.
    static int CreateCount() { return createCount; }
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

    MsgMng *msgMng;
    HostList *hostList;
    Cfg *cfg;
    LogMng *logMng;
    HWND hubWnd;
    Packet packet;
    std::unique_ptr<Packet> replyPacket;  // the text to quote, made on the first reply
    struct tm receivedAt {};
    char headText[recvwin::HEAD_SIZE] = {};
    BOOL opened = FALSE;
    bool decrypted = true;
    uint32_t capability = 0;
    FileList files;
    int refusedFiles = 0;  // offered entries the descriptor left out
    std::vector<RefusedEntry> refusedEntries;  // ... with their names and reasons
    char readPacket[recvwin::READ_PACKET_SIZE] = {};
    int32_t readPacketNo = 0;
    uintptr_t readTimer = 0;
    int readRetryCount = 0;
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
    static int createCount;

    void CopyPacket(const Packet *src);
    bool DecryptMessage();
    void SendAutoReply();
    void WriteLog();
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

    // The envelope and the read notice (recvdlg_open.cpp).
    void OpenEnvelope();
    bool UnlockEnvelope();
    void SendReadNotice();
    void ReadTimerTick();
    void ReadAckDone();

    // Attached files: the file receive client works through these.
    bool TransferRunning() const;
    void FileButton();
    BOOL TransferMessage(UINT uMsg, WPARAM wParam, LPARAM lParam);
    void ReleaseFiles();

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
    const struct RecvTransfer *FileTransfer() const { return transfer.t; }

private:
    // Owns the RecvTransfer; stops a running worker when the window goes.
    // alive turns false then, for code that ran a modal loop meanwhile.
    struct TransferSlot {
        struct RecvTransfer *t = nullptr;
        std::shared_ptr<bool> alive = std::make_shared<bool>(true);
        TransferSlot() = default;
        TransferSlot(const TransferSlot &) = delete;
        TransferSlot &operator=(const TransferSlot &) = delete;
        ~TransferSlot();
    } transfer;
    bool askingStop = false;  // the stop question is open
    bool closeDeferred = false;  // an entry ended while it was open
    class SaveFileDlg *saveDlg = nullptr;  // open over files; ended first when the window goes
    struct RecvTransfer *Transfer();
    bool FileTransferRunning() const;
    void OnFileButton();
    BOOL OnTransferMessage(UINT uMsg, WPARAM wParam, LPARAM lParam);
    void AskStopTransfer();
    BOOL StartNextFile();
    BOOL ConnectSender();
    void SendRequest();
    void PostTransferClose();
    void EndRecvTransfer(bool cancelled);
    void ApplyResult(int answer, int index, bool singleConnection);
    void ShowProgress();
};

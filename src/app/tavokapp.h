// SPDX-License-Identifier: GPL-3.0-or-later
// The windowed program: the application object, one running copy per port
// and interface, the main window's creation, and the end of the session
// (signals and the session manager) leading to the ordinary shut-down.
#pragma once
#include <QByteArray>
#include <QElapsedTimer>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "framework/tapp.h"

class InstanceServer;
class MainWin;
class QSocketNotifier;

constexpr int INSTANCE_NAME_SIZE = 260;
constexpr const char *INSTANCE_BASE_NAME = "tavok_class";

// "tavok_class", "tavok_class_<port>" or "tavok_class_<port>_<a.b.c.d>".
void MakeInstanceName(char *out, int portNo, uint32_t nicAddr);
// The folder of the lock files and instance sockets: $XDG_RUNTIME_DIR, else
// /tmp/tavok-<uid> (made with mode 0700). Empty when neither can be used.
std::string InstanceDir();
// The request a second copy sends and the answer it waits for; the answer
// carries how many such requests this copy has served.
constexpr const char *RAISE_REQUEST = "raise\n";
// `tavok --diagnose` asks the running copy for the text of its diagnosis
// window; the answer is "diagnosis <bytes>\n" and that many bytes of UTF-8.
constexpr const char *DIAGNOSE_REQUEST = "diagnose\n";

enum class CopyAnswer {
    None,
    Silent,
    Answered
};
// Asks the running copy of the instance for its diagnosis: None when no copy
// listens, Silent when one does but sent no complete answer in time.
CopyAnswer AskRunningCopyForDiagnosis(int portNo, uint32_t nicAddr, std::string *text);

class TavokApp : public TApp {
public:
    TavokApp(int portNo, uint32_t nicAddr);
    ~TavokApp() override;

    // The single-instance check and the main window; returns only when this
    // copy runs. A copy already running is handed the start (exit 0); a
    // failure ends the process with -1.
    void CreateMainWindow() override;
    // The loop; a loop that ends without the shut-down (the session manager
    // quit the application) still runs it.
    int Run() override;
    MainWin *Window() const { return mainWin; }  // null before CreateMainWindow
    bool Started() const { return mainWin && !creating; }  // the start-up is over

private:
    int portNo;
    uint32_t nicAddr;
    MainWin *mainWin = nullptr;
    std::unique_ptr<InstanceServer> server;
    QSocketNotifier *signalNotifier = nullptr;
    int raiseCount = 0;
    bool creating = false;  // from CreateMainWindow until the set-up is done
    bool endPending = false;  // the session ended during it
    bool ending = false;  // the end of the session is under way

    void FinishSetUp();
    bool ListenForOthers(const std::string &path);
    std::optional<QByteArray> Answer(const QByteArray &line);
    void RaiseRequested();
    QByteArray DiagnosisAnswer() const;
    void InstallEndOfSession();
    void EndSession();
    void FinishEndSession();
    QElapsedTimer endStarted;
};

// NormalStartup's body: makes the Qt application and runs TavokApp.
int RunTavokApp(int portNo, uint32_t nicAddr);

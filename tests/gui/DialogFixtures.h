#pragma once

// The console's dialogs built on fixed inputs, one builder each, for the
// checks that show every dialog (contrast, keyboard and help, placement).

#include "app/StatusPollerControl.h"
#include "base/SettingsStore.h"
#include "dialogs/AboutDialog.h"
#include "dialogs/AliasDialog.h"
#include "dialogs/AliasStore.h"
#include "dialogs/ComputerPropertiesDlg.h"
#include "dialogs/CurrentStatusDlg.h"
#include "dialogs/PasswordDialogs.h"
#include "dialogs/RemoteCommandDlg.h"
#include "model/Set.h"
#include "queue/JobQueue.h"
#include "remote/ConsolePassword.h"
#include "setsheet/DnsWinsDlg.h"
#include "setsheet/ImageSelectionDlg.h"
#include "setsheet/SetPropSheet.h"
#include "setsheet/SetWizard.h"

#include "support/TempDir.h"

#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QWidget;

namespace obrix::test {

// A poller that follows nothing: dialogs register with it and are never
// notified.
class NoPoller final : public StatusPollerControl {
public:
    bool start() override { return true; }
    void stopAndJoin() override {}
    bool isRunning() const override { return true; }
    bool registerWindow(const void*, Notify) override { return true; }
    bool unregisterWindow(const void*) override { return true; }
    void forgetKnownFiles() override {}
};

// An alias list in memory.
class MemoryAliases final : public AliasStore {
public:
    explicit MemoryAliases(std::vector<std::string> texts);
    bool load() override { return true; }
    std::vector<Entry> entries() const override;
    std::string text(Entry e) const override { return *static_cast<std::string*>(e); }
    Entry add(const std::string& t) override;
    bool remove(Entry e) override;
    void rename(Entry e, const std::string& t) override { *static_cast<std::string*>(e) = t; }
    Entry find(const std::string& t) const override;

private:
    std::list<std::string> m_texts;
};

// A set with the small image, its partitions planned.
struct SetWithImage {
    TempDir dir;
    CSet set;
    std::recursive_mutex lock;
    SetWithImage();
};

// A queued job of one computer that reports as its master, with the
// master's status file written: what the current-status dialog shows.
struct ReportingMasterJob {
    TempDir dir;
    CJobQueue queue{dir.path()};
    CJob* job = nullptr;
    CComputer* master = nullptr;
    NoPoller poller;
    // Whether the master's status file could be written.
    bool written = false;
    ReportingMasterJob();
};

// Builds each dialog on inputs it keeps (which outlive the dialogs it
// builds).
class DialogFactory {
public:
    DialogFactory();

    std::unique_ptr<CAboutDlg> about();
    std::unique_ptr<CAliasEditDlg> aliasEdit();
    std::unique_ptr<CAliasDlg> aliasWindow(bool pickMode);
    std::unique_ptr<CPasswordDlg> password();
    std::unique_ptr<CChangePasswordDlg> changePassword();
    std::unique_ptr<CComputerPropDlg> computerProperties();
    std::unique_ptr<CExecuteCommandDlg> executeCommand();
    // Null when the master's status file could not be written.
    std::unique_ptr<CStatusDlg> currentStatus(QWidget* parent = nullptr);
    std::unique_ptr<CSetPropSheet> setSheet(QWidget* parent = nullptr);
    std::unique_ptr<CDnsWinsDlg> dnsWins();
    std::unique_ptr<CImageSelectionDlg> imageSelection();
    std::unique_ptr<CSetWizPSheet> wizard(QWidget* parent = nullptr);

    MemoryAliases aliases{{"Desk 1", "Desk 2"}};
    MemorySettingsStore settings;

private:
    AreaConsolePassword m_noPassword;
    CComputer m_computer;
    std::unique_ptr<ReportingMasterJob> m_masterJob;
    std::unique_ptr<SetWithImage> m_set;
    CSet m_freshSet;
    SetWithImage& imageSet();
};

} // namespace obrix::test

#pragma once

#include "app/ConsoleColours.h"
#include "app/StatusPollerControl.h"
#include "views/CommandTarget.h"

#include <QMainWindow>
#include <QMap>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QSplitter;
class QToolBar;

namespace obrix {

class CAliasDlg;
class AliasStore;
class CJobView;
class CSetView;
class CZQListView;
class CZVListView;
class ConsoleDocument;
class HelperLauncher;
class HelpRouter;
class ConsolePassword;
class Prompt;
class SettingsStore;

// What the main window is built from; tests replace any of it.
struct FrameServices {
    SettingsStore* settings = nullptr;
    ConsoleDocument* document = nullptr;
    Prompt* prompt = nullptr;
    HelpRouter* help = nullptr;
    AliasStore* aliases = nullptr;
    // Makes the status poller; none, or one that fails to start, leaves the
    // console without status updates.
    StatusPollerFactory pollerFactory;
    // Opens a web page; false when no browser could be started.
    std::function<bool(const QUrl&)> openUrl;
    // The remote-control password (the running console's own by default:
    // its password file, or its program file's area where none exists).
    std::function<std::unique_ptr<ConsolePassword>()> consolePassword;
    // Starts the password helper (the one beside the program by default).
    HelperLauncher* helperLauncher = nullptr;
    // The console's command line, as the helper restarts it.
    QStringList commandLine;
    bool showSplash = true;
    // The data directory the title names (the current directory when empty).
    QString dataDir;
};

// The console's one working window: menus, toolbar and status bar with the
// console's command numbers, the three panes in two splitters, the poller's
// lifetime, the alias window and the console colours.
class CMainFrame final : public QMainWindow, public CommandTarget {
    Q_OBJECT
public:
    explicit CMainFrame(FrameServices services, QWidget* parent = nullptr);
    ~CMainFrame() override;

    // Creates the panes, shows the splash, adds toolbar, status bar and
    // alias window, switches the colours on. False when creation failed.
    bool create();

    QAction* action(int id) const { return m_actions.value(id); }
    // Asks every command's handler for its state.
    void updateCommands();
    // Runs a command through the routing: active view, document, frame.
    void routeCommand(int id);
    CommandState commandState(int id);

    CSetView* setView() const { return m_setView; }
    CJobView* jobView() const { return m_jobView; }
    CZQListView* computerView() const { return m_computerView; }
    QLineEdit* computerFilter() const { return m_filter; }
    QLabel* jobSummary() const { return m_summary; }
    CZVListView* activeView() const;
    QSplitter* outerSplitter() const { return m_outer; }
    QSplitter* innerSplitter() const { return m_inner; }
    CAliasDlg* aliasWindow() const { return m_aliasWindow; }
    QToolBar* toolBar() const { return m_toolBar; }
    StatusPollerControl* poller() const { return m_poller.get(); }
    ConsoleColours& colours() { return m_colours; }

    bool OnCommand(int id) override;
    bool OnUpdateCommand(int id, CommandState& state) override;

    // The recent-file entries of the File menu.
    void rebuildRecentFiles();
    // Opens dropped or command-line files as the shell's open would.
    void openFiles(const QStringList& paths);
    // "Training Room — Obrix — /srv/obrix": the set or job the panes show
    // and the data directory, so that two consoles can be told apart.
    void updateTitle();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QAction* makeAction(int id, const QString& text, const QString& help,
                        const QList<QKeySequence>& keys = {});
    void createActions();
    void createMenus();
    bool createPanes();
    QWidget* createComputerPane();
    bool createToolBar();
    void createStatusBar();
    void storeSplitterPositions();
    void applySplitterPositions();
    void activatePane(int step);
    void scheduleCommandUpdate();
    void onFocusChanged(QWidget* old, QWidget* now);
    void toggleAliases();
    void changePassword();
    void helpCommand(int id);
    void openWebPage(int id);
    void registerViewsWithPoller();
    void followActivation();

    class TitleFollower;

    FrameServices m_services;
    std::unique_ptr<TitleFollower> m_titleFollower;
    std::unique_ptr<StatusPollerControl> m_poller;
    QMap<int, QAction*> m_actions;
    QMenu* m_fileMenu = nullptr;
    QAction* m_recentPlaceholder = nullptr;
    QList<QAction*> m_recentActions;
    QSplitter* m_outer = nullptr;
    QSplitter* m_inner = nullptr;
    CSetView* m_setView = nullptr;
    CJobView* m_jobView = nullptr;
    CZQListView* m_computerView = nullptr;
    QLineEdit* m_filter = nullptr;
    QLabel* m_summary = nullptr;
    QPointer<CZVListView> m_activeView;
    QToolBar* m_toolBar = nullptr;
    CAliasDlg* m_aliasWindow = nullptr;
    ConsoleColours m_colours;
    int m_horzSplit = 200;
    int m_vertSplit = 200;
    bool m_splitApplied = false;
    bool m_updatePending = false;
};

} // namespace obrix

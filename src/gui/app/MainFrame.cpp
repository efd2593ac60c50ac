/*
 * Builds and runs the main window: its actions, menus, toolbar, status bar and the three list
 * panes, with the commands that belong to no pane. The constructor starts the poller, and create()
 * must follow to build the rest in a fixed order, as the menus and toolbar look up the actions and
 * the poller needs the views. A command goes to the active view, then the document, then the
 * frame, and its enabled and checked state is asked for along the same path. The poller's thread
 * never touches a view directly but posts to it, and the destructor joins that thread before the
 * views go.
 */
#include "app/MainFrame.h"

#include "app/ConsoleDocument.h"
#include "app/DesktopPaletteWatch.h"
#include "app/HelpSystem.h"
#include "app/SplashWindow.h"
#include "app/WebPages.h"
#include "base/Prompt.h"
#include "base/SettingsKeys.h"
#include "base/SettingsStore.h"
#include "dialogs/AboutDialog.h"
#include "dialogs/AliasDialog.h"
#include "dialogs/PasswordDialogs.h"
#include "model/Set.h"
#include "queue/Job.h"
#include "remote/CommandLine.h"
#include "remote/ConsolePassword.h"
#include "remote/CoreDumps.h"
#include "remote/PasswordArea.h"
#include "remote/PasswordChange.h"
#include "resources/Pictures.h"
#include "resources/ResourceIds.h"
#include "resources/TextConversion.h"
#include "views/DragImage.h"
#include "views/PaneViews.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMimeData>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWhatsThis>
#include <QWindow>

#include <openssl/crypto.h>

namespace obrix {

namespace {

constexpr std::string_view kSpawnFailed = "Error: Unable to spawn background thread";

QString S(const char* text) {
    return QString::fromUtf8(text);
}

// The test for dropped files; it goes by the ending alone and ignores case, so "LAB.ZQS" passes.
bool isSetFile(const QString& path) {
    return path.endsWith(QStringLiteral(".zqs"), Qt::CaseInsensitive);
}

// OPENSSL_cleanse is used because a plain memset on a text that is about to go may be optimised
// away. It has to run before clear(), which sets the size to zero and leaves the bytes in place.
void wipe(std::string& s) {
    if (!s.empty())
        OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

} // namespace

// The title follows the item the panes show (the broadcast's current item)
// and its renames.
class CMainFrame::TitleFollower final : public DocumentObserver {
public:
    explicit TitleFollower(CMainFrame& frame) : m_frame(frame) {}
    // The title is read from the computer view, which gets the same broadcast. Queuing the call
    // lets the broadcast finish first, so the title does not depend on the order in which the
    // observers are told.
    void onUpdate(DocumentObserver*, int hint, const ViewItem*) override {
        if (hint == HINT_CURRENT || hint == HINT_REFRESH)
            QMetaObject::invokeMethod(&m_frame, &CMainFrame::updateTitle, Qt::QueuedConnection);
    }

private:
    CMainFrame& m_frame;
};

// The services may be partly empty: the prompt, settings, document, help and others are tested
// before use, and what depends on a missing one is left out or disabled.
CMainFrame::CMainFrame(FrameServices services, QWidget* parent)
    : QMainWindow(parent), m_services(std::move(services)) {
    setObjectName(QStringLiteral("MainFrame"));
    setWindowTitle(QStringLiteral("Obrix"));
    setWindowIcon(res::programIcon());
    setAcceptDrops(true);
    // The poller starts with the frame object, before any window exists.
    if (m_services.pollerFactory)
        m_poller = m_services.pollerFactory();
    // The console runs on without a poller. Resetting the pointer makes that state plain to
    // registerViewsWithPoller and the destructor, which test it, and the computer view is then
    // handed a null poller.
    if (!m_poller || !m_poller->start()) {
        m_poller.reset();
        if (m_services.prompt)
            m_services.prompt->message(kSpawnFailed, Prompt::Icon::None);
    }
    connect(qApp, &QApplication::focusChanged, this, &CMainFrame::onFocusChanged);
    // A theme switched while the console runs: its colours follow at once.
    connect(&DesktopPaletteWatch::instance(), &DesktopPaletteWatch::changed, this,
            [this] { m_colours.followDesktop(); });
    // Activation moves between windows of this and other programs; the
    // colours follow once the move is complete.
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this] {
        QMetaObject::invokeMethod(this, &CMainFrame::followActivation, Qt::QueuedConnection);
    });
}

CMainFrame::~CMainFrame() {
    // Focus moves while the children go; this object is half gone by then.
    disconnect(qApp, nullptr, this, nullptr);
    // The document keeps a plain pointer to the follower and may outlive this window, so it is
    // detached while both still exist.
    if (m_titleFollower && m_services.document)
        m_services.document->views().detach(m_titleFollower.get());
    m_colours.switchOff();
    // The views go with the window; no notification may reach them after.
    if (m_poller)
        m_poller->stopAndJoin();
    m_poller.reset();
    delete m_aliasWindow;
    m_aliasWindow = nullptr;
}

// Runs once after construction; false means that a part could not be built. The actions come first
// because the menus and the toolbar fetch them by id, and the panes come before anything that asks
// for the active view's command states or registers views.
bool CMainFrame::create() {
    createActions();
    createMenus();
    if (!createPanes())
        return false;
    if (m_services.showSplash)
        SplashWindow::showSplash(this);
    if (!createToolBar())
        return false;
    createStatusBar();
    // Without both services there is no alias window, and its View command stays disabled. It is
    // made before updateCommands() so that the first pass finds it.
    if (m_services.aliases && m_services.settings)
        m_aliasWindow = new CAliasDlg(*m_services.aliases, *m_services.settings, m_services.prompt,
                                      false, this);
    m_colours.switchOn();
    registerViewsWithPoller();
    updateCommands();
    if (m_services.document) {
        // Attached after the three panes, and once the view that the title is read from exists.
        m_titleFollower = std::make_unique<TitleFollower>(*this);
        m_services.document->views().attach(m_titleFollower.get());
    }
    updateTitle();
    return true;
}

// Puts the current set or job before the program and its data folder: a set "Lab" with data in
// /srv/obrix gives "Lab", "Obrix" and the folder, joined by dashes. With no such item, or one
// without data, only the program and folder are shown.
void CMainFrame::updateTitle() {
    const QString dir = m_services.dataDir.isEmpty() ? QDir::currentPath() : m_services.dataDir;
    QString shown;
    if (m_computerView) {
        const CZVViewItem& item = m_computerView->currentItem();
        // The item's type decides what its data pointer is cast to, so the two must agree: a set
        // item carries a CSet and a job item a CJob.
        if (item.IsType(ITEM_SET) && item.GetData())
            shown = fromRecordText(static_cast<CSet*>(item.GetData())->szName.str());
        else if (item.IsType(ITEM_JOB) && item.GetData())
            shown = fromRecordText(static_cast<CJob*>(item.GetData())->szDesc.str());
    }
    const QString program = QStringLiteral("Obrix \u2014 ") + QDir::toNativeSeparators(dir);
    setWindowTitle(shown.isEmpty() ? program : shown + QStringLiteral(" \u2014 ") + program);
}

// Commands.

QAction* CMainFrame::makeAction(int id, const QString& text, const QString& help,
                                const QList<QKeySequence>& keys) {
    // Each action is owned by the frame and sends its id to routeCommand, so that menu, toolbar
    // and shortcut take the same path.
    auto* a = new QAction(text, this);
    // The name is the id in digits: rebuildRecentFiles turns the names of its own entries back
    // into numbers to find them in m_actions.
    a->setObjectName(res::idName(id));
    // The command string: the status-bar text, then the tool tip.
    const qsizetype nl = help.indexOf(QLatin1Char('\n'));
    // "Create a new set\nNew Set" gives the status text "Create a new set" and the tool tip "New
    // Set"; a text without a line break is status text only and leaves the default tool tip.
    a->setStatusTip(nl < 0 ? help : help.left(nl));
    if (nl >= 0)
        a->setToolTip(help.mid(nl + 1));
    if (!keys.isEmpty()) {
        a->setShortcuts(keys);
        a->setShortcutContext(Qt::WindowShortcut);
    }
    connect(a, &QAction::triggered, this, [this, id] { routeCommand(id); });
    // Added to the window itself, so that the shortcuts work for actions that sit in no menu, such
    // as the pane changes and the clipboard commands.
    addAction(a);
    m_actions.insert(id, a);
    return a;
}

// Must run before createMenus and createToolBar. An id added here also needs a target that enables
// it in OnUpdateCommand, since routeCommand ignores a command whose state is not enabled.
void CMainFrame::createActions() {
    using K = QKeySequence;
    makeAction(res::ID_FILE_NEW_SET, S("&New...\tCtrl+N"), S("Create a new set\nNew Set"),
               {K(Qt::CTRL | Qt::Key_N)});
    makeAction(res::ID_FILE_OPEN, S("&Open...\tCtrl+O"), S("Open an existing set file\nOpen"),
               {K(Qt::CTRL | Qt::Key_O)});
    makeAction(res::ID_FILE_SAVE, S("&Save\tCtrl+S"), S("Save the selected set\nSave"),
               {K(Qt::CTRL | Qt::Key_S)});
    makeAction(res::ID_FILE_SAVE_AS, S("Save &As..."),
               S("Save the selected set under a new name\nSave As"));
    makeAction(res::ID_FILE_SAVE_ALL, S("Save A&ll"), S("Save all open sets\nSave All"));
    makeAction(res::ID_FILE_IMPORT, S("&Import"),
               S("Create a set from a text file of computers\nImport"));
    makeAction(res::ID_APP_EXIT, S("E&xit"), S("Quit the console\nExit"));
    makeAction(res::ID_NEW_COMPUTER, S("New &Computer"),
               S("Add a computer to the current set\nNew Computer"), {K(Qt::Key_Insert)});

    makeAction(res::ID_EDIT_RENAME, S("Rena&me"), S("Rename the selected item\nRename"),
               {K(Qt::Key_F2)});
    // The list views take the Delete key themselves; the menu only names it.
    makeAction(res::ID_EDIT_DELETE, S("&Delete\tDel"), S("Delete the selected items\nDelete"));
    makeAction(res::ID_EDIT_SELECT_ALL, S("Select &All\tCtrl+A"),
               S("Select every item of the list\nSelect All"), {K(Qt::CTRL | Qt::Key_A)});
    // Both Enter keys are listed because Qt tells the main one (Key_Return) from the one on the
    // number pad (Key_Enter).
    makeAction(res::ID_EDIT_PROPERTIES, S("P&roperties...\tAlt+Enter"),
               S("Show the properties of the selected item\nProperties"),
               {K(Qt::ALT | Qt::Key_Return), K(Qt::ALT | Qt::Key_Enter)});
    makeAction(res::ID_EDIT_COPY, S("&Copy"), S("Copy the selection\nCopy"),
               {K(Qt::CTRL | Qt::Key_C), K(Qt::CTRL | Qt::Key_Insert)});
    makeAction(res::ID_EDIT_CUT, S("Cu&t"), S("Cut the selection\nCut"),
               {K(Qt::CTRL | Qt::Key_X), K(Qt::SHIFT | Qt::Key_Delete)});
    makeAction(res::ID_EDIT_PASTE, S("&Paste"), S("Insert what was copied\nPaste"),
               {K(Qt::CTRL | Qt::Key_V), K(Qt::SHIFT | Qt::Key_Insert)});
    makeAction(res::ID_EDIT_UNDO, S("&Undo"), S("Undo the last action\nUndo"),
               {K(Qt::CTRL | Qt::Key_Z), K(Qt::ALT | Qt::Key_Backspace)});

    // Checkable actions get their mark from the state that updateCommands asks for, so the mark
    // follows the bar itself and not the clicks.
    makeAction(res::ID_VIEW_TOOLBAR, S("&Toolbar"), S("Show or hide the toolbar\nToggle ToolBar"))
        ->setCheckable(true);
    makeAction(res::ID_VIEW_STATUS_BAR, S("&Status Bar"),
               S("Show or hide the status bar\nToggle StatusBar"))
        ->setCheckable(true);
    makeAction(res::ID_VIEW_ALIASES, S("&Aliases"), S("Show or hide the computer aliases\nAliases"))
        ->setCheckable(true);
    makeAction(res::ID_VIEW_REFRESH, S("&Refresh\tF5"),
               S("Read the job queue and its status again\nRefresh"), {K(Qt::Key_F5)});

    makeAction(res::ID_OPTIONS_CHANGE_PASSWORD, S("Change &Password..."),
               S("Change password security for remote control\nChange Password"));

    makeAction(res::ID_HELP_FINDER, S("&Contents"), S("List the help topics\nHelp Contents"));
    makeAction(res::ID_HELP_SHORT_LIST, S("&Short List"), S("The short list of keys\nShort List"));
    makeAction(res::ID_HELP_QUICKSTART, S("&QuickStart Guide"),
               S("The first steps with the console\nQuickStart Guide"));
    makeAction(res::ID_HELP_TECH_SUPPORT, S("&Technical Support"),
               S("How to get technical support\nTechnical Support"));
    makeAction(res::ID_HELP_CLIENT, S("Obrix &Client Help"),
               S("Help on the client program\nClient Help"));
    makeAction(res::ID_HELP_MASTER, S("Obrix &Master Help"),
               S("Help on the master program\nMaster Help"));
    makeAction(res::ID_HELP_CONFIG_TOOL, S("Obrix Configuration &Tool Help"),
               S("Help on the configuration tool\nConfiguration Tool Help"));
    makeAction(res::ID_WEB_HOME_PAGE, S("Obrix on the &Web"),
               S("Open the software home page\nHome Page"));
    makeAction(res::ID_WEB_SUPPORT, S("Online &Support"),
               S("Open the online support page\nOnline Support"));
    makeAction(res::ID_WEB_FAQ, S("Online &FAQ"), S("Open the online FAQ page\nOnline FAQ"));
    makeAction(res::ID_APP_ABOUT, S("&About Obrix..."), S("Show the program's version\nAbout"));
    makeAction(res::ID_HELP, S("&Help"), S("Help on the current task\nHelp"), {K(Qt::Key_F1)});
    makeAction(res::ID_CONTEXT_HELP, S("What's &This?"),
               S("Help on the control you click next\nHelp"), {K(Qt::SHIFT | Qt::Key_F1)});

    // In no menu; F6 and Tab reach it through the window's own action list.
    makeAction(res::ID_NEXT_PANE, S("Next Pane"), S("Go to the next pane\nNext Pane"),
               {K(Qt::Key_F6), K(Qt::Key_Tab)});
    makeAction(res::ID_PREV_PANE, S("Previous Pane"),
               S("Go back to the previous pane\nPrevious Pane"), {K(Qt::SHIFT | Qt::Key_F6)});
}

void CMainFrame::createMenus() {
    QMenuBar* bar = menuBar();
    m_fileMenu = bar->addMenu(S("&File"));
    m_fileMenu->addAction(action(res::ID_FILE_NEW_SET));
    m_fileMenu->addAction(action(res::ID_FILE_OPEN));
    m_fileMenu->addAction(action(res::ID_FILE_SAVE));
    m_fileMenu->addAction(action(res::ID_FILE_SAVE_AS));
    m_fileMenu->addSeparator();
    m_fileMenu->addAction(action(res::ID_FILE_IMPORT));
    m_fileMenu->addSeparator();
    // Also marks the place of the recent files: they are inserted before it, and it is hidden, not
    // removed, while there are any.
    m_recentPlaceholder = m_fileMenu->addAction(S("Recent File"));
    m_recentPlaceholder->setObjectName(res::idName(res::ID_FILE_MRU_FILE1));
    m_recentPlaceholder->setEnabled(false);
    m_fileMenu->addSeparator();
    m_fileMenu->addAction(action(res::ID_APP_EXIT));

    QMenu* edit = bar->addMenu(S("&Edit"));
    edit->addAction(action(res::ID_EDIT_RENAME));
    edit->addAction(action(res::ID_EDIT_DELETE));
    edit->addSeparator();
    edit->addAction(action(res::ID_EDIT_SELECT_ALL));
    edit->addSeparator();
    edit->addAction(action(res::ID_EDIT_PROPERTIES));

    QMenu* view = bar->addMenu(S("&View"));
    view->addAction(action(res::ID_VIEW_TOOLBAR));
    view->addAction(action(res::ID_VIEW_STATUS_BAR));
    view->addAction(action(res::ID_VIEW_ALIASES));
    view->addSeparator();
    view->addAction(action(res::ID_VIEW_REFRESH));

    QMenu* options = bar->addMenu(S("&Options"));
    options->addAction(action(res::ID_OPTIONS_CHANGE_PASSWORD));

    QMenu* help = bar->addMenu(S("&Help"));
    help->addAction(action(res::ID_HELP_FINDER));
    QMenu* started = help->addMenu(S("&Getting Started"));
    started->addAction(action(res::ID_HELP_SHORT_LIST));
    started->addAction(action(res::ID_HELP_QUICKSTART));
    help->addAction(action(res::ID_HELP_TECH_SUPPORT));
    help->addSeparator();
    help->addAction(action(res::ID_APP_ABOUT));

    // States are asked for again each time a menu opens, so that it does not show the result of an
    // earlier pass.
    for (QMenu* m : {m_fileMenu, edit, view, options, help, started})
        connect(m, &QMenu::aboutToShow, this, &CMainFrame::updateCommands);
    // Sets deleted or moved since they were opened leave the list as it is
    // shown.
    connect(m_fileMenu, &QMenu::aboutToShow, this, [this] {
        if (m_services.document && m_services.document->dropMissingRecentFiles())
            rebuildRecentFiles();
    });
    // Fills the list for the first time, from what the document read out of the settings.
    rebuildRecentFiles();
}

// Replaces all the recent-file entries with the document's present list. It runs after files were
// opened and when the File menu finds that some are gone.
void CMainFrame::rebuildRecentFiles() {
    for (QAction* a : m_recentActions) {
        m_fileMenu->removeAction(a);
        m_actions.remove(a->objectName().toInt());
        // Deleted later and not at once, because this can run inside the triggered signal of one
        // of these very actions: choosing a recent file calls openFiles, which rebuilds the list.
        a->deleteLater();
    }
    m_recentActions.clear();
    const QStringList files =
        m_services.document ? m_services.document->recentFiles() : QStringList();
    m_recentPlaceholder->setVisible(files.isEmpty());
    for (int i = 0; i < files.size(); ++i) {
        // The ids run on from the first one, so the third file gets ID_FILE_MRU_FILE1 + 2; that
        // range must stay free of other commands.
        const int id = res::ID_FILE_MRU_FILE1 + i;
        // Numbered from one with the digit as the access key: the first file reads "&1" and its
        // path.
        auto* a = new QAction(QStringLiteral("&%1 %2").arg(i + 1).arg(files[i]), this);
        a->setObjectName(res::idName(id));
        a->setStatusTip(S("Open this set file"));
        // Each entry keeps its own copy of the path, so a later change of the list cannot make it
        // open another file.
        const QString path = files[i];
        connect(a, &QAction::triggered, this, [this, path] { openFiles({path}); });
        m_fileMenu->insertAction(m_recentPlaceholder, a);
        m_recentActions << a;
    }
    if (!files.isEmpty())
        m_actions.remove(res::ID_FILE_MRU_FILE1);
    for (QAction* a : m_recentActions)
        m_actions.insert(a->objectName().toInt(), a);
}

// The set list stands in when no pane has been noted. The result is null before the panes exist,
// so callers test it.
CZVListView* CMainFrame::activeView() const {
    return m_activeView ? m_activeView.data() : static_cast<CZVListView*>(m_setView);
}

// The first target that returns true decides, even when its answer is "disabled". For Save, a view
// that knows the command can enable it; if the view passes, the document answers and disables it.
CommandState CMainFrame::commandState(int id) {
    CommandState state;
    if (CZVListView* view = activeView(); view && view->OnUpdateCommand(id, state))
        return state;
    // A target that returned false may have written to the state all the same, so each one starts
    // from a fresh state.
    state = {};
    if (m_services.document && m_services.document->OnUpdateCommand(id, state))
        return state;
    state = {};
    OnUpdateCommand(id, state);
    return state;
}

// Asks for the state again before acting, because the enabled flag on the action may date from
// before the last change of selection or focus.
void CMainFrame::routeCommand(int id) {
    if (!commandState(id).enabled)
        return;
    if (CZVListView* view = activeView(); view && view->OnCommand(id))
        return;
    if (m_services.document && m_services.document->OnCommand(id))
        return;
    // Commands of the frame can change what is shown or checked, such as a hidden toolbar, so the
    // actions are brought up to date afterwards.
    OnCommand(id);
    scheduleCommandUpdate();
}

void CMainFrame::updateCommands() {
    // Cleared before the loop, so that a request made while the states are being asked for starts
    // a new pass instead of being lost.
    m_updatePending = false;
    for (auto it = m_actions.begin(); it != m_actions.end(); ++it) {
        // Recent files open their path directly without routeCommand, so they are not set from a
        // command state.
        if (m_recentActions.contains(it.value()))
            continue;
        const CommandState state = commandState(it.key());
        it.value()->setEnabled(state.enabled);
        if (it.value()->isCheckable())
            it.value()->setChecked(state.checked);
    }
}

// Gathers requests: however many selection and focus changes arrive before the event loop runs,
// one pass is posted.
void CMainFrame::scheduleCommandUpdate() {
    if (m_updatePending)
        return;
    m_updatePending = true;
    QTimer::singleShot(0, this, &CMainFrame::updateCommands);
}

bool CMainFrame::OnUpdateCommand(int id, CommandState& state) {
    switch (id) {
    case res::ID_VIEW_TOOLBAR:
        state.enabled = true;
        // isHidden() tells whether the bar itself was hidden. isVisible() would also be false
        // while the frame is not shown yet, as during create(), and would clear the mark.
        state.checked = m_toolBar && !m_toolBar->isHidden();
        return true;
    case res::ID_VIEW_STATUS_BAR:
        state.enabled = true;
        state.checked = !statusBar()->isHidden();
        return true;
    case res::ID_VIEW_ALIASES:
        // The alias window is a window of its own, so here isVisible() gives the right answer.
        state.enabled = m_aliasWindow != nullptr;
        state.checked = m_aliasWindow && m_aliasWindow->isVisible();
        return true;
    case res::ID_APP_EXIT:
    case res::ID_OPTIONS_CHANGE_PASSWORD:
    case res::ID_HELP_FINDER:
    case res::ID_HELP_SHORT_LIST:
    case res::ID_HELP_QUICKSTART:
    case res::ID_HELP_TECH_SUPPORT:
    case res::ID_HELP_CLIENT:
    case res::ID_HELP_MASTER:
    case res::ID_HELP_CONFIG_TOOL:
    case res::ID_WEB_HOME_PAGE:
    case res::ID_WEB_SUPPORT:
    case res::ID_WEB_FAQ:
    case res::ID_APP_ABOUT:
    case res::ID_HELP:
    case res::ID_CONTEXT_HELP:
    case res::ID_NEXT_PANE:
    case res::ID_PREV_PANE:
        state.enabled = true;
        return true;
    default:
        return false;
    }
}

bool CMainFrame::OnCommand(int id) {
    switch (id) {
    case res::ID_APP_EXIT:
        // Goes through closeEvent, where the user can still keep the console open.
        close();
        return true;
    case res::ID_VIEW_TOOLBAR:
        // Toggles: a hidden bar is shown and a shown one hidden, by the same test that sets the
        // check mark.
        m_toolBar->setVisible(m_toolBar->isHidden());
        return true;
    case res::ID_VIEW_STATUS_BAR:
        statusBar()->setVisible(statusBar()->isHidden());
        return true;
    case res::ID_VIEW_ALIASES:
        toggleAliases();
        return true;
    case res::ID_OPTIONS_CHANGE_PASSWORD:
        changePassword();
        return true;
    case res::ID_APP_ABOUT: {
        // Modal and on the stack: the command returns when the box is closed.
        CAboutDlg about(this);
        about.exec();
        return true;
    }
    case res::ID_CONTEXT_HELP:
        QWhatsThis::enterWhatsThisMode();
        return true;
    case res::ID_WEB_HOME_PAGE:
    case res::ID_WEB_SUPPORT:
    case res::ID_WEB_FAQ:
        openWebPage(id);
        return true;
    case res::ID_NEXT_PANE:
        activatePane(1);
        return true;
    case res::ID_PREV_PANE:
        activatePane(-1);
        return true;
    // These ids share one handler, which picks the topic.
    case res::ID_HELP:
    case res::ID_HELP_FINDER:
    case res::ID_HELP_SHORT_LIST:
    case res::ID_HELP_QUICKSTART:
    case res::ID_HELP_TECH_SUPPORT:
    case res::ID_HELP_CLIENT:
    case res::ID_HELP_MASTER:
    case res::ID_HELP_CONFIG_TOOL:
        helpCommand(id);
        return true;
    default:
        return false;
    }
}

// Turns a menu id into a topic keyword. The router may still show the help of a numbered control
// that has the focus instead of the topic.
void CMainFrame::helpCommand(int id) {
    if (!m_services.help)
        return;
    switch (id) {
    case res::ID_HELP_SHORT_LIST:
        m_services.help->WinHelp(S(help::kShortList), res::HELP_KEY);
        break;
    case res::ID_HELP_QUICKSTART:
        m_services.help->WinHelp(S(help::kQuickStart), res::HELP_KEY);
        break;
    case res::ID_HELP_TECH_SUPPORT:
        m_services.help->WinHelp(S(help::kTechSupport), res::HELP_KEY);
        break;
    case res::ID_HELP_CLIENT:
        m_services.help->WinHelp(S(help::kClient), res::HELP_KEY);
        break;
    case res::ID_HELP_MASTER:
        m_services.help->WinHelp(S(help::kMaster), res::HELP_KEY);
        break;
    case res::ID_HELP_CONFIG_TOOL:
        m_services.help->WinHelp(S(help::kConfigTool), res::HELP_KEY);
        break;
    // The plain Help and Contents commands have no topic and open the contents.
    default:
        m_services.help->WinHelp(QString(), res::HELP_FINDER);
        break;
    }
}

void CMainFrame::openWebPage(int id) {
    const QUrl url = webPageUrl(id, m_services.settings);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Having no function to open pages counts as a failure, so the user gets the same message as
    // when the browser does not start.
    const bool ok = m_services.openUrl ? m_services.openUrl(url) : false;
    // The wait cursor is taken off before the message, which would otherwise be shown under it.
    QApplication::restoreOverrideCursor();
    if (!ok && m_services.prompt)
        m_services.prompt->message(kBrowserFailedText, Prompt::Icon::None);
}

void CMainFrame::toggleAliases() {
    if (!m_aliasWindow)
        return;
    // The mark is set along with the window here, without waiting for the next command update.
    QAction* a = action(res::ID_VIEW_ALIASES);
    if (m_aliasWindow->isVisible()) {
        a->setChecked(false);
        m_aliasWindow->hide();
    } else {
        a->setChecked(true);
        m_aliasWindow->show();
        m_aliasWindow->raise();
    }
}

// Asks for the old and new password, then starts a helper that changes the password and starts the
// console again. The console closes when the helper has started; on any other result it stays
// open. Without a prompt nothing happens, since neither the questions nor the errors could be
// shown.
void CMainFrame::changePassword() {
    Prompt* prompt = m_services.prompt;
    if (!prompt)
        return;
    // The password file where one exists; a damaged one still asks for the
    // old password, which the helper then refuses with its reason.
    bool hasPassword = true;
    std::string error;
    // A supplied function takes the place of opening the password from the program file. Either
    // way a null result leaves hasPassword true.
    auto password = m_services.consolePassword
                        ? m_services.consolePassword()
                        : openConsolePassword(runningProgramFile(), PasswordArea::ofProgram(),
                                              defaultHelperProgram(), &error);
    if (password)
        hasPassword = password->hasPassword();
    CChangePasswordDlg dialog(hasPassword, *prompt, this);
    // Cancelled: the password strings do not exist yet and the console's visibility has not
    // changed, so there is nothing to undo.
    if (dialog.exec() != QDialog::Accepted)
        return;
    // Room reserved up front, so that the texts never move and leave copies.
    std::string oldPassword, newPassword;
    oldPassword.reserve(4 * kMaxPasswordLength + 1);
    newPassword.reserve(4 * kMaxPasswordLength + 1);
    dialog.takePasswords(oldPassword, newPassword);

    std::vector<std::string> args;
    for (const QString& a : m_services.commandLine)
        args.push_back(a.toStdString());
    HelperStart start;
    // The file this console runs from (the one the helper may rewrite), not
    // the name it was started by, which may be relative or a link.
    start.programFile = runningProgramFile();
    // Used when the running file cannot be determined; the name the console was started by is then
    // the best one left.
    if (start.programFile.empty() && !args.empty())
        start.programFile = args.front();
    // A name found on the search path may find another console at the
    // restart: the restart runs the very file the helper rewrote.
    if (!args.empty() && !std::filesystem::path(args.front()).is_absolute() &&
        !start.programFile.empty())
        args.front() = start.programFile.string();
    start.commandLine = joinCommandLine(args);

    SpawnHelperLauncher defaultLauncher(defaultHelperProgram());
    // The supplied launcher is used when there is one. The default one lives on this stack frame,
    // so it is valid only until this method returns.
    HelperLauncher& launcher =
        m_services.helperLauncher ? *m_services.helperLauncher : defaultLauncher;
    // The close request is posted, so the console shuts down normally once
    // this command has returned.
    // The helper waits until this console has exited, which it sees in
    // /proc only while the console is visible to its own user: visible from
    // here on (no core dump all the same), hidden again if it stays open.
    setVisibleToOwnUser(true);
    const auto result =
        startPasswordChange(oldPassword, newPassword, start, *prompt, launcher, [this] {
            QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
        });
    // Cleared before the result is looked at, so that a refused change wipes both texts just as a
    // started one does.
    wipe(oldPassword);
    wipe(newPassword);
    if (result != PasswordChangeResult::HelperStarted)
        setVisibleToOwnUser(false);
}

// Moves the focus round the panes in the order sets, jobs, computers. Adding the count keeps the
// remainder positive: one step back from the first pane gives (0 - 1 + 3) % 3 = 2, the last one.
void CMainFrame::activatePane(int step) {
    const QList<CZVListView*> panes{m_setView, m_jobView, m_computerView};
    qsizetype at = panes.indexOf(activeView());
    if (at < 0)
        at = 0;
    at = (at + step + panes.size()) % panes.size();
    panes[at]->setFocus(Qt::TabFocusReason);
    // Noted here as well as in onFocusChanged, because no focus change is reported while the
    // window is inactive.
    m_activeView = panes[at];
}

// Remembers the last of the three lists that had the focus. Focus moving to the filter box, the
// toolbar or another window leaves it as it is, so that commands still go to the list the user
// worked in. Lists in other windows are ruled out by the window test.
void CMainFrame::onFocusChanged(QWidget*, QWidget* now) {
    if (CZVListView* view = listViewOf(now); view && view->window() == this) {
        if (view == m_setView || view == m_jobView || view == m_computerView)
            m_activeView = view;
    }
    scheduleCommandUpdate();
}

// Panes, toolbar and status bar.

bool CMainFrame::createPanes() {
    // The stored positions are kept in members because they are needed twice: for the first sizes
    // below and again at the first show. Without settings the members keep the values they had.
    if (m_services.settings) {
        m_horzSplit = m_services.settings->readInt(settings::kHorzSplitPos.section,
                                                   settings::kHorzSplitPos.name,
                                                   settings::kHorzSplitPos.fallback);
        m_vertSplit = m_services.settings->readInt(settings::kVertSplitPos.section,
                                                   settings::kVertSplitPos.name,
                                                   settings::kVertSplitPos.fallback);
    }
    // Null without a document; the views are then made but attached to nothing.
    ViewBroadcast* doc = m_services.document ? &m_services.document->views() : nullptr;
    m_outer = new QSplitter(Qt::Horizontal, this);
    m_outer->setObjectName(QStringLiteral("OuterSplitter"));
    m_outer->setChildrenCollapsible(false);
    m_inner = new QSplitter(Qt::Vertical, m_outer);
    m_inner->setObjectName(QStringLiteral("InnerSplitter"));
    m_inner->setChildrenCollapsible(false);
    m_inner->setFrameShape(QFrame::StyledPanel);
    // Views join the document in creation order: computer list, set list,
    // job queue.
    m_computerView = new CZQListView(doc);
    m_setView = new CSetView(doc, m_inner);
    m_jobView = new CJobView(doc, m_inner);
    m_outer->addWidget(m_inner);
    m_outer->addWidget(createComputerPane());
    if (doc) {
        doc->attach(m_computerView);
        doc->attach(m_setView);
        doc->attach(m_jobView);
    }
    // With a stretch of 0 against 1, a growing window gives its extra room to the computer list
    // and the job queue, while the set list keeps its size.
    m_outer->setStretchFactor(0, 0);
    m_outer->setStretchFactor(1, 1);
    m_inner->setStretchFactor(0, 0);
    m_inner->setStretchFactor(1, 1);
    // Sizes given before the window is laid out serve as proportions; applySplitterPositions sets
    // the exact ones at the first show.
    m_outer->setSizes({m_horzSplit, 600});
    m_inner->setSizes({m_vertSplit, 300});
    setCentralWidget(m_outer);
    for (CZVListView* v :
         {static_cast<CZVListView*>(m_setView), static_cast<CZVListView*>(m_jobView),
          static_cast<CZVListView*>(m_computerView)})
        connect(v->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                &CMainFrame::scheduleCommandUpdate);
    // The set and job lists get the collection itself, besides the broadcast they were constructed
    // with.
    if (m_services.document) {
        m_setView->setCollection(&m_services.document->doc());
        m_jobView->setCollection(&m_services.document->doc());
    }
    if (m_services.prompt)
        m_jobView->setPrompt(m_services.prompt);
    {
        // The computer list edits the document's sets and the job queue.
        ComputerViewServices cs;
        cs.collection = m_services.document ? &m_services.document->doc() : nullptr;
        cs.settings = m_services.settings;
        cs.prompt = m_services.prompt;
        cs.aliases = m_services.aliases;
        // The frame keeps ownership, and the pointer is null when the poller did not start. It
        // must not be used once the destructor has reset the poller.
        cs.poller = m_poller.get();
        cs.consolePassword = m_services.consolePassword;
        m_computerView->setServices(std::move(cs));
    }
    // Set so that commands have a target before any pane has had the focus.
    m_activeView = m_setView;
    return true;
}

QWidget* CMainFrame::createComputerPane() {
    // The computer list under a filter box and, during a job, its summary.
    auto* pane = new QWidget;
    pane->setObjectName(QStringLiteral("ComputerPane"));
    auto* layout = new QVBoxLayout(pane);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    m_filter = new QLineEdit(pane);
    m_filter->setObjectName(QStringLiteral("ComputerFilter"));
    m_filter->setPlaceholderText(S("Filter by name, alias, address or status"));
    m_filter->setClearButtonEnabled(true);
    m_filter->setWhatsThis(S("Shows only the computers with this text in their name, alias, "
                             "address or status."));
    m_summary = new QLabel(pane);
    m_summary->setObjectName(QStringLiteral("JobSummary"));
    // Hidden until there is a summary, so that it takes no room in the layout.
    m_summary->setVisible(false);
    layout->addWidget(m_filter);
    layout->addWidget(m_summary);
    layout->addWidget(m_computerView, 1);
    connect(m_filter, &QLineEdit::textChanged, m_computerView, &CZQListView::setFilterText);
    // The summary is asked for again whenever the rows change; an empty one hides the label.
    connect(m_computerView, &CZQListView::rowsChanged, this, [this] {
        const QString summary = m_computerView->jobSummary();
        m_summary->setText(summary);
        m_summary->setVisible(!summary.isEmpty());
    });
    return pane;
}

// Gives the first pane its stored size and the second the rest: with 1005 pixels, a handle of 5
// and a stored 200, the sizes are 200 and 800. When the stored size would leave the second pane
// nothing, the splitter is left as it is.
void CMainFrame::applySplitterPositions() {
    const int outerTotal = m_outer->width() - m_outer->handleWidth();
    const int innerTotal = m_inner->height() - m_inner->handleWidth();
    if (outerTotal > m_horzSplit)
        m_outer->setSizes({m_horzSplit, outerTotal - m_horzSplit});
    if (innerTotal > m_vertSplit)
        m_inner->setSizes({m_vertSplit, innerTotal - m_vertSplit});
}

// Writes the current size of the first pane of each splitter, the same values that createPanes
// reads. Before the panes exist there is nothing to store.
void CMainFrame::storeSplitterPositions() {
    if (!m_services.settings || !m_outer)
        return;
    // Column 0 of the outer splitter, row 0 of the inner one.
    m_services.settings->writeInt(settings::kHorzSplitPos.section, settings::kHorzSplitPos.name,
                                  m_outer->sizes().value(0));
    m_services.settings->writeInt(settings::kVertSplitPos.section, settings::kVertSplitPos.name,
                                  m_inner->sizes().value(0));
}

bool CMainFrame::createToolBar() {
    m_toolBar = new QToolBar(S("Standard"), this);
    m_toolBar->setObjectName(res::idName(res::IDR_MAINFRAME));
    m_toolBar->setIconSize(QSize(16, 15));
    m_toolBar->setAllowedAreas(Qt::AllToolBarAreas);
    m_toolBar->setMovable(true);
    // The order of the buttons; an id of 0 stands for a separator.
    const std::pair<int, int> buttons[] = {
        {res::ID_FILE_OPEN, res::TB_OPEN},         {res::ID_FILE_SAVE, res::TB_SAVE},
        {res::ID_FILE_SAVE_ALL, res::TB_SAVE_ALL}, {0, 0},
        {res::ID_FILE_NEW_SET, res::TB_NEW_SET},   {res::ID_NEW_COMPUTER, res::TB_NEW_COMPUTER},
    };
    for (const auto& [id, picture] : buttons) {
        if (id == 0) {
            m_toolBar->addSeparator();
            continue;
        }
        // The same action object as in the menus, so enabling it or giving it an icon affects both
        // places.
        QAction* a = action(id);
        a->setIcon(res::toolbarIcon(picture));
        m_toolBar->addAction(a);
    }
    addToolBar(Qt::TopToolBarArea, m_toolBar);
    return true;
}

void CMainFrame::createStatusBar() {
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("StatusBar"));
    bar->showMessage(S("Ready"));
    // When a status tip ends, Qt reports an empty text and "Ready" comes back. Showing it raises
    // the signal again, but with a text, so it stops there.
    connect(bar, &QStatusBar::messageChanged, this, [bar](const QString& text) {
        if (text.isEmpty())
            bar->showMessage(QStringLiteral("Ready"));
    });
}

// The poller keeps plain view pointers. They stay valid because the destructor stops and joins its
// thread before the base class deletes the views.
void CMainFrame::registerViewsWithPoller() {
    if (!m_poller)
        return;
    for (CZVListView* v :
         {static_cast<CZVListView*>(m_computerView), static_cast<CZVListView*>(m_setView),
          static_cast<CZVListView*>(m_jobView)}) {
        // Runs on the poller's thread: post to the view's own thread.
        m_poller->registerWindow(v, [v] {
            QMetaObject::invokeMethod(
                v, [v] { v->OnStatusChanged(1); }, Qt::QueuedConnection);
        });
    }
}

// Window events.

void CMainFrame::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Done at the first show, when the splitters have their real sizes. Later shows skip it, so
    // that positions the user has dragged since are kept.
    if (!m_splitApplied && m_outer) {
        m_splitApplied = true;
        applySplitterPositions();
    }
}

// The splitter positions are stored even when the close is then refused. The colours are switched
// off only after the document has agreed, so a console that stays open keeps them.
void CMainFrame::closeEvent(QCloseEvent* event) {
    storeSplitterPositions();
    if (m_services.document && !m_services.document->SaveModified()) {
        event->ignore();
        return;
    }
    if (m_aliasWindow)
        m_aliasWindow->ownerClosing();
    m_colours.switchOff();
    event->accept();
}

void CMainFrame::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange)
        followActivation();
}

// Runs directly on an activation change of the frame and queued when the focus window changes, so
// it works out the state afresh each time and does not rely on which event came.
void CMainFrame::followActivation() {
    if (isActiveWindow()) {
        m_colours.switchOn();
        return;
    }
    // Follow the active window up its owners: one of the console's own
    // windows keeps the colours; another program's gets the user's back.
    for (QWidget* w = QApplication::activeWindow(); w; w = w->parentWidget())
        if (w == this) {
            m_colours.switchOn();
            return;
        }
    m_colours.switchOff();
}

// One local set file among the dragged items is enough to accept the drag; dropEvent sorts out the
// rest.
void CMainFrame::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls())
        for (const QUrl& url : event->mimeData()->urls())
            if (url.isLocalFile() && isSetFile(url.toLocalFile())) {
                event->acceptProposedAction();
                return;
            }
}

// Takes the set files and leaves the others: dropping lab.zqs together with notes.txt opens
// lab.zqs.
void CMainFrame::dropEvent(QDropEvent* event) {
    QStringList files;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile() && isSetFile(url.toLocalFile()))
            files << url.toLocalFile();
    openFiles(files);
    event->acceptProposedAction();
}

// Used by dropped files and by the recent-file entries. A file that fails to open does not stop
// the ones after it, as the result is not looked at.
void CMainFrame::openFiles(const QStringList& paths) {
    if (!m_services.document)
        return;
    for (const QString& p : paths)
        m_services.document->OpenDocumentFile(p);
    // Needed after failures too, since a file that no longer exists is taken off the document's
    // list by the attempt to open it.
    rebuildRecentFiles();
    activateWindow();
}

} // namespace obrix

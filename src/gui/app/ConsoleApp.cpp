#include "app/ConsoleApp.h"

#include "app/DialogPlacement.h"

#include "aliases/AliasList.h"
#include "app/ConsoleColours.h"
#include "app/ConsoleDocument.h"
#include "app/HelpSystem.h"
#include "app/MainFrame.h"
#include "app/MessageBoxPrompt.h"
#include "app/SplashWindow.h"
#include "base/RuntimeDirectory.h"
#include "base/SettingsKeys.h"
#include "dialogs/CoreAliasStore.h"
#include "frontend/QtSettingsStore.h"
#include "monitor/StatusFiles.h"
#include "queue/JobQueue.h"
#include "resources/ResourceIds.h"
#include "setsheet/ImageSelectionDlg.h"
#include "setsheet/SetPropSheet.h"
#include "setsheet/SetWizard.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLocalServer>
#include <QLocalSocket>

#include <unistd.h>

namespace obrix {

namespace {

bool suppressesSplash(const QString& arg) {
    static const QStringList switches{QStringLiteral("nosplash"),  QStringLiteral("no-splash"),
                                      QStringLiteral("p"),         QStringLiteral("pt"),
                                      QStringLiteral("dde"),       QStringLiteral("embedding"),
                                      QStringLiteral("automation")};
    QString name = arg;
    while (name.startsWith(QLatin1Char('-')) || name.startsWith(QLatin1Char('/')))
        name.remove(0, 1);
    return switches.contains(name, Qt::CaseInsensitive);
}

constexpr int kHandOverTimeoutMs = 2000;
constexpr qint64 kMaxHandOverLine = 64 * 1024;

} // namespace

StartupOptions parseCommandLine(const QStringList& arguments) {
    StartupOptions o;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a == QLatin1String("-C") || a == QLatin1String("--settings")) {
            if (i + 1 >= arguments.size()) {
                o.error = QStringLiteral("%1 needs an argument").arg(a);
                return o;
            }
            (a == QLatin1String("-C") ? o.dataDir : o.settingsFile) = arguments[++i];
        } else if (a.startsWith(QLatin1Char('-')) ||
                   (a.startsWith(QLatin1Char('/')) && a.size() < 12 && !QFileInfo::exists(a))) {
            // A switch of the framework: only splash suppression matters here.
            if (suppressesSplash(a))
                o.splash = false;
        } else if (o.file.isEmpty()) {
            o.file = a;
        } else {
            o.error = QStringLiteral("only one set file can be opened: %1").arg(a);
            return o;
        }
    }
    return o;
}

CObrixApp::CObrixApp() = default;

CObrixApp::~CObrixApp() {
    destroyMainFrame();
    qApp->removeEventFilter(this);
    if (processJobQueue() == m_queue.get())
        setProcessJobQueue(nullptr);
}

QString CObrixApp::instanceServerName() {
    // A full path in a directory only this user can enter, so that no other
    // local user can bind the name first; none when there is no such place.
    const auto dir = privateRuntimeDirectory();
    if (!dir)
        return QString();
    return QString::fromStdString((*dir / "obrix-console.sock").string());
}

bool CObrixApp::InitInstance(const QStringList& arguments) {
    return InitInstance(arguments, nullptr, true);
}

bool CObrixApp::InitInstance(const QStringList& arguments, std::unique_ptr<SettingsStore> settings,
                             bool singleInstance) {
    // 1. The settings store under the company key.
    QCoreApplication::setOrganizationName(
        QString::fromUtf8(settings::kCompany.data(), qsizetype(settings::kCompany.size())));
    QCoreApplication::setApplicationName(
        QString::fromUtf8(settings::kApplication.data(), qsizetype(settings::kApplication.size())));

    // 2. The command line; -C changes into the data directory before
    // anything looks at the current directory.
    const StartupOptions options = parseCommandLine(arguments);
    if (!options.error.isEmpty()) {
        consolePrompt().message(options.error.toStdString(), Prompt::Icon::Error);
        return false;
    }
    if (!options.dataDir.isEmpty() && !QDir::setCurrent(options.dataDir)) {
        consolePrompt().message(QStringLiteral("Cannot change into the data directory %1")
                                    .arg(options.dataDir)
                                    .toStdString(),
                                Prompt::Icon::Error);
        return false;
    }
    const QString file =
        options.file.isEmpty() ? QString() : QFileInfo(options.file).absoluteFilePath();
    if (singleInstance && !file.isEmpty() && handOverToRunningConsole(file))
        return false;

    if (settings)
        m_settings = std::move(settings);
    else if (!options.settingsFile.isEmpty())
        m_settings = std::make_unique<QtSettingsStore>(options.settingsFile);
    else
        m_settings = std::make_unique<QtSettingsStore>();

    // 3. Dialog colours; 4. the splash; 5. nothing to do for 3-D controls.
    ConsoleColours::applyDialogColours();
    SplashWindow::setEnabled(options.splash);
    qApp->installEventFilter(this);
    m_dialogPlacement = std::make_unique<DialogPlacement>();
    qApp->installEventFilter(m_dialogPlacement.get());

    // 6. Profile settings: the recent-file list is the document's; the
    // framework's print-preview count is read and not used.
    (void)m_settings->readInt(settings::kPreviewPages.section, settings::kPreviewPages.name,
                              settings::kPreviewPages.fallback);

    // 7. Help over the shipped pages.
    m_helpBackend = std::make_unique<HelpWindowBackend>();
    m_help = std::make_unique<HelpRouter>(*m_helpBackend);

    // 8. The document: the queue of the data directory, without the status
    // reports of earlier runs.
    m_queue = std::make_unique<CJobQueue>();
    setProcessJobQueue(m_queue.get());
    CJobQueue* queue = m_queue.get();
    m_document = std::make_unique<ConsoleDocument>(
        *m_settings, consolePrompt(), [] { DeleteStatusFiles(nullptr); },
        [queue] { return queue->LoadIndex(true); });
    // The alias list lives for the whole run; the alias window loads it.
    m_aliasList = std::make_unique<CAliasList>();
    m_aliases = std::make_unique<CoreAliasStore>(*m_aliasList);

    FrameServices services;
    services.settings = m_settings.get();
    services.document = m_document.get();
    services.prompt = &consolePrompt();
    services.help = m_help.get();
    services.aliases = m_aliases.get();
    services.pollerFactory = [queue] { return makeCorePoller(*queue); };
    services.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    services.commandLine = arguments;
    services.showSplash = options.splash;
    services.dataDir = QDir::currentPath();
    m_frame = std::make_unique<CMainFrame>(std::move(services));
    consolePrompt().setParent(nullptr);
    if (!m_frame->create()) {
        m_frame.reset();
        return false;
    }
    CMainFrame* frame = m_frame.get();
    m_document->setRefreshAction([frame] {
        if (frame->poller())
            frame->poller()->forgetKnownFiles();
    });
    // The set pages browse through the document; new sets go through the wizard.
    ConsoleDocument* document = m_document.get();
    setSheetServices().browseImageFile = [document](FixedText<260>& path) {
        return document->doc().BrowseImageFile(path);
    };
    setSheetServices().resizeImage = [](QWidget* parent, CImageRef& image, bool readOnly) {
        CImageSelectionDlg dialog(image, readOnly, consolePrompt(), parent);
        return dialog.run();
    };
    m_document->setNewSetWizard([frame, document](CSet& set) {
        return runNewSetWizard(frame, set, document->doc().setsLock(), consolePrompt());
    });

    // 9. Open requests of later starts.
    if (singleInstance)
        listenForOpenRequests();

    // 10. The new-document or open-document step.
    const bool ok =
        file.isEmpty() ? m_document->OnNewDocument() : m_document->OpenDocumentFile(file);
    if (!ok) {
        destroyMainFrame();
        return false;
    }
    m_frame->rebuildRecentFiles();
    m_document->setRecentFilesChanged([frame] { frame->rebuildRecentFiles(); });

    // 11. Show the window; it accepts dropped set files. The restored size is
    // what a desktop without a window manager (or un-maximising) shows.
    m_frame->resize(1024, 700);
    m_frame->showMaximized();
    m_frame->update();
    return true;
}

void CObrixApp::destroyMainFrame() {
    if (m_server) {
        m_server->close();
        delete m_server;
        m_server = nullptr;
    }
    m_frame.reset();
}

bool CObrixApp::eventFilter(QObject* watched, QEvent* event) {
    if (SplashWindow::preTranslate(watched, event))
        return true;
    // F1 in a dialog: the main window's Help command cannot see the key while
    // a modal dialog has it, so the application makes the same help call.
    if (m_help && m_help->handleHelpKey(event))
        return true;
    return QObject::eventFilter(watched, event);
}

bool CObrixApp::handOverToRunningConsole(const QString& file) {
    const QString name = instanceServerName();
    if (name.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(kHandOverTimeoutMs))
        return false;
    socket.write(file.toUtf8() + '\n');
    return socket.waitForBytesWritten(kHandOverTimeoutMs);
}

void CObrixApp::listenForOpenRequests() {
    const QString name = instanceServerName();
    if (name.isEmpty())
        return;
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(name)) {
        // A stale socket of a console that died: take it over.
        QLocalServer::removeServer(name);
        if (!m_server->listen(name))
            return;
    }
    QObject::connect(m_server, &QLocalServer::newConnection, m_server, [this] {
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                QStringList paths;
                while (socket->canReadLine()) {
                    const QString path = QString::fromUtf8(socket->readLine()).trimmed();
                    if (!path.isEmpty())
                        paths << path;
                }
                // A name is one line of a path; a peer that sends more is
                // not a second start.
                if (socket->bytesAvailable() > kMaxHandOverLine)
                    socket->abort();
                // Opening may show a message, whose event loop lets the
                // socket go: the files open after this handler has left it.
                if (!paths.isEmpty())
                    QMetaObject::invokeMethod(
                        this,
                        [this, paths] {
                            if (m_frame)
                                m_frame->openFiles(paths);
                        },
                        Qt::QueuedConnection);
            });
        }
    });
}

} // namespace obrix

#pragma once

#include "dialogs/AliasStore.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QLocalServer;

namespace obrix {

class DialogPlacement;

class CAliasList;
class CJobQueue;
class CMainFrame;
class ConsoleDocument;
class HelpRouter;
class HelpWindowBackend;
class SettingsStore;

// What the command line asks for.
struct StartupOptions {
    QString dataDir;      // -C DIR: change into DIR first
    QString settingsFile; // --settings FILE.ini: keep the settings apart
    QString file;         // a set file to open
    bool splash = true;
    QString error; // set when the command line cannot be used
};

// The framework's standard switches: a file name to open; /nosplash (or
// -nosplash, --no-splash) and the printing, DDE and embedding switches
// suppress the splash.
StartupOptions parseCommandLine(const QStringList& arguments);

// The application object: start-up in its order, the splash's message
// pre-translation, the shell's open requests from a second start, and the
// objects that live for the whole run.
class CObrixApp final : public QObject {
    Q_OBJECT
public:
    CObrixApp();
    ~CObrixApp() override;

    // Steps 1 to 11 of start-up; false ends the program.
    bool InitInstance(const QStringList& arguments);
    // Tests start with their own settings store and no single-instance server.
    bool InitInstance(const QStringList& arguments, std::unique_ptr<SettingsStore> settings,
                      bool singleInstance);

    CMainFrame* mainFrame() const { return m_frame.get(); }
    ConsoleDocument* document() const { return m_document.get(); }
    SettingsStore* settings() const { return m_settings.get(); }
    HelpRouter* help() const { return m_help.get(); }
    AliasStore* aliasStore() const { return m_aliases.get(); }
    // Destroys the main window: the poller is stopped and joined.
    void destroyMainFrame();

    // The local socket name over which a second start hands over its file.
    static QString instanceServerName();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool handOverToRunningConsole(const QString& file);
    void listenForOpenRequests();

    std::unique_ptr<SettingsStore> m_settings;
    std::unique_ptr<HelpWindowBackend> m_helpBackend;
    std::unique_ptr<HelpRouter> m_help;
    std::unique_ptr<DialogPlacement> m_dialogPlacement;
    std::unique_ptr<CJobQueue> m_queue;
    std::unique_ptr<CAliasList> m_aliasList;
    std::unique_ptr<AliasStore> m_aliases;
    std::unique_ptr<ConsoleDocument> m_document;
    std::unique_ptr<CMainFrame> m_frame;
    QLocalServer* m_server = nullptr;
};

} // namespace obrix

#pragma once

#include "views/CommandTarget.h"
#include "views/ViewBroadcast.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace obrix {

class SettingsStore;
class Prompt;

// The desktop side of the one document: its views and their broadcast, the
// document's commands, the recent-file list, and the framework steps of
// start-up and shutdown (new document, open document, save modified). The
// set collection itself lives in the core.
class ConsoleDocument : public CommandTarget {
public:
    ConsoleDocument(SettingsStore& settings, Prompt& prompt);
    ~ConsoleDocument() override;

    ViewBroadcast& views() { return m_views; }

    // The framework's new-document step; restores the last run's sets on
    // the first call of the process.
    bool OnNewDocument();
    // The framework's open-file step for the command line, the recent-file
    // list, dropped files and the shell.
    bool OpenDocumentFile(const QString& path);
    // Asked before the program closes; false keeps it open.
    bool SaveModified();

    bool OnCommand(int id) override;
    bool OnUpdateCommand(int id, CommandState& state) override;

    // Recent files, newest first, at most four.
    QStringList recentFiles() const { return m_recent; }
    void addToRecentFileList(const QString& path);

    // The Refresh command makes the poller reread every queue file.
    void setRefreshAction(std::function<void()> refresh) { m_refresh = std::move(refresh); }

private:
    void loadRecentFiles();
    void storeRecentFiles();

    SettingsStore& m_settings;
    Prompt& m_prompt;
    LocalViewBroadcast m_views;
    QStringList m_recent;
    bool m_restored = false;
    std::function<void()> m_refresh;
};

} // namespace obrix

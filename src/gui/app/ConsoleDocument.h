#pragma once

#include "base/Prompt.h"
#include "document/ZQDoc.h"
#include "views/CommandTarget.h"
#include "views/ViewBroadcast.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace obrix {

class SettingsStore;
class Prompt;

// The document's broadcast as the views see it.
class DocumentBroadcast final : public ViewBroadcast {
public:
    explicit DocumentBroadcast(CZQDoc& doc) : m_doc(doc) {}
    void attach(DocumentObserver* view) override { m_doc.attach(view); }
    void detach(DocumentObserver* view) override { m_doc.detach(view); }
    void UpdateAllViews(DocumentObserver* sender, int hint, const ViewItem* item) override {
        m_doc.UpdateAllViews(sender, hint, item);
    }

private:
    CZQDoc& m_doc;
};

// The document's prompt: the core's bare "Unable to read data file" gains
// the file and the reason the read failed, which the core keeps.
class ReadFailurePrompt final : public Prompt {
public:
    explicit ReadFailurePrompt(Prompt& inner) : m_inner(inner) {}
    void setDocument(const CZQDoc* doc) { m_doc = doc; }

    void message(std::string_view text, Icon icon) override;
    Answer ask(std::string_view text, Buttons buttons, Icon icon) override {
        return m_inner.ask(text, buttons, icon);
    }
    std::optional<std::string> chooseOpenFile(const FileChoice& choice) override {
        return m_inner.chooseOpenFile(choice);
    }
    std::optional<std::string> chooseSaveFile(const FileChoice& choice) override {
        return m_inner.chooseSaveFile(choice);
    }

private:
    Prompt& m_inner;
    const CZQDoc* m_doc = nullptr;
};

// The desktop side of the one document: the core's set collection with its
// commands and framework steps, the recent-file list, and the hooks the
// desktop supplies (the new-set wizard, the poller's refresh).
class ConsoleDocument : public CommandTarget {
public:
    // `deleteStatusFiles` and `loadJobQueue` run once, as the document is made.
    ConsoleDocument(SettingsStore& settings, Prompt& prompt,
                    std::function<void()> deleteStatusFiles = {},
                    std::function<bool()> loadJobQueue = {});
    ~ConsoleDocument() override;

    CZQDoc& doc() { return m_doc; }
    ViewBroadcast& views() { return m_views; }

    // The framework's new-document step; restores the last run's sets on
    // the first call of the process.
    bool OnNewDocument();
    // Opens a set file for the command line, the recent-file list, dropped
    // files and the shell; the file becomes the newest recent file. Opening
    // closes no set, so nothing is asked about modified ones.
    bool OpenDocumentFile(const QString& path);
    // Asked before the program closes; false keeps it open.
    bool SaveModified();

    bool OnCommand(int id) override;
    bool OnUpdateCommand(int id, CommandState& state) override;

    // Recent files, newest first, at most four.
    QStringList recentFiles() const { return m_recent; }
    // Drops the recent files that were deleted or moved; true when any went.
    bool dropMissingRecentFiles();
    void addToRecentFileList(const QString& path);
    // Called when the recent-file list changed.
    void setRecentFilesChanged(std::function<void()> changed) {
        m_recentChanged = std::move(changed);
    }

    void setRefreshAction(std::function<void()> refresh) { m_refresh = std::move(refresh); }
    void setNewSetWizard(std::function<bool(CSet&)> wizard) { m_wizard = std::move(wizard); }

private:
    CZQDoc::Hooks hooks(std::function<void()> deleteStatusFiles,
                        std::function<bool()> loadJobQueue);
    void loadRecentFiles();
    void storeRecentFiles();

    void dropRecentFile(const QString& path);

    SettingsStore& m_settings;
    Prompt& m_userPrompt;
    ReadFailurePrompt m_prompt;
    QStringList m_recent;
    std::function<void()> m_refresh;
    std::function<bool(CSet&)> m_wizard;
    std::function<void()> m_recentChanged;
    CZQDoc m_doc;
    DocumentBroadcast m_views;
};

} // namespace obrix

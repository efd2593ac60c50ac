#include "app/ConsoleDocument.h"

#include "base/SettingsKeys.h"
#include "base/SettingsStore.h"
#include "resources/ResourceIds.h"

#include <QApplication>
#include <QFileInfo>

namespace obrix {

namespace {
std::string fileKey(int n) { return "File" + std::to_string(n); }
} // namespace

ConsoleDocument::ConsoleDocument(SettingsStore& settings, Prompt& prompt)
    : m_settings(settings), m_prompt(prompt) {
    loadRecentFiles();
}

ConsoleDocument::~ConsoleDocument() = default;

void ConsoleDocument::loadRecentFiles() {
    m_recent.clear();
    for (int n = 1; n <= settings::kRecentFileCount; ++n) {
        const auto v = m_settings.readString(settings::kSectionRecentFiles, fileKey(n));
        if (v && !v->empty())
            m_recent << QString::fromStdString(*v);
    }
}

void ConsoleDocument::storeRecentFiles() {
    for (int n = 1; n <= settings::kRecentFileCount; ++n) {
        if (n <= m_recent.size())
            m_settings.writeString(settings::kSectionRecentFiles, fileKey(n),
                                   m_recent[n - 1].toStdString());
        else
            m_settings.remove(settings::kSectionRecentFiles, fileKey(n));
    }
}

void ConsoleDocument::addToRecentFileList(const QString& path) {
    const QString absolute = QFileInfo(path).absoluteFilePath();
    m_recent.removeAll(absolute);
    m_recent.prepend(absolute);
    while (m_recent.size() > settings::kRecentFileCount)
        m_recent.removeLast();
    storeRecentFiles();
}

bool ConsoleDocument::OnNewDocument() {
    if (!m_restored)
        m_restored = true;
    return true;
}

bool ConsoleDocument::OpenDocumentFile(const QString& path) {
    if (!SaveModified())
        return false;
    addToRecentFileList(path);
    return true;
}

bool ConsoleDocument::SaveModified() { return true; }

bool ConsoleDocument::OnCommand(int id) {
    switch (id) {
    case res::ID_VIEW_REFRESH:
        if (m_refresh) {
            QApplication::setOverrideCursor(Qt::WaitCursor);
            m_refresh();
            QApplication::restoreOverrideCursor();
        }
        return true;
    case res::ID_FILE_NEW_SET:
    case res::ID_FILE_OPEN:
    case res::ID_FILE_IMPORT:
        return true;
    default:
        return false;
    }
}

bool ConsoleDocument::OnUpdateCommand(int id, CommandState& state) {
    switch (id) {
    case res::ID_FILE_NEW_SET:
    case res::ID_FILE_OPEN:
    case res::ID_FILE_IMPORT:
    case res::ID_VIEW_REFRESH:
        state.enabled = true;
        return true;
    case res::ID_FILE_SAVE:
    case res::ID_FILE_SAVE_ALL:
    case res::ID_FILE_SAVE_AS:
        // The set list enables these for its sets.
        state.enabled = false;
        return true;
    default:
        return false;
    }
}

} // namespace obrix

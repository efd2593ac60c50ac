/*
 * Connects the core document to the desktop. Commands and file opens go down to the core, which
 * calls back through the hooks built here for the wizard, the refresh and the path of a set. The
 * recent-file list is read from the settings once, at construction; later additions and removals
 * change it in memory, write it back and then tell the listener. Messages from the core pass
 * through ReadFailurePrompt, which adds the reason of a failed read, while this class speaks to
 * the user's prompt directly.
 */
#include "app/ConsoleDocument.h"

#include "base/SettingsKeys.h"
#include "base/SettingsStore.h"
#include "document/ViewItem.h"
#include "resources/ResourceIds.h"

#include <QApplication>
#include <QFileInfo>

namespace obrix {

namespace {
std::string fileKey(int n) {
    return "File" + std::to_string(n);
}
} // namespace

// The members that the hooks use (the recent list and the three callbacks) are declared before
// m_doc, so they exist already if the core calls a hook while it is being constructed. Keep that
// order in the header.
ConsoleDocument::ConsoleDocument(SettingsStore& settings, Prompt& prompt,
                                 std::function<void()> deleteStatusFiles,
                                 std::function<bool()> loadJobQueue)
    : m_settings(settings), m_userPrompt(prompt), m_prompt(prompt),
      m_doc(settings, m_prompt, hooks(std::move(deleteStatusFiles), std::move(loadJobQueue))),
      m_views(m_doc) {
    // Until this call ReadFailurePrompt has no document and passes each text on unchanged.
    m_prompt.setDocument(&m_doc);
    loadRecentFiles();
}

// Only the exact bare text is extended, and only when the document holds a reason; a text that
// already carries details goes through as it is.
void ReadFailurePrompt::message(std::string_view text, Icon icon) {
    if (text != kMsgUnableToReadDataFile || !m_doc || m_doc->lastError().empty()) {
        m_inner.message(text, icon);
        return;
    }
    m_inner.message(std::string(text) + ":\n" + m_doc->lastError(), icon);
}

ConsoleDocument::~ConsoleDocument() = default;

// The two functions are moved into the result, but the lambdas hold `this` and look up m_wizard
// and m_refresh at call time, so those may be set after construction. With no wizard set, the
// new-set hook answers false.
CZQDoc::Hooks ConsoleDocument::hooks(std::function<void()> deleteStatusFiles,
                                     std::function<bool()> loadJobQueue) {
    CZQDoc::Hooks h;
    h.deleteStatusFiles = std::move(deleteStatusFiles);
    h.loadJobQueue = std::move(loadJobQueue);
    h.runNewSetWizard = [this](CSet& set) { return m_wizard && m_wizard(set); };
    h.forgetKnownFiles = [this] {
        if (m_refresh)
            m_refresh();
    };
    h.documentPathSet = [this](const std::string& path) {
        addToRecentFileList(QString::fromStdString(path));
    };
    return h;
}

void ConsoleDocument::loadRecentFiles() {
    m_recent.clear();
    for (int n = 1; n <= settings::kRecentFileCount; ++n) {
        const auto v = m_settings.readString(settings::kSectionRecentFiles, fileKey(n));
        // Missing and empty entries are skipped, which closes gaps: with File1 and File3 filled
        // and File2 empty, the list holds two files.
        if (v && !v->empty())
            m_recent << QString::fromStdString(*v);
    }
}

// Walks all the slots, not just the filled ones, so that a shortened list leaves no old entry
// behind: with two files, File1 and File2 are written and the higher keys removed.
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
    // The newest file opened again changes nothing, so neither the settings nor the listener is
    // touched.
    if (!m_recent.isEmpty() && m_recent.front() == absolute)
        return;
    // Removing before prepending moves a known file instead of doubling it: adding c to a, b, c
    // gives c, a, b.
    m_recent.removeAll(absolute);
    m_recent.prepend(absolute);
    while (m_recent.size() > settings::kRecentFileCount)
        m_recent.removeLast();
    storeRecentFiles();
    if (m_recentChanged)
        m_recentChanged();
}

void ConsoleDocument::dropRecentFile(const QString& path) {
    const QString absolute = QFileInfo(path).absoluteFilePath();
    // Paths are stored in absolute form, so the argument is converted first; a count of zero means
    // the file was not listed.
    if (!m_recent.removeAll(absolute))
        return;
    storeRecentFiles();
    if (m_recentChanged)
        m_recentChanged();
}

bool ConsoleDocument::dropMissingRecentFiles() {
    const qsizetype before = m_recent.size();
    m_recent.removeIf([](const QString& path) { return !QFileInfo::exists(path); });
    if (m_recent.size() == before)
        return false;
    storeRecentFiles();
    if (m_recentChanged)
        m_recentChanged();
    return true;
}

bool ConsoleDocument::OnNewDocument() {
    return m_doc.newDocument();
}

bool ConsoleDocument::OpenDocumentFile(const QString& path) {
    // Opening a set adds it to the open ones and closes none, so nothing is
    // asked about the modified sets: they stay open as they are.
    const std::string p = path.toStdString();
    if (!QFileInfo::exists(path)) {
        // A recent file, a dropped one or one from a second start that has
        // been deleted or moved since: it leaves the recent-file list.
        m_userPrompt.message(std::string(kMsgUnableToReadDataFile) + ":\n" +
                                 QFileInfo(path).absoluteFilePath().toStdString() +
                                 ": the file no longer exists (deleted or moved)",
                             Prompt::Icon::Exclamation);
        dropRecentFile(path);
        return false;
    }
    // A failed open ends here, before the document is saved or the views are told to refresh.
    if (!m_doc.openDocument(p))
        return false;
    m_doc.saveDocument(p);
    m_doc.UpdateAllViews(nullptr, HINT_REFRESH, nullptr);
    return true;
}

bool ConsoleDocument::SaveModified() {
    return m_doc.saveModified();
}

// False means the command is not the document's, and the main frame then tries its own handler.
bool ConsoleDocument::OnCommand(int id) {
    switch (id) {
    case res::ID_VIEW_REFRESH:
        QApplication::setOverrideCursor(Qt::WaitCursor);
        m_doc.commandRefresh();
        QApplication::restoreOverrideCursor();
        return true;
    case res::ID_FILE_NEW_SET:
        m_doc.commandNewSet();
        return true;
    case res::ID_FILE_OPEN:
        m_doc.commandOpen();
        return true;
    case res::ID_FILE_IMPORT:
        m_doc.commandImport();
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
        // True with enabled off is a final answer: the frame asks the active view first and stops
        // at the first target that returns true.
        return true;
    default:
        return false;
    }
}

} // namespace obrix

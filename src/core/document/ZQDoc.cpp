/*
 * Keeps the open sets in one collection behind a recursive lock and runs the steps that add, name,
 * save and list them. A set joins by being loaded, filled by the wizard or imported, then
 * appended, and last announced to the views with an item that points at it. Paths are resolved
 * against the working directory, so code that shows a file dialog puts that directory back before
 * it resolves the answer. The numbered settings entries written by the save-modified step are what
 * the first new document of the next run reads back.
 */
#include "document/ZQDoc.h"

#include "base/Prompt.h"
#include "base/SettingsKeys.h"
#include "base/SettingsStore.h"
#include "document/Import.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

namespace obrix {

namespace {

// Base names are held below the common 255-byte limit of a file name, with
// room for "(n)" and the extension.
constexpr std::size_t kMaxSetFileBase = 200;

// Restoring and saving both build their keys here, so the two agree: 0 gives "File0", 12 gives
// "File12". The buffer holds the longest 32-bit number with room to spare.
std::string lastSetsName(int n) {
    char name[32];
    std::snprintf(name, sizeof name, "File%d", n);
    return name;
}

// The link itself is examined, not its target, so a dangling symbolic link still counts as a taken
// name. A failed lookup counts as not existing.
bool fileExists(const std::string& name) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(name, ec));
}

bool isRegularFile(const std::string& path) {
    // A NUL would cut the name short and name another file.
    if (path.find('\0') != std::string::npos)
        return false;
    // With an error code the call reports a missing or unreachable file as false instead of
    // throwing. Links are followed here, unlike in fileExists.
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// The working directory a dialog may have moved, put back when it closes.
class KeepCurrentDir {
public:
    KeepCurrentDir() { m_dir = std::filesystem::current_path(m_ec); }
    ~KeepCurrentDir() { restore(); }
    // May run more than once: SaveSet calls it early, and the destructor then finds the directory
    // already right and changes nothing. If the directory could not be read at construction there
    // is nothing to go back to.
    void restore() {
        if (m_ec)
            return;
        std::error_code ec;
        if (std::filesystem::current_path(ec) != m_dir)
            std::filesystem::current_path(m_dir, ec);
    }
    KeepCurrentDir(const KeepCurrentDir&) = delete;
    KeepCurrentDir& operator=(const KeepCurrentDir&) = delete;

private:
    std::filesystem::path m_dir;
    std::error_code m_ec;
};

} // namespace

CZQDoc::CZQDoc(SettingsStore& settings, Prompt& prompt, Hooks hooks, PathStyle style)
    : m_settings(settings), m_prompt(prompt), m_hooks(std::move(hooks)), m_style(style) {
    // No status of an earlier run survives; the queue is loaded once.
    if (m_hooks.deleteStatusFiles)
        m_hooks.deleteStatusFiles();
    // Without this hook the failure flag keeps its initial false.
    if (m_hooks.loadJobQueue)
        m_queueLoadFailed = !m_hooks.loadJobQueue();
}

CZQDoc::~CZQDoc() {
    std::lock_guard lock(m_lock);
    m_sets.clear();
}

void CZQDoc::attach(DocumentObserver* view) {
    // Null and repeated views are ignored, so one view is not called twice for a single broadcast.
    if (view && std::find(m_views.begin(), m_views.end(), view) == m_views.end())
        m_views.push_back(view);
}

void CZQDoc::detach(DocumentObserver* view) {
    m_views.erase(std::remove(m_views.begin(), m_views.end(), view), m_views.end());
}

void CZQDoc::UpdateAllViews(DocumentObserver* sender, int hint, const ViewItem* item) {
    // A view may attach, detach or broadcast again while it handles this.
    const std::vector<DocumentObserver*> views = m_views;
    // The loop runs over a copy, because a change to m_views inside onUpdate would invalidate its
    // iterators. Looking each view up in m_views again skips one that an earlier view has just
    // detached, whose pointer may already dangle. A view attached meanwhile waits for the next
    // broadcast.
    for (DocumentObserver* view : views) {
        if (view == sender)
            continue;
        if (std::find(m_views.begin(), m_views.end(), view) == m_views.end())
            continue;
        view->onUpdate(sender, hint, item);
    }
}

// When the working directory cannot be read the root stands in for it, since absolutePathIn needs
// an absolute directory.
std::string CZQDoc::currentDir() const {
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    return ec ? std::string(1, m_style.separator) : cwd.string();
}

bool CZQDoc::namesSame(std::string_view a, std::string_view b) const {
    return namesSameFile(m_style, a, b, currentDir());
}

// The result points into the collection and is good only while the set stays there, so callers
// that go on to use it hold the lock around the call as well; the recursive mutex allows that.
CSet* CZQDoc::findOpenSet(std::string_view path) {
    std::lock_guard lock(m_lock);
    for (CSet& set : m_sets)
        if (namesSame(set.szFile, path))
            return &set;
    return nullptr;
}

// An empty path clears the document's path and does not reach the hook.
void CZQDoc::setDocumentPath(const std::string& path) {
    m_path = path.empty() ? std::string() : absolutePathIn(m_style, path, currentDir());
    if (!m_path.empty() && m_hooks.documentPathSet)
        m_hooks.documentPathSet(m_path);
}

bool CZQDoc::newDocument() {
    m_path.clear();
    m_title.clear();
    m_modified = false;
    // The flag is raised before the restore, so a view that asks for a new document during the
    // broadcasts below does not start a second one.
    if (!m_setsRestored) {
        m_setsRestored = true;
        restoreLastSets();
    }
    return true;
}

void CZQDoc::restoreLastSets() {
    std::lock_guard lock(m_lock);
    // The list ends at the first missing or empty entry: with File0, File1 and File3 stored, File3
    // is not reached. A file that is already open, not regular or fails to load is passed over and
    // the numbering goes on.
    for (int n = 0;; ++n) {
        auto file = m_settings.readString(settings::kSectionLastSets, lastSetsName(n));
        if (!file || file->empty())
            break;
        if (findOpenSet(*file))
            continue;
        // Listed files are outside input: only regular files are read, so
        // that a pipe or device named there cannot hold up the start.
        if (!isRegularFile(*file))
            continue;
        auto set = std::make_unique<CSet>();
        if (!set->load(*file, &m_lastError))
            continue;
        // The plain pointer is taken before the append, because the set is still needed for the
        // broadcast once the list owns it.
        CSet* raw = set.get();
        if (!m_sets.append(set))
            continue;
        ViewItem item(ITEM_SET, raw);
        UpdateAllViews(nullptr, HINT_SET_ADDED, &item);
    }
}

bool CZQDoc::openDocument(const std::string& path) {
    m_modified = false;
    std::unique_lock lock(m_lock);
    // A set that is already open is not read from disk again; it goes straight to the broadcast,
    // which carries the same hint as for a new one.
    CSet* set = findOpenSet(path);
    if (!set) {
        auto fresh = std::make_unique<CSet>();
        CSet* raw = fresh.get();
        if (!isRegularFile(path)) {
            m_lastError = path + " is not a readable set file";
        } else if (fresh->load(path, &m_lastError) && m_sets.append(fresh)) {
            set = raw;
        }
        if (!set) {
            // The lock is released before the message box, and likewise before the broadcast on
            // the success path. The reason for the failure stays in m_lastError, as the message
            // itself is general.
            lock.unlock();
            m_prompt.message(kMsgUnableToReadDataFile, Prompt::Icon::None);
            return false;
        }
    }
    ViewItem item(ITEM_SET, set, set->szFile);
    lock.unlock();
    UpdateAllViews(nullptr, HINT_SET_ADDED, &item);
    return true;
}

bool CZQDoc::openFileStep(const std::string& path) {
    // The order matters: saveModified moves the document's path along the sets it visits, so the
    // opened file's path can be set only afterwards.
    if (!saveModified())
        return false;
    if (!openDocument(path))
        return false;
    setDocumentPath(path);
    UpdateAllViews(nullptr, HINT_REFRESH, nullptr);
    return true;
}

void CZQDoc::saveDocument(const std::string& path) {
    setDocumentPath(path);
    // The title comes from the absolute path just set: "/data/Lab.zqs" gives "Lab".
    m_title = std::filesystem::path(m_path).stem().string();
}

bool CZQDoc::saveModified() {
    // `n` numbers the entries written while `i` walks the sets, so the list has no gaps: with
    // three sets, the second without a file, the first becomes File0 and the third File1.
    int n = 0;
    for (std::size_t i = 0;; ++i) {
        std::lock_guard lock(m_lock);
        CSet* set = m_sets.at(i);
        if (!set)
            break;
        if (!set->szFile.empty())
            setDocumentPath(set->szFile);
        m_title = set->szName.str();
        if (set->bModified) {
            const std::string name = set->szName.str();
            // The "%s" in the format is not printed, so this size is two more than needed: for
            // "Lab", 21 + 3 = 24 against 22 characters written. The resize cuts the string to what
            // snprintf returned.
            std::string question(std::strlen(kFmtSaveChanges) + name.size(), '\0');
            question.resize(std::size_t(std::snprintf(question.data(), question.size() + 1,
                                                      kFmtSaveChanges, name.c_str())));
            const Prompt::Answer answer =
                m_prompt.ask(question, Prompt::Buttons::YesNoCancel, Prompt::Icon::Question);
            if (answer == Prompt::Answer::Yes) {
                // SaveSet gives a set without a file the chosen path, so the entry written further
                // down already names it.
                if (!SaveSet(*set, false)) {
                    m_prompt.message(kMsgErrorSavingSetFile, Prompt::Icon::Error);
                    return false;
                }
            } else if (answer != Prompt::Answer::No) {
                // Cancel stops the walk at once. Entries rewritten so far stay, and the old tail
                // of the list is not touched.
                return false;
            }
        }
        // An empty entry would end the list at the next start: a set without
        // a file takes no number.
        if (!set->szFile.empty())
            m_settings.writeString(settings::kSectionLastSets, lastSetsName(n++), set->szFile);
    }
    // Removes what a longer earlier list left behind: if File0 to File4 were stored and two sets
    // are listed now, File2, File3 and File4 go. Otherwise the next start would open sets that had
    // been closed.
    for (int m = n;; ++m) {
        const std::string name = lastSetsName(m);
        auto old = m_settings.readString(settings::kSectionLastSets, name);
        if (!old || old->empty())
            break;
        m_settings.remove(settings::kSectionLastSets, name);
    }
    return true;
}

bool CZQDoc::commandNewSet() {
    CSet* raw = nullptr;
    {
        std::lock_guard lock(m_lock);
        auto set = std::make_unique<CSet>();
        if (!m_hooks.runNewSetWizard || !m_hooks.runNewSetWizard(*set))
            return false;
        // Marked before the write, so that a failed save leaves the flag standing for
        // saveModified.
        set->bModified = 1;
        raw = set.get();
        if (!m_sets.append(set))
            return false;
        AssignNewSetFile(*raw);
        // A failed write leaves the set open and modified: it is asked
        // about again at exit.
        SaveSet(*raw, false);
    }
    // The lock was released with the block above, so the views are told without it.
    ViewItem item(ITEM_SET, raw);
    UpdateAllViews(nullptr, HINT_SET_ADDED, &item);
    return true;
}

bool CZQDoc::commandOpen() {
    Prompt::FileChoice choice;
    choice.filter = kFilterSets;
    choice.defaultExtension = kSetExtension;
    choice.fileMustExist = true;
    std::optional<std::string> path;
    {
        // The scope ends before openDocument runs, so the comparison with the open sets uses the
        // directory from before the dialog.
        KeepCurrentDir keep;
        path = m_prompt.chooseOpenFile(choice);
    }
    if (!path || path->empty())
        return false;
    return openDocument(*path);
}

bool CZQDoc::commandImport() {
    std::lock_guard lock(m_lock);
    Prompt::FileChoice choice;
    choice.filter = kFilterImport;
    choice.fileMustExist = true;
    std::optional<std::string> path;
    {
        KeepCurrentDir keep;
        path = m_prompt.chooseOpenFile(choice);
    }
    if (!path || path->empty())
        return false;
    // importSetFrom takes the lock a second time on this thread, which the recursive mutex
    // permits.
    return importSetFrom(*path);
}

bool CZQDoc::importSetFrom(const std::string& path) {
    std::lock_guard lock(m_lock);
    auto set = std::make_unique<CSet>();
    if (!ImportFromFile(*set, path, m_prompt))
        return false;
    // The name must come first, because AssignNewSetFile builds the file name from it. Nothing is
    // written to disk here; the modified flag makes saveModified ask about the set later.
    set->szName.assign(kImportedSetName);
    AssignNewSetFile(*set);
    set->GenerateNextName();
    set->bModified = 1;
    CSet* raw = set.get();
    if (!m_sets.append(set)) {
        m_prompt.message(kMsgUnableToAddSet, Prompt::Icon::Error);
        return false;
    }
    ViewItem item(ITEM_SET, raw);
    item.image = kImportedSetImage;
    UpdateAllViews(nullptr, HINT_SET_ADDED, &item);
    return true;
}

void CZQDoc::commandRefresh() {
    if (m_hooks.forgetKnownFiles)
        m_hooks.forgetKnownFiles();
}

void CZQDoc::AssignNewSetFile(CSet& set) {
    std::string base = set.szName.str();
    if (base.size() > kMaxSetFileBase)
        base.resize(kMaxSetFileBase);
    // Characters that would leave the data directory or upset the shell
    // and the master program.
    for (char& c : base)
        if (c != '\0' && std::strchr(";/\\*?:+$%", c))
            c = '_';
    // The name is bare, hence relative to the working directory, and numbers are tried until one
    // is free on disk: with "Lab.zqs" and "Lab(1).zqs" present the result is "Lab(2).zqs". SaveSet
    // later replaces it in the set by the absolute path.
    const std::string ext = std::string(".") + std::string(kSetExtension);
    std::string file = base + ext;
    for (int n = 1; fileExists(file); ++n) {
        char number[24];
        std::snprintf(number, sizeof number, "(%d)", n);
        file = base + number + ext;
    }
    std::lock_guard lock(m_lock);
    set.szFile = file;
    setDocumentPath(file);
    m_title = set.szName.str();
}

bool CZQDoc::SaveSet(CSet& set, bool chooseName) {
    std::lock_guard lock(m_lock);
    KeepCurrentDir keep;
    std::string target = set.szFile;
    if (chooseName || target.empty()) {
        Prompt::FileChoice choice;
        choice.filter = kFilterSets;
        choice.defaultExtension = kSetExtension;
        choice.initialPath = m_path;
        auto chosen = m_prompt.chooseSaveFile(choice);
        // Restored before the answer is used, since saveDocument resolves a relative name against
        // the working directory.
        keep.restore();
        if (!chosen || chosen->empty())
            return false;
        target = *chosen;
        // A name typed without an extension gets one: "Lab" becomes "Lab.zqs", while "Lab.txt"
        // stays as typed.
        if (std::filesystem::path(target).extension().empty())
            target += "." + std::string(kSetExtension);
    }
    saveDocument(target);
    keep.restore();
    // saveDocument has made the path absolute, and the set takes that form before the write, so it
    // keeps the new path even when save fails.
    set.szFile = m_path;
    return set.save(std::filesystem::path(m_path), &m_lastError);
}

bool CZQDoc::BrowseImageFile(FixedText<260>& path) {
    Prompt::FileChoice choice;
    choice.filter = kFilterImages;
    choice.defaultExtension = "img";
    choice.initialPath = path.str();
    choice.fileMustExist = true;
    std::optional<std::string> chosen;
    {
        KeepCurrentDir keep;
        chosen = m_prompt.chooseOpenFile(choice);
    }
    if (!chosen || chosen->empty())
        return false;
    const std::string relative = MakeRelativePath(*chosen);
    // The short (8.3) form of a Windows path has no counterpart here.
    if (relative.size() > FixedText<260>::maxLength) {
        m_prompt.message(kMsgImagePathTooLong, Prompt::Icon::Error);
        return false;
    }
    // A drive prefix left in the relative form means that the file shares no beginning with the
    // data directory. This is only a warning; the absolute path is stored all the same.
    if (m_style.driveLetters && hasDrivePrefix(relative))
        m_prompt.message(kMsgImageOnOtherDrive, Prompt::Icon::Information);
    path.assign(relative);
    return true;
}

std::string CZQDoc::MakeRelativePath(std::string_view path) const {
    // The qualifier is needed: without it the name would find this member and not the free
    // function.
    return obrix::MakeRelativePath(m_style, path, currentDir());
}

} // namespace obrix

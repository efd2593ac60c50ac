#pragma once

#include "base/FixedText.h"
#include "base/OwningList.h"
#include "document/PathStyle.h"
#include "document/ViewItem.h"
#include "model/Set.h"

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace obrix {

class Prompt;
class SettingsStore;

inline constexpr std::string_view kMsgUnableToReadDataFile = "Unable to read data file";
inline constexpr std::string_view kMsgErrorSavingSetFile = "Error saving set file";
inline constexpr std::string_view kMsgUnableToAddSet = "Error: Unable to add set to database";
inline constexpr const char* kFmtSaveChanges = "Save changes to '%s'?";
inline constexpr std::string_view kMsgImageOnOtherDrive =
    "WARNING:\n\nThe image file you've selected is not located on the same drive as this "
    "application's data files. You MUST make certain that your boot disk will have this same "
    "drive letter mapped to avoid errors.";
// An image path must fit the set's 260-byte path field whole.
inline constexpr std::string_view kMsgImagePathTooLong =
    "The path of the image file is longer than 259 characters. Move the image file to a "
    "shorter path.";

inline constexpr std::string_view kFilterSets = "Obrix Sets (*.zqs)|*.zqs|All Files (*.*)|*.*||";
inline constexpr std::string_view kFilterImages = "Obrix Files (*.img)|*.img|All Files (*.*)|*.*||";
inline constexpr std::string_view kFilterImport =
    "Import Files (*.txt;*.csv)|*.txt;*.csv|All Files (*.*)|*.*||";
inline constexpr std::string_view kSetExtension = "zqs";
inline constexpr std::string_view kImportedSetName = "Imported Set";
// The image index of the item an import broadcasts.
inline constexpr std::int32_t kImportedSetImage = 10;

// The one document of the console: the collection of open sets, not a file.
// It restores the sets of the previous run, opens, creates, imports and
// saves sets, names their files, asks about unsaved sets at exit and tells
// the attached views when a set joins. It never shows a window: messages,
// questions and file dialogs go through the prompt, the wizard and the
// queue steps through hooks.
class CZQDoc {
public:
    struct Hooks {
        // Run once when the document is made: remove the master status files
        // of earlier runs...
        std::function<void()> deleteStatusFiles;
        // ...and load the job queue index with its job files; false when
        // that failed (as on a first run).
        std::function<bool()> loadJobQueue;
        // The new-set wizard on a fresh set; false when it was cancelled.
        std::function<bool(CSet&)> runNewSetWizard;
        // Refresh: let the status poller forget the files it knows.
        std::function<void()> forgetKnownFiles;
        // The document's path was set (the recent-file list takes it).
        std::function<void(const std::string& path)> documentPathSet;
    };

    CZQDoc(SettingsStore& settings, Prompt& prompt, Hooks hooks = {},
           PathStyle style = PathStyle::native());
    // The remaining sets are deleted without being saved.
    ~CZQDoc();
    CZQDoc(const CZQDoc&) = delete;
    CZQDoc& operator=(const CZQDoc&) = delete;

    // The set collection and its lock. Every reader or writer of the
    // collection, a set in it or a set's computers holds the lock; it is
    // recursive, and only the user-interface thread takes it.
    std::recursive_mutex& setsLock() { return m_lock; }
    OwningList<CSet>& sets() { return m_sets; }
    const OwningList<CSet>& sets() const { return m_sets; }

    // Views. The broadcast goes to every attached view but the sender, in
    // the order of attaching.
    void attach(DocumentObserver* view);
    void detach(DocumentObserver* view);
    void UpdateAllViews(DocumentObserver* sender, int hint, const ViewItem* item);

    // Framework roles.
    // New document: empties the document's path; the first call of the
    // process restores the sets open at the last exit.
    bool newDocument();
    // Opens one set file; a file already open is only selected.
    bool openDocument(const std::string& path);
    // The open step of the recent-file list, a dropped file or a shell open
    // request: the save-modified step (cancelling it cancels the open), the
    // open, then the path becomes the document's path and the views refresh.
    bool openFileStep(const std::string& path);
    // Sets the document's title to the file's base name and its path to the
    // absolute form. Writes nothing.
    void saveDocument(const std::string& path);
    // Asks about each modified set and rewrites "LastSetsLoaded". False
    // when the program must stay open.
    bool saveModified();

    // Commands.
    bool commandNewSet();
    bool commandOpen();
    bool commandImport();
    // The Import command for a file already chosen.
    bool importSetFrom(const std::string& path);
    void commandRefresh();

    // Writes one set to its file, letting the user choose the file when
    // asked to or when the set has none.
    bool SaveSet(CSet& set, bool chooseName);
    // Gives a new set a file name of its own in the data directory.
    void AssignNewSetFile(CSet& set);
    // Lets the user pick an image file and stores its path relative to the
    // data directory in `path`. False, and `path` unchanged, when cancelled.
    bool BrowseImageFile(FixedText<260>& path);
    std::string MakeRelativePath(std::string_view path) const;

    // The open set whose file is `path`, or none.
    CSet* findOpenSet(std::string_view path);

    bool setsRestored() const { return m_setsRestored; }
    bool queueLoadFailed() const { return m_queueLoadFailed; }

    const std::string& path() const { return m_path; }
    const std::string& title() const { return m_title; }
    // Kept for the framework; saving is decided by each set's bModified.
    bool isModified() const { return m_modified; }
    void setModified(bool modified) { m_modified = modified; }
    // Why the last set file read or write failed, for the command line.
    const std::string& lastError() const { return m_lastError; }

private:
    void restoreLastSets();
    void setDocumentPath(const std::string& path);
    std::string currentDir() const;
    bool namesSame(std::string_view a, std::string_view b) const;

    SettingsStore& m_settings;
    Prompt& m_prompt;
    Hooks m_hooks;
    PathStyle m_style;

    std::recursive_mutex m_lock;
    OwningList<CSet> m_sets;
    std::vector<DocumentObserver*> m_views;

    std::string m_path;
    std::string m_title;
    std::string m_lastError;
    bool m_modified = false;
    bool m_setsRestored = false;
    bool m_queueLoadFailed = false;
};

} // namespace obrix

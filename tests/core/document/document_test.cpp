/*
 * Runs the set document through opening, restoring, saving, naming and importing set files, and
 * checks the broadcasts that tell its views. Fixture tests work in a fresh temporary directory
 * that is also the current one, so relative names resolve there. A test scripts its answers,
 * builds the document with doc(), runs a command and compares the questions shown, the sets held,
 * the files on disk and what the view recorded. Answers are taken in the order they were queued,
 * so they must be queued in the order the questions come. Some tests also probe the sets lock from
 * a second thread during a broadcast.
 */
#include "DocTestSupport.h"

#include "base/SettingsKeys.h"
#include "base/SettingsStore.h"
#include "document/Import.h"
#include "document/ZQDoc.h"
#include "support/FakeRetryTiming.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace obrix {
namespace {

using test::ChoosingPrompt;
using test::RecordingView;
using test::ScopedCurrentDir;
using test::TempDir;
namespace fs = std::filesystem;

constexpr std::string_view kLast = settings::kSectionLastSets;

// A document over a fresh data directory, which is the current directory.
class DocumentTest : public ::testing::Test {
protected:
    // dir is declared before cwd, so the directory exists before it is made current and outlives
    // cwd at the end.
    DocumentTest() : cwd(dir.path()) {}

    // Each call builds a new document over the same store, prompt and view, then destroys the
    // previous one, so references from an earlier call must not be used afterwards. The
    // documentPathSet hook is replaced with the recorder for `recent`, whatever the test passed
    // in.
    CZQDoc& doc(CZQDoc::Hooks hooks = {}) {
        hooks.documentPathSet = [this](const std::string& p) { recent.push_back(p); };
        m_doc = std::make_unique<CZQDoc>(store, prompt, std::move(hooks));
        m_doc->attach(&view);
        return *m_doc;
    }

    // Writes a set file named `name` with the set name `setName`.
    std::string writeSet(const std::string& name, const std::string& setName) {
        CSet set;
        set.szName.assign(setName);
        EXPECT_TRUE(set.save(dir / name));
        return (dir / name).string();
    }

    // Needs an earlier doc() call, as m_doc is null until then.
    std::vector<std::string> setNames() {
        std::vector<std::string> out;
        for (const CSet& s : m_doc->sets())
            out.push_back(s.szName.str());
        return out;
    }

    // Probes File0 to File19 without stopping at a missing one and keeps the number in the result,
    // so gaps and leftover entries are visible to the test.
    std::vector<std::string> lastSets() {
        std::vector<std::string> out;
        for (int n = 0; n < 20; ++n)
            if (auto v = store.readString(kLast, "File" + std::to_string(n)))
                out.push_back("File" + std::to_string(n) + "=" + *v);
        return out;
    }

    // The attempt comes from another thread because a thread's own try_lock says nothing reliable
    // about a lock it already holds. A lock that was obtained is released at once, and the join
    // makes `free` ready to read.
    bool lockFreeElsewhere() {
        bool free = false;
        std::thread([&] {
            if (m_doc->setsLock().try_lock()) {
                free = true;
                m_doc->setsLock().unlock();
            }
        }).join();
        return free;
    }

    TempDir dir;
    ScopedCurrentDir cwd;
    MemorySettingsStore store;
    ChoosingPrompt prompt;
    RecordingView view;
    // Paths reported through the documentPathSet hook, oldest first.
    std::vector<std::string> recent;
    // Declared last so that it is destroyed first, while the store, prompt and view it was given
    // still exist.
    std::unique_ptr<CZQDoc> m_doc;
};

TEST_F(DocumentTest, CreationRunsTheQueueStepsAndKeepsTheFlag) {
    int deleted = 0;
    int loaded = 0;
    CZQDoc::Hooks hooks;
    hooks.deleteStatusFiles = [&] { ++deleted; };
    hooks.loadJobQueue = [&] {
        EXPECT_EQ(deleted, 1); // the old status files go first
        ++loaded;
        return false;
    };
    // hooks is passed by copy, so the original can be changed and used again below. Building the
    // document is enough to run both steps.
    CZQDoc& d = doc(hooks);
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(loaded, 1);
    // A loader that returns false does not stop the creation; the document just remembers it.
    EXPECT_TRUE(d.queueLoadFailed());
    EXPECT_FALSE(d.setsRestored());

    // The first loader expects exactly one deletion, and a second document makes it two, so this
    // one gets a loader of its own.
    hooks.loadJobQueue = [] { return true; };
    EXPECT_FALSE(doc(hooks).queueLoadFailed());
    // With no loader at all, nothing counts as failed.
    EXPECT_FALSE(doc().queueLoadFailed());
}

TEST_F(DocumentTest, AssignNewSetFileNamesAndNumbers) {
    CZQDoc& d = doc();
    CSet set;
    set.szName.assign("a/b:c");
    d.AssignNewSetFile(set);
    // The set gets a bare file name, while the document's path is the full one and its title keeps
    // the characters a file name cannot have.
    EXPECT_EQ(set.szFile, "a_b_c.zqs");
    EXPECT_EQ(d.title(), "a/b:c");
    EXPECT_EQ(d.path(), (dir / "a_b_c.zqs").string());
    EXPECT_EQ(recent, std::vector<std::string>{(dir / "a_b_c.zqs").string()});

    // Assigning a name does not create the file, so the test puts one there to make the name taken
    // before asking again.
    dir.write("a_b_c.zqs", "");
    d.AssignNewSetFile(set);
    EXPECT_EQ(set.szFile, "a_b_c(1).zqs");
    dir.write("a_b_c(1).zqs", "");
    d.AssignNewSetFile(set);
    EXPECT_EQ(set.szFile, "a_b_c(2).zqs");

    // The nine characters before the dot each become an underscore; the dot and the space are
    // kept.
    set.szName.assign(";/\\*?:+$%.x y");
    d.AssignNewSetFile(set);
    EXPECT_EQ(set.szFile, "_________.x y.zqs");

    // A dangling link is a name in use too.
    fs::create_symlink(dir / "nowhere", dir / "L.zqs");
    // A check that follows links would find nothing behind L.zqs and hand out the name, and a save
    // would then go through the link.
    set.szName.assign("L");
    d.AssignNewSetFile(set);
    EXPECT_EQ(set.szFile, "L(1).zqs");

    // Names stay within what a file name can hold.
    set.szName.assign(std::string(259, 'n'));
    // 259 letters and the extension would make 263 bytes, over the 255 that common file systems
    // allow for a name. The cut to 200 leaves room for a number as well.
    d.AssignNewSetFile(set);
    EXPECT_EQ(set.szFile, std::string(200, 'n') + ".zqs");
    EXPECT_TRUE(set.save());
}

TEST_F(DocumentTest, OpenAddsOnceAndSelectsAnOpenSet) {
    const std::string a = writeSet("a.zqs", "A");
    writeSet("A.zqs", "other A");
    CZQDoc& d = doc();
    ASSERT_TRUE(d.openDocument("a.zqs"));
    ASSERT_EQ(d.sets().size(), 1u);
    // Kept to show that opening the same file again announces this very object and not a second
    // copy.
    CSet* first = &d.sets()[0];
    EXPECT_EQ(first->szFile, a);
    ASSERT_EQ(view.got.size(), 1u);
    EXPECT_EQ(view.got[0].hint, HINT_SET_ADDED);
    EXPECT_EQ(view.got[0].sender, nullptr);
    EXPECT_EQ(view.got[0].item->type, ITEM_SET);
    EXPECT_EQ(view.got[0].item->data, first);
    // The item carries the full path although the file was opened by its bare name.
    EXPECT_EQ(view.got[0].item->text, a);

    // The directory has to exist for the spelling sub/../a.zqs to resolve.
    fs::create_directory(dir / "sub");
    fs::create_symlink(dir / "a.zqs", dir / "link.zqs");
    // An absolute path, two relative ones and a symbolic link all lead to one file, so comparing
    // the names as text would not be enough.
    for (const std::string& spelling :
         {a, std::string("./a.zqs"), std::string("sub/../a.zqs"), std::string("link.zqs")}) {
        SCOPED_TRACE(spelling);
        ASSERT_TRUE(d.openDocument(spelling));
        EXPECT_EQ(d.sets().size(), 1u);
        EXPECT_EQ(view.got.back().item->data, first);
    }
    // Letter case makes another file here.
    ASSERT_TRUE(d.openDocument("A.zqs"));
    // Holds on a case-sensitive file system; elsewhere the second writeSet would have overwritten
    // the first file.
    EXPECT_EQ(setNames(), (std::vector<std::string>{"A", "other A"}));
    EXPECT_TRUE(prompt.texts().empty());
    // The Open command does not make the file the document's path.
    EXPECT_TRUE(d.path().empty());
}

TEST_F(DocumentTest, OpenFailuresLeaveTheCollectionAlone) {
    writeSet("ok.zqs", "OK");
    std::string newer = dir.read("ok.zqs");
    // newer.zqs is a good set except for its first byte, and short.zqs is a 100-byte piece of it
    // that starts at the second byte.
    newer[0] = 2;
    dir.write("newer.zqs", newer);
    dir.write("short.zqs", newer.substr(1, 100));
    dir.write("empty.zqs", "");
    fs::create_directory(dir / "folder.zqs");
    // Opening a pipe for reading normally waits until someone writes to it, so a document that
    // simply opened the name would hang the test here.
    ASSERT_EQ(::mkfifo((dir / "pipe.zqs").c_str(), 0600), 0);

    CZQDoc& d = doc();
    ASSERT_TRUE(d.openDocument("ok.zqs"));
    for (const char* bad :
         {"missing.zqs", "newer.zqs", "short.zqs", "empty.zqs", "folder.zqs", "pipe.zqs"}) {
        SCOPED_TRACE(bad);
        // The prompt and the view keep adding to their records, so both are emptied for each bad
        // file.
        prompt.inner.shown.clear();
        view.got.clear();
        EXPECT_FALSE(d.openDocument(bad));
        EXPECT_EQ(prompt.texts(), std::vector<std::string>{"Unable to read data file"});
        EXPECT_EQ(prompt.inner.shown[0].icon, Prompt::Icon::None);
        EXPECT_EQ(d.sets().size(), 1u);
        EXPECT_TRUE(view.got.empty());
        // The user sees one text for these different failures; lastError() must hold something
        // too.
        EXPECT_FALSE(d.lastError().empty());
    }
}

TEST_F(DocumentTest, OpenCommandUsesTheChooser) {
    writeSet("a.zqs", "A");
    CZQDoc& d = doc();
    // No file has been scripted yet, which the prompt answers as a cancelled dialog.
    EXPECT_FALSE(d.commandOpen()); // cancelled
    prompt.file("");
    EXPECT_FALSE(d.commandOpen()); // empty name
    prompt.file("a.zqs");
    EXPECT_TRUE(d.commandOpen());
    EXPECT_EQ(setNames(), std::vector<std::string>{"A"});
    ASSERT_EQ(prompt.asked.size(), 3u);
    // The filter is a row of label and pattern pairs separated by bars, with a double bar at the
    // end.
    EXPECT_EQ(prompt.asked[0].choice.filter, "Obrix Sets (*.zqs)|*.zqs|All Files (*.*)|*.*||");
    EXPECT_TRUE(prompt.asked[0].choice.fileMustExist);
    EXPECT_FALSE(prompt.asked[0].save);
}

TEST_F(DocumentTest, RestoreOncePerProcessSkippingWhatCannotBeRead) {
    const std::string a = writeSet("a.zqs", "A");
    const std::string b = writeSet("b.zqs", "B");
    writeSet("locked.zqs", "locked");
    ::chmod((dir / "locked.zqs").c_str(), 0);
    fs::create_directory(dir / "dir.zqs");
    writeSet("after.zqs", "after the gap");
    // The byte 0xFF does not occur in UTF-8, so this name comes back only if file names are
    // handled as plain bytes.
    writeSet("\xE9\xFF.zqs", "8-bit");
    store.writeString(kLast, "File0", a);
    store.writeString(kLast, "File1", (dir / "gone.zqs").string());
    store.writeString(kLast, "File2", "./a.zqs"); // the same file as File0
    store.writeString(kLast, "File3", "dir.zqs");
    store.writeString(kLast, "File4", "locked.zqs");
    store.writeString(kLast, "File5", "b.zqs");
    // The explicit length of 7 keeps the zero byte and the x after it; without it the value would
    // end at a.zqs and be a usable path.
    store.writeString(kLast, "File6", std::string("a.zqs\0x", 7)); // not a path
    store.writeString(kLast, "File7", std::string(5000, 'p'));     // nor this
    store.writeString(kLast, "File8", "\xE9\xFF.zqs");
    store.writeString(kLast, "File9", "");
    // This file is readable, yet its name is missing from the wanted list below: restoring ends at
    // File9, while the bad entries before it are merely skipped.
    store.writeString(kLast, "File10", "after.zqs");

    test::FakeRetryTiming timing;
    ScopedRetryTiming quick(timing);
    CZQDoc& d = doc();
    // Starts as true and is only ever lowered, so a single broadcast outside the lock fails the
    // test. That broadcasts happened at all is shown by the count of view.got.
    bool heldDuringBroadcast = true;
    view.react = [&](DocumentObserver*, int, const ViewItem*) {
        heldDuringBroadcast = heldDuringBroadcast && !lockFreeElsewhere();
    };
    ASSERT_TRUE(d.newDocument());
    EXPECT_TRUE(d.setsRestored());
    // File permissions do not stop root, so a run as root also restores the locked set, between A
    // and B because File4 comes before File5.
    const bool readableByAll = ::geteuid() == 0;
    std::vector<std::string> want = {"A", "B", "8-bit"};
    if (readableByAll)
        want = {"A", "locked", "B", "8-bit"};
    EXPECT_EQ(setNames(), want);
    EXPECT_TRUE(prompt.texts().empty());
    // One broadcast per restored set; skipped entries, including the second spelling of a.zqs,
    // send none.
    ASSERT_EQ(view.got.size(), want.size());
    EXPECT_EQ(view.got[0].hint, HINT_SET_ADDED);
    EXPECT_EQ(view.got[0].item->data, &d.sets()[0]);
    EXPECT_TRUE(heldDuringBroadcast);

    // Later new-document steps (the Close of a set) restore nothing.
    ASSERT_TRUE(d.newDocument());
    EXPECT_EQ(d.sets().size(), want.size());
    ::chmod((dir / "locked.zqs").c_str(), 0600);
}

TEST_F(DocumentTest, SaveModifiedWritesLastSetsInCollectionOrder) {
    writeSet("a.zqs", "A");
    writeSet("b.zqs", "B");
    writeSet("c.zqs", "C");
    for (int n = 0; n < 5; ++n)
        store.writeString(kLast, "File" + std::to_string(n), "old" + std::to_string(n));
    // File5 is absent, so this entry lies behind a gap. Clearing the old list stops at the first
    // missing number, which is why File3 and File4 vanish below and File6 stays.
    store.writeString(kLast, "File6", "beyond a gap");
    CZQDoc& d = doc();
    for (const char* f : {"a.zqs", "b.zqs", "c.zqs"})
        ASSERT_TRUE(d.openDocument(f));
    // One modified set out of three, so a single question is expected.
    d.sets()[1].bModified = 1;
    d.sets()[1].szName.assign("B changed");
    prompt.answer(Prompt::Answer::No);

    ASSERT_TRUE(d.saveModified());
    ASSERT_EQ(prompt.inner.shown.size(), 1u);
    EXPECT_EQ(prompt.inner.shown[0].text, "Save changes to 'B changed'?");
    EXPECT_EQ(prompt.inner.shown[0].icon, Prompt::Icon::Question);
    EXPECT_TRUE(prompt.inner.shown[0].question);
    // B is listed although its changes were declined: the list names the open sets by file,
    // whether or not they were just saved.
    EXPECT_EQ(lastSets(), (std::vector<std::string>{"File0=" + (dir / "a.zqs").string(),
                                                    "File1=" + (dir / "b.zqs").string(),
                                                    "File2=" + (dir / "c.zqs").string(),
                                                    "File6=beyond a gap"}));
    // No means not saved.
    CSet onDisk;
    ASSERT_TRUE(onDisk.load(dir / "b.zqs"));
    EXPECT_EQ(onDisk.szName.str(), "B");
    // The last set visited is the document's.
    EXPECT_EQ(d.path(), (dir / "c.zqs").string());
    EXPECT_EQ(d.title(), "C");
}

TEST_F(DocumentTest, SaveModifiedYesSavesAndFailuresKeepTheProgramOpen) {
    writeSet("a.zqs", "A");
    writeSet("b.zqs", "B");
    CZQDoc& d = doc();
    ASSERT_TRUE(d.openDocument("a.zqs"));
    ASSERT_TRUE(d.openDocument("b.zqs"));
    d.sets()[0].bModified = 1;
    d.sets()[0].szName.assign("A2");
    d.sets()[1].bModified = 1;
    // The directory does not exist, so the save of the second set must fail after the first has
    // succeeded.
    d.sets()[1].szFile = (dir / "no such dir" / "b.zqs").string();
    prompt.answer(Prompt::Answer::Yes);
    prompt.answer(Prompt::Answer::Yes);

    test::FakeRetryTiming timing;
    ScopedRetryTiming quick(timing);
    // False tells the caller not to go on closing.
    EXPECT_FALSE(d.saveModified());
    EXPECT_EQ(prompt.texts(),
              (std::vector<std::string>{"Save changes to 'A2'?", "Save changes to 'B'?",
                                        "Error saving set file"}));
    EXPECT_EQ(prompt.inner.shown[2].icon, Prompt::Icon::Error);
    CSet onDisk;
    ASSERT_TRUE(onDisk.load(dir / "a.zqs"));
    EXPECT_EQ(onDisk.szName.str(), "A2");
    // A successful save clears the flag, so the set would not be asked about again.
    EXPECT_EQ(d.sets()[0].bModified, 0u);
    // Entries written before the failure stay.
    EXPECT_EQ(lastSets(), std::vector<std::string>{"File0=" + (dir / "a.zqs").string()});
}

TEST_F(DocumentTest, SaveModifiedCancelStopsEverything) {
    writeSet("a.zqs", "A");
    writeSet("b.zqs", "B");
    store.writeString(kLast, "File0", "old");
    CZQDoc& d = doc();
    ASSERT_TRUE(d.openDocument("a.zqs"));
    ASSERT_TRUE(d.openDocument("b.zqs"));
    d.sets()[0].bModified = 1;
    d.sets()[1].bModified = 1;
    prompt.answer(Prompt::Answer::Cancel);
    EXPECT_FALSE(d.saveModified());
    // Cancel at the first question means the second modified set is never asked about.
    EXPECT_EQ(prompt.texts(), std::vector<std::string>{"Save changes to 'A'?"});
    // The old list has been neither cleared nor rewritten, so the next start still finds what it
    // had.
    EXPECT_EQ(lastSets(), std::vector<std::string>{"File0=old"});
}

TEST_F(DocumentTest, SaveModifiedAsksForANameWhenASetHasNone) {
    CZQDoc& d = doc();
    auto set = std::make_unique<CSet>();
    set->szName.assign("Nameless");
    set->bModified = 1;
    // The set has a name but no file, which makes its save go through the file dialog.
    d.sets().append(set);
    prompt.answer(Prompt::Answer::Yes);
    EXPECT_FALSE(d.saveModified()); // Save As cancelled
    EXPECT_EQ(prompt.texts(),
              (std::vector<std::string>{"Save changes to 'Nameless'?", "Error saving set file"}));
    ASSERT_EQ(prompt.asked.size(), 1u);
    EXPECT_TRUE(prompt.asked[0].save);

    // The failed attempt left the set unsaved, so the same question comes again.
    prompt.answer(Prompt::Answer::Yes);
    // The chosen name has no extension; .zqs is added before the file is written and listed.
    prompt.file((dir / "named").string());
    EXPECT_TRUE(d.saveModified());
    EXPECT_TRUE(fs::exists(dir / "named.zqs"));
    EXPECT_EQ(lastSets(), std::vector<std::string>{"File0=" + (dir / "named.zqs").string()});

    // A set without a file that is not saved takes no number.
    d.sets()[0].szFile.clear();
    prompt.answer(Prompt::Answer::No);
    EXPECT_TRUE(d.saveModified());
    // The File0 entry from the run before is gone as well: the old list is cleared even when no
    // set takes a number.
    EXPECT_TRUE(lastSets().empty());
}

TEST_F(DocumentTest, SaveSetWithAChosenName) {
    CZQDoc& d = doc();
    CSet set;
    set.szName.assign("S");
    set.bModified = 1;
    fs::create_directory(dir / "elsewhere");
    // A dialog that wanders off to another directory.
    prompt.whileOpen = [&] { fs::current_path(dir / "elsewhere"); };
    // No file is scripted, so the dialog is cancelled, and the current directory must still be put
    // back.
    EXPECT_FALSE(d.SaveSet(set, true));
    EXPECT_EQ(fs::current_path(), dir.path());

    prompt.file("mine");
    // The dialog again leaves the process in another directory, yet the relative answer must
    // resolve against the data directory, as the path below shows.
    ASSERT_TRUE(d.SaveSet(set, true));
    EXPECT_EQ(fs::current_path(), dir.path());
    EXPECT_EQ(set.szFile, (dir / "mine.zqs").string());
    EXPECT_EQ(set.bModified, 0u);
    EXPECT_EQ(d.path(), set.szFile);
    // After a save under a chosen name the title follows the file and not the set's own name, S.
    EXPECT_EQ(d.title(), "mine");
    EXPECT_TRUE(fs::exists(dir / "mine.zqs"));
    ASSERT_EQ(prompt.asked.size(), 2u);
    EXPECT_TRUE(prompt.asked[1].save);
    EXPECT_EQ(prompt.asked[1].choice.defaultExtension, "zqs");

    // Without asking: the set's own file, no dialog.
    set.szName.assign("S2");
    ASSERT_TRUE(d.SaveSet(set, false));
    // Still the two dialogs from before, so this save did not ask.
    EXPECT_EQ(prompt.asked.size(), 2u);
    CSet onDisk;
    ASSERT_TRUE(onDisk.load(dir / "mine.zqs"));
    EXPECT_EQ(onDisk.szName.str(), "S2");
}

TEST_F(DocumentTest, NewSetRunsTheWizardAndBroadcastsAfterTheLock) {
    CZQDoc::Hooks hooks;
    bool accept = false;
    // The wizard fills the set in place, and its result decides whether the set is kept. `accept`
    // is captured by reference, so the same hook first refuses and later agrees.
    hooks.runNewSetWizard = [&](CSet& set) {
        set.szName.assign("Lab");
        set.nNewComputers = 2;
        set.GenerateNextName();
        set.AddComputer(&prompt);
        set.AddComputer(&prompt);
        return accept;
    };
    CZQDoc& d = doc(hooks);
    EXPECT_FALSE(d.commandNewSet());
    // A refused set leaves no trace: it is not added and not announced.
    EXPECT_TRUE(d.sets().empty());
    EXPECT_TRUE(view.got.empty());

    accept = true;
    // Starts as false, so the check below also fails if no broadcast comes. Here the lock has to
    // be free during it, unlike in the restore and import tests.
    bool freeDuringBroadcast = false;
    view.react = [&](DocumentObserver*, int, const ViewItem*) {
        freeDuringBroadcast = lockFreeElsewhere();
    };
    ASSERT_TRUE(d.commandNewSet());
    ASSERT_EQ(d.sets().size(), 1u);
    const CSet& set = d.sets()[0];
    // A full path, because the new set has really been saved; an imported set has just a bare name
    // at this point.
    EXPECT_EQ(set.szFile, (dir / "Lab.zqs").string());
    EXPECT_EQ(set.bModified, 0u); // saved
    CSet onDisk;
    ASSERT_TRUE(onDisk.load(dir / "Lab.zqs"));
    EXPECT_EQ(onDisk.lstComputers.size(), 2u);
    ASSERT_EQ(view.got.size(), 1u);
    EXPECT_EQ(view.got[0].hint, HINT_SET_ADDED);
    EXPECT_EQ(view.got[0].item->data, &set);
    EXPECT_TRUE(freeDuringBroadcast);
    EXPECT_TRUE(prompt.texts().empty());

    // Without a wizard there is no new set.
    EXPECT_FALSE(doc().commandNewSet());
}

TEST_F(DocumentTest, ImportMakesAnUnsavedImportedSet) {
    // Both rows name the same image in different letter case. They must count as one, since an
    // import whose rows name different images is refused, as bad.csv shows further down.
    dir.write("in.csv", "PC1,,,,,10.0.0.5,,img\\base.img,1,0\n"
                        "PC2,,,,,10.0.0.6,,IMG\\BASE.IMG,1,0\n");
    // Takes the default name, which forces the number (1) on the imported set.
    dir.write("Imported Set.zqs", "already here");
    CZQDoc& d = doc();
    EXPECT_FALSE(d.commandImport());
    EXPECT_TRUE(d.sets().empty());
    ASSERT_EQ(prompt.asked.size(), 1u);
    EXPECT_EQ(prompt.asked[0].choice.filter,
              "Import Files (*.txt;*.csv)|*.txt;*.csv|All Files (*.*)|*.*||");
    EXPECT_TRUE(prompt.asked[0].choice.fileMustExist);

    bool heldDuringBroadcast = false;
    view.react = [&](DocumentObserver*, int, const ViewItem*) {
        heldDuringBroadcast = !lockFreeElsewhere();
    };
    prompt.file("in.csv");
    ASSERT_TRUE(d.commandImport());
    ASSERT_EQ(d.sets().size(), 1u);
    const CSet& set = d.sets()[0];
    EXPECT_EQ(set.szName.str(), "Imported Set");
    EXPECT_EQ(set.szFile, "Imported Set(1).zqs");
    // The name is reserved in the set alone. Nothing is written until the user saves, which is why
    // the set is marked modified.
    EXPECT_FALSE(fs::exists(dir / "Imported Set(1).zqs"));
    EXPECT_EQ(set.bModified, 1u);
    EXPECT_EQ(set.lstComputers.size(), 2u);
    EXPECT_EQ(set.compNext.szName.length(), 15u); // the next automatic name
    ASSERT_EQ(view.got.size(), 1u);
    EXPECT_EQ(view.got[0].item->data, &set);
    EXPECT_EQ(view.got[0].item->image, 10);
    // The import announces its set while still holding the lock, so a view must not wait here for
    // another thread that needs it.
    EXPECT_TRUE(heldDuringBroadcast);
    EXPECT_EQ(d.title(), "Imported Set");

    // A failed import has shown its message; no set joins.
    dir.write("bad.csv", "PC1,,,,,,,a\nPC2,,,,,,,b\n");
    prompt.file("bad.csv");
    EXPECT_FALSE(d.commandImport());
    EXPECT_EQ(d.sets().size(), 1u);
    EXPECT_EQ(prompt.texts(), std::vector<std::string>{std::string(kMsgImportInconsistent)});
}

TEST_F(DocumentTest, BrowseImageFileStoresARelativePath) {
    CZQDoc& d = doc();
    // A field of limited size, filled beforehand to show that a cancelled dialog leaves it alone
    // and that its value is offered as the starting path.
    FixedText<260> path("start.img");
    EXPECT_FALSE(d.BrowseImageFile(path));
    EXPECT_EQ(path.str(), "start.img");
    ASSERT_EQ(prompt.asked.size(), 1u);
    EXPECT_EQ(prompt.asked[0].choice.filter, "Obrix Files (*.img)|*.img|All Files (*.*)|*.*||");
    EXPECT_EQ(prompt.asked[0].choice.defaultExtension, "img");
    EXPECT_EQ(prompt.asked[0].choice.initialPath, "start.img");
    EXPECT_TRUE(prompt.asked[0].choice.fileMustExist);

    fs::create_directory(dir / "elsewhere");
    prompt.whileOpen = [&] { fs::current_path(dir / "elsewhere"); };
    // Neither the img directory nor the file exists; the relative path is worked out all the same.
    prompt.file((dir / "img" / "a.img").string());
    ASSERT_TRUE(d.BrowseImageFile(path));
    // Relative to the data directory and not to the directory the dialog moved to.
    EXPECT_EQ(path.str(), "./img/a.img");
    EXPECT_EQ(fs::current_path(), dir.path());

    prompt.file((dir.path().parent_path() / "images" / "b.img").string());
    ASSERT_TRUE(d.BrowseImageFile(path));
    // A file beside the data directory is reached through its parent rather than kept as an
    // absolute path.
    EXPECT_EQ(path.str(), "../images/b.img");

    // A path the field cannot hold whole is refused.
    prompt.file((dir / std::string(260, 'x') / "c.img").string());
    // Even the relative form, ./ and 260 letters and /c.img, has 268 characters, too many for the
    // field. The previous value stays, since a shortened path would name another file.
    EXPECT_FALSE(d.BrowseImageFile(path));
    EXPECT_EQ(path.str(), "../images/b.img");
    EXPECT_EQ(prompt.texts(), std::vector<std::string>{std::string(kMsgImagePathTooLong)});
    EXPECT_TRUE(prompt.texts().size() == 1 && prompt.inner.shown[0].icon == Prompt::Icon::Error);
}

TEST_F(DocumentTest, BrowseImageFileWarnsAboutAnotherDrive) {
    // A separate document with Windows path rules, so drive letters can be tested on any platform.
    CZQDoc windowsDoc(store, prompt, {}, PathStyle::windows());
    FixedText<260> path;
    prompt.file("D:\\IMAGES\\A.IMG");
    // Another drive brings a warning but no refusal: the path is taken unchanged, as no relative
    // path leads from one drive to another.
    ASSERT_TRUE(windowsDoc.BrowseImageFile(path));
    EXPECT_EQ(path.str(), "D:\\IMAGES\\A.IMG");
    ASSERT_EQ(prompt.inner.shown.size(), 1u);
    EXPECT_EQ(prompt.inner.shown[0].text,
              "WARNING:\n\nThe image file you've selected is not located on the same drive as "
              "this application's data files. You MUST make certain that your boot disk will "
              "have this same drive letter mapped to avoid errors.");
    EXPECT_EQ(prompt.inner.shown[0].icon, Prompt::Icon::Information);
}

TEST_F(DocumentTest, OpenFileStepAsksFirstAndTakesThePath) {
    writeSet("a.zqs", "A");
    writeSet("b.zqs", "B");
    CZQDoc& d = doc();
    ASSERT_TRUE(d.openDocument("a.zqs"));
    d.sets()[0].bModified = 1;
    prompt.answer(Prompt::Answer::Cancel);
    // The question about unsaved sets comes before the file is opened, so Cancel leaves b.zqs
    // unopened.
    EXPECT_FALSE(d.openFileStep("b.zqs"));
    EXPECT_EQ(d.sets().size(), 1u);

    // A is still modified after the Cancel, so it is asked about a second time.
    prompt.answer(Prompt::Answer::No);
    ASSERT_TRUE(d.openFileStep("b.zqs"));
    EXPECT_EQ(setNames(), (std::vector<std::string>{"A", "B"}));
    // Unlike openDocument alone, this step makes the file the document's path and reports it to
    // the documentPathSet hook.
    EXPECT_EQ(d.path(), (dir / "b.zqs").string());
    EXPECT_EQ(recent.back(), (dir / "b.zqs").string());
    ASSERT_GE(view.got.size(), 2u);
    // Counted from the end, because the order matters: the added set is announced first and the
    // general refresh follows.
    EXPECT_EQ(view.got[view.got.size() - 2].hint, HINT_SET_ADDED);
    EXPECT_EQ(view.got.back().hint, HINT_REFRESH);
}

TEST_F(DocumentTest, RefreshAsksThePollerToForget) {
    int forgot = 0;
    CZQDoc::Hooks hooks;
    hooks.forgetKnownFiles = [&] { ++forgot; };
    doc(hooks).commandRefresh();
    EXPECT_EQ(forgot, 1);
    doc().commandRefresh(); // no poller: nothing happens
}

TEST(Broadcast, NeverBackToItsSenderAndNestedFirst) {
    MemorySettingsStore store;
    test::ScriptedPrompt prompt;
    CZQDoc doc(store, prompt);
    RecordingView computers, sets, jobs;
    std::vector<std::string> order;
    computers.react = [&](DocumentObserver*, int hint, const ViewItem*) {
        order.push_back("computers " + std::to_string(hint));
    };
    sets.react = [&](DocumentObserver*, int hint, const ViewItem* item) {
        order.push_back("sets " + std::to_string(hint));
        // The set list answers a set added with the set as current.
        if (hint == HINT_SET_ADDED)
            doc.UpdateAllViews(&sets, HINT_CURRENT, item);
    };
    jobs.react = [&](DocumentObserver*, int hint, const ViewItem*) {
        order.push_back("jobs " + std::to_string(hint));
    };
    doc.attach(&computers);
    doc.attach(&sets);
    doc.attach(&jobs);
    doc.attach(&sets); // once only

    CSet set;
    ViewItem item(ITEM_SET, &set);
    // Views are called in the order they were attached. Computers gets 1, then sets gets 1 and,
    // before returning, sends -1 to computers and jobs but not to itself. Jobs gets the outer 1
    // last, so it hears of the current set before it hears that the set was added.
    doc.UpdateAllViews(nullptr, HINT_SET_ADDED, &item);
    EXPECT_EQ(order, (std::vector<std::string>{"computers 1", "sets 1", "computers -1", "jobs -1",
                                               "jobs 1"}));
    // Index 1 is the nested broadcast, which names sets as its sender, while the outer one had
    // none.
    EXPECT_EQ(computers.got[1].sender, &sets);
    EXPECT_EQ(computers.got[1].item->set(), &set);

    order.clear();
    // The sender is skipped, so jobs is missing from the order.
    doc.UpdateAllViews(&jobs, HINT_REFRESH, nullptr);
    EXPECT_EQ(order, (std::vector<std::string>{"computers 0", "sets 0"}));

    // A view that goes away during a broadcast is not called after.
    order.clear();
    computers.react = [&](DocumentObserver*, int, const ViewItem*) { doc.detach(&jobs); };
    // Sets is the sender, so jobs would be next after computers, which has just detached it. The
    // new computers reaction writes nothing to `order`, so an entry could only come from a wrong
    // call.
    doc.UpdateAllViews(&sets, HINT_CURRENT, nullptr);
    EXPECT_TRUE(order.empty());
    EXPECT_FALSE(computers.got.back().item.has_value());
}

TEST(ViewItemTest, ClearAndCopyFrom) {
    ViewItem a;
    a.text = "A";
    a.type = ITEM_SET;
    a.image = 3;
    a.selectedImage = 4;
    int dummy = 0;
    a.data = &dummy;
    // Clearing resets the type, images and data but keeps the text.
    a.clear();
    EXPECT_EQ(a.text, "A");
    EXPECT_EQ(a.type, ITEM_NONE);
    EXPECT_EQ(a.image, 0);
    EXPECT_EQ(a.selectedImage, 0);
    EXPECT_EQ(a.data, nullptr);

    ViewItem from(ITEM_COMPUTER, &dummy, "from");
    from.setSubItemText(1, "one");
    ViewItem into;
    into.setSubItemText(2, "two");
    // Slot 0 is set here but was never set in `from`, while slot 2 lies beyond the last slot
    // `from` has. The two cases come out differently below.
    into.setSubItemText(0, "zero");
    into.copyFrom(from);
    EXPECT_EQ(into.text, "from");
    // Slot 0 of `from` exists, since setting slot 1 made room for it, so its empty text replaces
    // "zero". Slot 2 has no counterpart and keeps "two".
    EXPECT_EQ(into.subItemText(0), "");
    EXPECT_EQ(into.subItemText(1), "one");
    EXPECT_EQ(into.subItemText(2), "two");
    EXPECT_EQ(into.subItemText(9), "");
    EXPECT_EQ(into.type, ITEM_COMPUTER);
    // The typed getters return the data pointer when the type matches and null otherwise, as set()
    // shows. Only the address is compared; the int is never used as a computer.
    EXPECT_EQ(into.computer(), reinterpret_cast<CComputer*>(&dummy));
    EXPECT_EQ(into.set(), nullptr);
}

} // namespace
} // namespace obrix

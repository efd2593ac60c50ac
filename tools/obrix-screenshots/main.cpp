// obrix-screenshots OUTDIR: pictures of the console's windows, drawn on the
// offscreen platform (no display needed), against a scratch data directory
// with a job that the stand-in master program works on while the pictures
// are taken.
#include "aliases/AliasList.h"
#include "app/ConsoleApp.h"
#include "app/ConsoleColours.h"
#include "app/HelpSystem.h"
#include "app/MainFrame.h"
#include "app/MessageBoxPrompt.h"
#include "app/SplashWindow.h"
#include "base/SettingsStore.h"
#include "dialogs/AboutDialog.h"
#include "dialogs/AliasDialog.h"
#include "dialogs/ComputerPropertiesDlg.h"
#include "dialogs/CoreAliasStore.h"
#include "dialogs/CurrentStatusDlg.h"
#include "dialogs/PasswordDialogs.h"
#include "dialogs/RemoteCommandDlg.h"
#include "image/ContentType.h"
#include "image/ImagePlanning.h"
#include "image/ImageWriter.h"
#include "model/Set.h"
#include "queue/AddToQueue.h"
#include "queue/Job.h"
#include "queue/JobQueue.h"
#include "remote/ConsolePassword.h"
#include "remote/PasswordArea.h"
#include "resources/ResourceIds.h"
#include "setsheet/DnsWinsDlg.h"
#include "setsheet/ImageSelectionDlg.h"
#include "setsheet/SetPageBase.h"
#include "setsheet/SetPropSheet.h"
#include "setsheet/SetWizard.h"
#include "views/JobView.h"
#include "views/SetView.h"
#include "views/ZQListView.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <cstdio>
#include <fstream>
#include <functional>

using namespace obrix;

namespace {

const char* const kUsage =
    "usage: obrix-screenshots [--master-sim PATH] [--dark] [--scale 2] OUTDIR\n"
    "Writes a PNG of every window, dialog, property page, wizard step and popup menu of\n"
    "the console into OUTDIR (made if missing), drawn on the offscreen platform against a\n"
    "scratch data directory. The current-status picture shows a job that the stand-in\n"
    "master program works on (obrix-master-sim beside this program, on the PATH, or PATH).\n"
    "  --master-sim PATH  the stand-in master program to run\n"
    "  --dark             under a dark desktop palette (names end in -dark)\n"
    "  --scale 2          at scale 2, as on a high-density screen (names end in -2x)\n"
    "  -h, --help         print this text\n";

// Collects the outcome of the whole run. A failed picture clears ok but stops nothing, so one run
// shows every failure and still delivers the other pictures.
struct Shots {
    QDir out;
    QString suffix; // "-dark", "-2x"
    bool ok = true;
    int count = 0;

    // Shows the widget if needed and leaves it visible, so callers hide it themselves once they
    // are done with it.
    void save(QWidget* w, const QString& name) {
        if (!w->isVisible())
            w->show();
        // Lets pending layout, paint and state changes take effect, so that the picture shows what
        // the caller has just set.
        QApplication::processEvents();
        const QString path = out.filePath(name + suffix + QStringLiteral(".png"));
        // grab() renders the widget itself rather than copying the screen, so windows lying over
        // it do not matter.
        const bool written = w->grab().save(path);
        std::printf("%s %s\n", written ? "wrote" : "FAILED", qPrintable(path));
        ok &= written;
        count += written ? 1 : 0;
    }

    // A popup menu as the user sees it.
    void saveMenu(QMenu* menu, const QString& name) {
        if (!menu) {
            std::printf("FAILED no menu for %s\n", qPrintable(name));
            ok = false;
            return;
        }
        // popup() returns at once, whereas exec() would wait for a choice that nobody makes.
        menu->popup(QPoint(100, 100));
        save(menu, name);
        menu->hide();
    }

    // The message the last refusal recorded, in the box the user sees.
    void saveLastMessage(QWidget* owner, const QString& name) {
        // Takes the newest recorded text and clears the record afterwards, so the next call cannot
        // picture an old message when its own refusal did not happen.
        const auto texts = MessageBoxPrompt::shownTexts();
        if (texts.empty()) {
            std::printf("FAILED no message for %s\n", qPrintable(name));
            ok = false;
            return;
        }
        QMessageBox box(QMessageBox::Warning, MessageBoxPrompt::title(),
                        QString::fromStdString(texts.back()), QMessageBox::Ok, owner);
        save(&box, name);
        MessageBoxPrompt::clearShown();
    }
};

// Runs the event loop until `done` or the deadline.
bool waitFor(const std::function<bool()>& done, int ms) {
    // The condition is tested before the deadline, so a result that arrives at the last moment
    // still counts. With a condition that stays false this is a pause that keeps handling events.
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

// Writes a small two-partition image for the sets to refer to. The partitions take 500 and 700 of
// the container's 2000 MB, which leaves 800 MB over.
void writeImage(const std::filesystem::path& path) {
    constexpr std::int32_t kMB = 2048;
    SegmentSpec fat;
    fat.contentType = kTypeFat16;
    fat.bSystemID = 6;
    fat.lSizeInBlocks = 500 * kMB;
    // Gives 8000, 4000, 2000, 1000, 500, 250, 125 and 62: the count halves with each larger
    // cluster size.
    for (int e = 0; e < 8; ++e)
        fat.alClusterCount[e] = e <= 3 ? 1000 << (3 - e) : 1000 >> (e - 3);
    SegmentSpec ntfs;
    ntfs.contentType = kTypeNtfs;
    ntfs.bSystemID = 7;
    ntfs.lSizeInBlocks = 700 * kMB;
    ImageSpec layout;
    layout.description = "Training room image: office programs and the course material";
    // In the field order of struct tm, where months and days of the year count from 0 and years
    // from 1900.
    layout.tmCreated = {9, 3, 14, 7, 0, 98, 3, 6, 0};
    layout.geometry = {1024, 255, 63};
    layout.root.contentType = kTypeContainer;
    layout.root.lSizeInBlocks = 2000 * kMB;
    layout.root.children = {fat, ntfs};
    writeImageFile(path, layout);
}

// A path given by the user is returned unchecked. Otherwise the program's own directory comes
// first, then the neighbouring build directory, then the PATH; the result is empty when none of
// them has it.
QString findMasterSim(const QString& given) {
    if (!given.isEmpty())
        return given;
    const QString here = QCoreApplication::applicationDirPath();
    const QString name = QStringLiteral("obrix-master-sim");
    for (const QString& dir : {here, here + QStringLiteral("/../obrix-master-sim")})
        if (QFileInfo(dir + QLatin1Char('/') + name).isExecutable())
            return QDir::cleanPath(dir + QLatin1Char('/') + name);
    return QStandardPaths::findExecutable(name);
}

// A dark desktop palette, as a dark theme hands it over.
QPalette darkDesktopPalette() {
    QPalette p;
    const QColor window(53, 53, 53);
    const QColor base(35, 35, 35);
    const QColor text(230, 230, 230);
    // Active and inactive windows get the same colours here, so any difference between them in the
    // pictures comes from elsewhere.
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Window, window);
        p.setColor(group, QPalette::WindowText, text);
        p.setColor(group, QPalette::Base, base);
        p.setColor(group, QPalette::AlternateBase, window);
        p.setColor(group, QPalette::Text, text);
        p.setColor(group, QPalette::Button, window);
        p.setColor(group, QPalette::ButtonText, text);
        p.setColor(group, QPalette::Highlight, QColor(38, 79, 120));
        p.setColor(group, QPalette::HighlightedText, Qt::white);
    }
    // Disabled fields take the window's colour as their background and grey text, which sets them
    // apart from fields in use.
    p.setColor(QPalette::Disabled, QPalette::Window, window);
    p.setColor(QPalette::Disabled, QPalette::Base, window);
    p.setColor(QPalette::Disabled, QPalette::Button, window);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, QColor(127, 127, 127));
    return p;
}

// Controls carry their numeric id in decimal as the object name, so 0x3024 is looked up as
// "12324". Gives null when there is no such child or it is not a T.
template <class T> T* byId(QObject* parent, int id) {
    return parent->findChild<T*>(QString::number(id));
}

} // namespace

int main(int argc, char* argv[]) {
    QString outDir;
    QString masterSim;
    bool dark = false;
    QString scale;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == QStringLiteral("-h") || arg == QStringLiteral("--help")) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // Without a following value this does not match, and the option falls through to the
        // branch for unexpected arguments. The same goes for a scale other than 2.
        if (arg == QStringLiteral("--master-sim") && i + 1 < argc) {
            masterSim = QString::fromLocal8Bit(argv[++i]);
        } else if (arg == QStringLiteral("--dark")) {
            dark = true;
        } else if (arg == QStringLiteral("--scale") && i + 1 < argc &&
                   QString::fromLocal8Bit(argv[i + 1]) == QStringLiteral("2")) {
            scale = QString::fromLocal8Bit(argv[++i]);
        } else if (arg.startsWith(QLatin1Char('-')) || !outDir.isEmpty()) {
            std::fprintf(stderr, "obrix-screenshots: unexpected argument %s\n%s", argv[i], kUsage);
            return 2;
        } else {
            outDir = arg;
        }
    }
    if (outDir.isEmpty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // Qt reads these variables while QApplication is constructed, so they must be set before it. A
    // platform already chosen in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!scale.isEmpty())
        qputenv("QT_SCALE_FACTOR", scale.toLatin1());
    QApplication app(argc, argv);
    // The desktop's palette before the console looks at it.
    if (dark)
        QApplication::setPalette(darkDesktopPalette());
    Shots shots;
    // Both options together give "-dark-2x".
    shots.suffix = QString(dark ? QStringLiteral("-dark") : QString()) +
                   (scale.isEmpty() ? QString() : QStringLiteral("-%1x").arg(scale));
    shots.out = QDir(outDir);
    // Makes the output directory itself with any missing parents, and succeeds if it is already
    // there.
    if (!shots.out.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "obrix-screenshots: cannot make %s\n", qPrintable(outDir));
        return 1;
    }
    const QString sim = findMasterSim(masterSim);

    // The demonstration data: an image, two sets, aliases and a queued job.
    QTemporaryDir data;
    // The directory is deleted when data goes out of scope. As data is declared before the console
    // and the dialogs, it outlives them.
    const std::filesystem::path dir = data.path().toStdString();
    writeImage(dir / "training.img");
    {
        // Binary mode keeps the CR LF line ends exactly as written on every platform.
        std::ofstream aliases(dir / "alias.zqd", std::ios::binary);
        aliases << "Desk 1\r\nDesk 2\r\nLab A\r\nLab B\r\nReception\r\n";
    }
    ScopedPromptScript quiet; // no message box may block the tool
    const char* names[2] = {"Training Room", "Reception"};
    const char* files[2] = {"training.zqs", "reception.zqs"};
    for (int s = 0; s < 2; ++s) {
        CSet set;
        set.szName.assign(names[s]);
        set.imgBase.szPath.assign("training.img");
        // The set names its image without a directory, so the name resolves only with the data
        // directory as the working directory. The later LoadFromImage calls rely on this too.
        QDir::setCurrent(data.path());
        LoadFromImage(set.imgBase, true);
        // The naming scheme is filled in and the first name generated before the loop below adds
        // computers.
        set.fCompName = 2;
        set.szFixedText.assign("PC");
        set.nRangeStart = 1;
        set.bNumericRange = 1;
        set.GenerateNextName();
        // Six computers for the first set and two for the second.
        for (int i = 0; i < (s == 0 ? 6 : 2); ++i)
            set.AddComputer(nullptr);
        set.szFile.assign(files[s]);
        set.save(dir / files[s]);
        // Only the first set is queued, so the pictures have one job. The queue object lives just
        // for this block and is gone before the console starts on the same directory.
        if (s == 0) {
            CJobQueue queue(dir);
            queue.LoadIndex(true);
            AddToQueueContext ctx{queue, consolePrompt(), nullptr, {}, {}, {}};
            AddSetToQueue(set, ctx);
        }
    }

    // Settings kept in memory leave the user's own untouched. The two entries name the set files
    // saved above, and the store is handed over to the console below.
    auto settings = std::make_unique<MemorySettingsStore>();
    settings->writeString("LastSetsLoaded", "File0", "training.zqs");
    settings->writeString("LastSetsLoaded", "File1", "reception.zqs");
    settings->writeString("Settings", "AliasDialog", "0,0,40,60,260,360");
    CObrixApp console;
    // The splash is left out of the start and shown on purpose further down, where it can be
    // pictured.
    if (!console.InitInstance({QStringLiteral("obrix-console"), QStringLiteral("-C"), data.path(),
                               QStringLiteral("/nosplash")},
                              std::move(settings), false)) {
        std::fprintf(stderr, "obrix-screenshots: the console did not start\n");
        return 1;
    }
    CMainFrame* frame = console.mainFrame();
    // Brings the frame to its normal state first, since a maximised window would not take the size
    // that follows.
    frame->showNormal();
    frame->resize(1024, 700);

    // The stand-in master works on the queued job meanwhile.
    QProcess master;
    // 40 steps of 400 ms make 16 seconds per partition, so that the job is still in progress when
    // its pictures are due. --follow keeps the process alive until it is terminated at the end.
    if (!sim.isEmpty()) {
        master.start(sim, {QStringLiteral("-C"), data.path(), QStringLiteral("--step-ms"),
                           QStringLiteral("400"), QStringLiteral("--steps"), QStringLiteral("40"),
                           QStringLiteral("--follow")});
        // Does not clear ok by itself; with no master at work, the wait for a running job further
        // down times out and does so.
        if (!master.waitForStarted(5000))
            std::fprintf(stderr, "obrix-screenshots: %s did not start\n", qPrintable(sim));
    } else {
        std::fprintf(stderr, "obrix-screenshots: obrix-master-sim not found\n");
        // The run counts as failed, but the pictures that need no running job are still taken.
        shots.ok = false;
    }

    // The main window and its panes, with each popup menu.
    CSetView* sets = frame->setView();
    sets->SelectOnly(0);
    // The condition is never true, so this simply gives the event loop 300 ms for timers and
    // updates started by the selection.
    waitFor([] { return false; }, 300);
    shots.save(frame, QStringLiteral("main-window"));
    shots.saveMenu(sets->GetContextMenu(), QStringLiteral("menu-set-popup"));
    CZQListView* computers = frame->computerView();
    // A shorter pause of the same kind, used after each change of selection so that the dependent
    // panes and menus can follow.
    auto settle = [] { waitFor([] { return false; }, 200); };
    // The computer list is asked for its menu twice, here after a set was selected and below after
    // a job was. The order of the selections decides which menu each picture shows.
    sets->setFocus();
    sets->SelectOnly(0);
    settle();
    computers->setFocus();
    computers->SelectOnly(0);
    settle();
    shots.saveMenu(computers->GetContextMenu(), QStringLiteral("menu-computer-set-popup"));
    // The popup's Alias submenu, open beside it, with the alias list's entries.
    if (QMenu* popup = computers->GetContextMenu()) {
        // saveMenu has hidden the popup, so it is opened again: the submenu is placed by the
        // popup's geometry on the screen.
        popup->popup(QPoint(100, 100));
        QMenu* alias = popup->findChild<QMenu*>(QStringLiteral("Alias"));
        if (alias) {
            alias->popup(popup->geometry().topRight());
            shots.save(alias, QStringLiteral("menu-computer-set-alias-submenu"));
            alias->hide();
        } else {
            std::printf("FAILED no Alias submenu\n");
            shots.ok = false;
        }
        popup->hide();
    }
    CJobView* jobs = frame->jobView();
    // Moves the selection to the job, on which both the job menu and the second computer menu
    // depend.
    jobs->setFocus();
    jobs->SelectOnly(0);
    settle();
    shots.saveMenu(jobs->GetContextMenu(), QStringLiteral("menu-job-popup"));
    computers->setFocus();
    computers->SelectOnly(0);
    settle();
    shots.saveMenu(computers->GetContextMenu(), QStringLiteral("menu-computer-job-popup"));

    // The main window as the active window: the focused list's selection in
    // its active colour, the others' in the inactive one.
    QApplication::setActiveWindow(frame);
    computers->setFocus();
    computers->SelectOnly(0);
    settle();
    shots.save(frame, QStringLiteral("main-window-active"));

    // Enabled by hand because the console was started with /nosplash. If no splash window comes
    // up, the picture is skipped without counting as a failure.
    SplashWindow::setEnabled(true);
    SplashWindow::showSplash(frame);
    if (SplashWindow* splash = SplashWindow::current()) {
        shots.save(splash, QStringLiteral("splash"));
        splash->hideSplash();
    }
    // The dialogs from here on are local objects shown without exec(), so nothing blocks. Declared
    // after the console, they are destroyed before the frame that is their parent.
    CAboutDlg about(frame);
    shots.save(&about, QStringLiteral("about"));
    about.hide();

    // Aliases: Remove waits for a selection (the disabled state).
    MemorySettingsStore dialogSettings;
    // The store works on this list by reference, so the list is declared first and outlives it.
    CAliasList aliasList;
    CoreAliasStore aliases(aliasList);
    if (CAliasDlg* window = frame->aliasWindow()) {
        window->show();
        shots.save(window, QStringLiteral("alias-window-disabled-remove"));
        // The alias file written above has five entries, so there is a first row to select. The
        // selection is what enables Remove for the second picture.
        window->list()->topLevelItem(0)->setSelected(true);
        shots.save(window, QStringLiteral("alias-window"));
        window->hide();
    }
    CAliasDlg pick(aliases, dialogSettings, &consolePrompt(), true, frame);
    shots.save(&pick, QStringLiteral("alias-pick"));
    pick.hide();
    CAliasEditDlg add(CAliasEditDlg::Mode::Add, QString(), frame);
    shots.save(&add, QStringLiteral("alias-add"));
    add.hide();
    CAliasEditDlg edit(CAliasEditDlg::Mode::Edit, QStringLiteral("Desk 1"), frame);
    shots.save(&edit, QStringLiteral("alias-edit"));
    edit.hide();

    // An area built from the pattern for no password, so the dialog can be shown without one being
    // set up.
    AreaConsolePassword none{PasswordArea(noPasswordPattern())};
    CPasswordDlg password(none, consolePrompt(), frame);
    shots.save(&password, QStringLiteral("password"));
    password.hide();
    CChangePasswordDlg change(true, consolePrompt(), frame);
    shots.save(&change, QStringLiteral("change-password"));
    change.hide();
    // The same dialog with the first argument turned off, for the state in which the old password
    // cannot be entered.
    CChangePasswordDlg first(false, consolePrompt(), frame);
    shots.save(&first, QStringLiteral("change-password-disabled-old"));
    first.hide();

    // A computer made up for the two property dialogs; it belongs to no set, so nothing done there
    // reaches the queue or the files.
    CComputer computer;
    computer.szName.assign("LABPC01");
    computer.szAlias.assign("Lab A");
    computer.netAddr = IpAddress{{192, 168, 1, 21}};
    computer.szHostName.assign("labpc01");
    CComputerPropDlg properties(computer, false, &aliases, consolePrompt(), frame);
    shots.save(&properties, QStringLiteral("computer-properties"));
    properties.hide();
    CComputerPropDlg readOnly(computer, true, &aliases, consolePrompt(), frame);
    shots.save(&readOnly, QStringLiteral("computer-properties-disabled-read-only"));
    readOnly.hide();
    CExecuteCommandDlg execute(dialogSettings, frame);
    shots.save(&execute, QStringLiteral("execute-command"));
    execute.hide();

    // The set property sheet, page by page; "Don't change" disables each
    // page's fields and Apply waits for a change.
    CSet sheetSet;
    sheetSet.szName.assign("Training Room");
    sheetSet.imgBase.szPath.assign("training.img");
    LoadFromImage(sheetSet.imgBase, true);
    // Shared by the sheets, the DNS dialog and the wizard below. Being recursive, it can be locked
    // again by a nested window on the same thread.
    std::recursive_mutex lock;
    {
        CSetPropSheet sheet(sheetSet, lock, SetSheetPage::All, frame);
        sheet.show();
        const char* pageNames[5] = {"general", "computer-names", "tcpip", "netware-client",
                                    "product-licensing"};
        // General has no "Don't change": its fields are in use from the start.
        for (int i = 0; i < sheet.pageCount(); ++i) {
            sheet.setActivePage(i);
            shots.save(&sheet, (i == 0 ? QStringLiteral("set-properties-%1")
                                       : QStringLiteral("set-properties-%1-disabled"))
                                   .arg(QString::fromLatin1(pageNames[i])));
        }
        // The same pages with their fields in use.
        for (int i = 1; i < sheet.pageCount(); ++i) {
            sheet.setActivePage(i);
            // These pages carry a radio button with id 3204 that puts their fields in use. A page
            // without one is pictured as it stands.
            const QList<QRadioButton*> radios =
                sheet.page(i)->findChildren<QRadioButton*>(QStringLiteral("3204"));
            if (!radios.isEmpty())
                radios.front()->click();
            shots.save(&sheet,
                       QStringLiteral("set-properties-%1").arg(QString::fromLatin1(pageNames[i])));
        }
        // Page 2 is "tcpip", so the DNS and WINS dialog opens over the page it belongs to.
        sheet.setActivePage(2);
        CDnsWinsDlg dns(sheetSet, lock, false, consolePrompt(), &sheet);
        shots.save(&dns, QStringLiteral("dns-wins"));
        dns.hide();
        // General without a readable image: Resize... is off.
        sheet.setActivePage(0);
        // Leaving the file field reads the image; focus moves in the active window.
        QApplication::setActiveWindow(&sheet);
        if (auto* file = byId<QLineEdit>(sheet.page(0), 1076)) {
            // The text alone does not trigger the reading. Focus has to enter the field before it
            // can leave it for another control, and the event loop then delivers the consequences.
            file->setText(QStringLiteral("missing.img"));
            file->setFocus();
            byId<QWidget>(sheet.page(0), 1053)->setFocus();
            QApplication::processEvents();
        }
        shots.save(&sheet, QStringLiteral("set-properties-general-disabled-resize"));
        sheet.hide();
    }

    // The resize dialog and its refusals.
    {
        // The sheet's missing-file picture changed the set's image.
        CImageRef& ref = sheetSet.imgBase;
        ref.szPath.assign("training.img");
        // Emptied before loading, so that the list holds only what is read from the image now.
        ref.lstPartitions.clear();
        LoadFromImage(ref, true);
        CImageSelectionDlg resize(ref, false, consolePrompt(), frame);
        shots.save(&resize, QStringLiteral("resize-partitions"));
        // Drops messages from earlier steps, so the refusals pictured below are the dialog's own.
        MessageBoxPrompt::clearShown();
        auto* list = byId<QTreeWidget>(&resize, res::IDC_IMGSEL_PARTITIONS);
        auto* size = byId<QLineEdit>(&resize, res::IDC_IMGSEL_FIXED_SIZE);
        bool resizable = false;
        // Tries the rows in turn until one allows a fixed size and leaves that row selected for
        // the refusals. Rows that do not allow it are pictured under one name, so the last of them
        // remains. If the list or the size field is missing the loop does not run, and the else
        // branch below never touches a null field.
        for (int row = 0; list && size && row < list->topLevelItemCount(); ++row) {
            list->setCurrentItem(list->topLevelItem(row));
            auto* fixed = byId<QRadioButton>(&resize, res::IDC_IMGSEL_FIXED_RADIO);
            if (!fixed || !fixed->isEnabled()) {
                shots.save(&resize, QStringLiteral("resize-partitions-disabled-not-resizable"));
            } else {
                fixed->click();
                resizable = true;
                break;
            }
        }
        if (!resizable) {
            std::printf("FAILED no partition to resize\n");
            shots.ok = false;
        } else {
            // One size far above and one far below what the partition can take. A refused accept()
            // leaves the dialog open, so the second attempt works on the same row.
            size->setText(QStringLiteral("999999"));
            resize.accept();
            shots.saveLastMessage(&resize, QStringLiteral("resize-refused-out-of-range"));
            size->setText(QStringLiteral("1"));
            resize.accept();
            shots.saveLastMessage(&resize, QStringLiteral("resize-refused-too-small"));
        }
        resize.hide();
        // A second dialog on the same image, differing from the first in the read-only argument.
        CImageSelectionDlg look(ref, true, consolePrompt(), frame);
        shots.save(&look, QStringLiteral("resize-partitions-disabled-read-only"));
        look.hide();
    }

    // The wizard, step by step ("< Back" off on the first).
    {
        // Starts from an empty set, which the steps fill in; the option pages below work on it as
        // well.
        CSet fresh;
        CSetWizPSheet wizard(fresh, lock, consolePrompt(), frame);
        shots.save(&wizard, QStringLiteral("wizard-step1-disabled-back"));
        // This button leads to the next step. It is found by its id, as its text may differ from
        // step to step.
        byId<QPushButton>(&wizard, 0x3024)->click();
        QApplication::setActiveWindow(&wizard);
        // The same move of focus as on the General page, but with an image that exists, so that
        // step 2 shows its data and step 3 can follow.
        if (auto* file = byId<QLineEdit>(&wizard, 1076)) {
            file->setText(QStringLiteral("training.img"));
            file->setFocus();
            byId<QWidget>(&wizard, 1128)->setFocus();
            QApplication::processEvents();
        }
        shots.save(&wizard, QStringLiteral("wizard-step2"));
        byId<QPushButton>(&wizard, 0x3024)->click();
        shots.save(&wizard, QStringLiteral("wizard-step3"));
        // Each button of step 3 opens its property page alone.
        const std::pair<SetSheetPage, const char*> options[] = {
            {SetSheetPage::CompName, "computer-names"},
            {SetSheetPage::TcpIp, "tcpip"},
            {SetSheetPage::NwClient, "netware-client"},
            {SetSheetPage::Licensing, "product-licensing"}};
        // Each sheet is limited to a single page and lives for one round of the loop, with the
        // wizard as its parent.
        for (const auto& [page, name] : options) {
            CSetPropSheet option(fresh, lock, page, &wizard);
            shots.save(&option, QStringLiteral("wizard-option-%1").arg(QString::fromLatin1(name)));
            option.hide();
        }
        wizard.hide();
    }

    // The current status of the running job's master.
    CJobQueue* queue = processJobQueue();
    CComputer* running = nullptr;
    CJob* runningJob = nullptr;
    // Stays false when there is no queue or no computer reports progress within 20 seconds.
    const bool started =
        queue &&
        waitFor(
            [&] {
                // Held for one pass over the queue only and released before waitFor handles
                // events, so the updates being waited for can get in.
                std::lock_guard guard(queue->mutex());
                for (std::size_t j = 0; j < queue->size(); ++j) {
                    CJob* job = queue->at(j);
                    for (std::size_t c = 0; c < job->set.lstComputers.size(); ++c) {
                        CComputer& m = job->set.lstComputers[c];
                        // Waits for progress above 0 rather than for the mere start, so that the
                        // status pictures have something to show. The master status is read only
                        // for a computer that has one to show.
                        if (m.status.showsMasterStatus() && m.masterStatus().pctTotComplete > 0) {
                            // Both pointers lead into the queue's own job, so the code below
                            // depends on that job staying in the queue.
                            running = &m;
                            runningJob = job;
                            return true;
                        }
                    }
                }
                return false;
            },
            20000);
    if (started) {
        shots.save(frame, QStringLiteral("main-window-job-running"));
        // The computer list narrowed by its filter box.
        frame->computerFilter()->setText(QStringLiteral("PC1"));
        shots.save(frame, QStringLiteral("main-window-job-filtered"));
        // Cleared again so that the following pictures have the full list behind them.
        frame->computerFilter()->clear();
        // The job's settings, read-only, as its Properties command shows them.
        {
            // Held while the sheet shows the live job, so that its settings cannot change between
            // the pages. The sheet uses the same mutex, which works because it is recursive.
            // Declared before the sheet, the guard is released after it is gone.
            std::unique_lock guard(queue->mutex());
            CSetPropSheet sheet(runningJob->set, queue->mutex(), SetSheetPage::All, frame);
            // Set before the sheet is shown, so that no page is pictured with its fields open.
            sheet.setReadOnly(true);
            sheet.setWindowTitle(QStringLiteral("Properties of %1")
                                     .arg(QString::fromLatin1(runningJob->szDesc.str().c_str())));
            sheet.show();
            const char* pageNames[5] = {"general", "computer-names", "tcpip", "netware-client",
                                        "product-licensing"};
            for (int i = 0; i < sheet.pageCount(); ++i) {
                sheet.setActivePage(i);
                shots.save(&sheet, QStringLiteral("job-properties-%1-disabled-read-only")
                                       .arg(QString::fromLatin1(pageNames[i])));
            }
            sheet.hide();
        }
        CStatusDlg status(running, &runningJob->set, runningJob, queue, frame->poller(),
                          consolePrompt(), frame);
        // show() is not virtual in Qt, so the cast reaches the plain, non-blocking one of QDialog
        // whatever CStatusDlg declares under that name.
        static_cast<QDialog&>(status).show();
        // Fills the dialog at once instead of waiting for the next poll.
        status.refresh();
        shots.save(&status, QStringLiteral("current-status"));
        // The answer must be in place before the abort asks for confirmation, as no one can click.
        // The abort comes last because the earlier job pictures need the job still running.
        MessageBoxPrompt::setNextAnswer(Prompt::Answer::Yes);
        status.abortJob();
        shots.save(&status, QStringLiteral("current-status-disabled-abort"));
        status.reject();
    } else {
        std::fprintf(stderr, "obrix-screenshots: no job ran within 20 s\n");
        shots.ok = false;
    }

    // A question and an error box as the console shows them.
    {
        // Shown through save() and never executed, so no answer is needed. The file named in the
        // error box below does not exist; its path is only there for the text.
        QMessageBox question(QMessageBox::Question, MessageBoxPrompt::title(),
                             QStringLiteral("Are you sure you want to delete these items from "
                                            "the list?"),
                             QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, frame);
        shots.save(&question, QStringLiteral("message-question"));
        QMessageBox error(QMessageBox::Critical, MessageBoxPrompt::title(),
                          QStringLiteral("Unable to read data file:\n%1: damaged or incomplete "
                                         "set file")
                              .arg(QDir(data.path()).filePath(QStringLiteral("damaged.zqs"))),
                          QMessageBox::Ok, frame);
        shots.save(&error, QStringLiteral("message-error"));
    }

    // The cast is unchecked and relies on the console having been set up with the window backend,
    // the kind that offers a window to picture.
    auto& help = static_cast<HelpWindowBackend&>(console.help()->backend());
    help.showHelp(QString(), 0);
    if (QWidget* w = help.window())
        shots.save(w, QStringLiteral("help"));

    // With --follow the master would run on for good. terminate() sends SIGTERM on Unix, which it
    // takes as a request to stop; kill() is for one that has not ended after 5 seconds. This
    // happens before the scratch directory is removed.
    if (master.state() != QProcess::NotRunning) {
        master.terminate();
        if (!master.waitForFinished(5000))
            master.kill();
    }
    // Answers a question that closing may raise, so that the shutdown cannot wait for a user.
    MessageBoxPrompt::setNextAnswer(Prompt::Answer::No);
    frame->close();
    // The console (and its main window) goes last, after the dialogs above.
    std::printf("%d pictures\n", shots.count);
    // One failed picture or missing step is enough for status 1, even though the others were
    // written.
    return shots.ok ? 0 : 1;
}

// Every dialog, property page and wizard step walked as a keyboard user
// sees it: one mnemonic per key, a "What's This?" text on every numbered
// control that F1 shows, and disabled controls that look disabled in the
// console colours. Also where dialogs and message boxes open and which
// window is active after them.
#include "DialogChecks.h"
#include "DialogFixtures.h"
#include "GuiTestUtil.h"

#include "app/ConsoleColours.h"
#include "app/DialogPlacement.h"
#include "app/HelpSystem.h"
#include "app/MessageBoxPrompt.h"
#include "base/SettingsStore.h"
#include "dialogs/AliasDialog.h"
#include "resources/ResourceIds.h"
#include "setsheet/SetPageBase.h"
#include "setsheet/SetPropSheet.h"
#include "setsheet/SetWizard.h"

#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QtTest>

#include <map>

using namespace obrix;
using obrix::test::byId;
using obrix::test::onNextModal;

namespace {

// F1 as the application routes it.
class HelpKey final : public QObject {
public:
    // The router is held by reference, so it must outlive this filter. In the test class m_router
    // is declared before m_key for that reason.
    explicit HelpKey(HelpRouter& router) : m_router(router) {}
    // The watched object is ignored because the filter sits on the application and gets the events
    // of all its objects. A true result from the router stops the event there, before the widget
    // that had the focus sees it.
    bool eventFilter(QObject*, QEvent* event) override { return m_router.handleHelpKey(event); }

private:
    HelpRouter& m_router;
};

// Shows the window and waits until it is active, since activation arrives through the event loop.
// A failed QVERIFY leaves this helper but not its caller: the test is marked as failed, yet its
// next lines still run.
void showActive(QWidget& w) {
    w.show();
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowActive(&w));
}

} // namespace

// Qt Test runs all slots on one object, so these members are shared by the tests. The dialogs are
// made anew in each slot.
class DialogCheckTests : public QObject {
    Q_OBJECT

    HelpWindowBackend m_backend;
    // Members are built in the order of declaration: the router needs the backend and the key
    // filter needs the router. Moving one of the three up would hand out a reference to something
    // not yet constructed.
    HelpRouter m_router{m_backend};
    HelpKey m_key{m_router};
    ConsoleColours m_colours;
    DialogPlacement m_placement;

    // All the checks on what `root` shows now. `enableRules` names a dialog
    // whose enabled and disabled controls are compared.
    void walk(QWidget* root, const QString& where, bool enableRules) {
        // The first check that fails ends the walk, so later faults of the same window show up
        // only after the earlier ones are cured. The message starts with `where`, because many
        // windows go through these same lines.
        const QStringList clashes = test::mnemonicClashes(root);
        QVERIFY2(clashes.isEmpty(),
                 qPrintable(where + QStringLiteral(": ") + clashes.join(QStringLiteral("; "))));
        const QStringList noHelp = test::controlsWithoutHelp(root);
        QVERIFY2(noHelp.isEmpty(), qPrintable(where + QStringLiteral(" without help: ") +
                                              noHelp.join(QStringLiteral("; "))));
        // The router and the backend are the ones behind the application's key filter, so F1
        // pressed on a control ends in the backend that is examined here.
        const QStringList notShown = test::controlsWhoseHelpDoesNotShow(root, m_router, m_backend);
        QVERIFY2(notShown.isEmpty(), qPrintable(where + QStringLiteral(" F1 shows: ") +
                                                notShown.join(QStringLiteral("; "))));
        // Filled with the controls whose looks were really compared. It is needed further down,
        // since an empty list of faults can also mean that there was nothing to compare.
        QStringList compared;
        const QStringList faults = test::disabledLookFaults(root, &compared);
        QVERIFY2(faults.isEmpty(),
                 qPrintable(where + QStringLiteral(": ") + faults.join(QStringLiteral("; "))));
        // Callers pass true where the window has a disabled control in its present state. Without
        // this check such a walk would pass even if the control had wrongly stayed enabled.
        if (enableRules)
            QVERIFY2(!compared.isEmpty(), qPrintable(where + QStringLiteral(": nothing disabled")));
    }

private Q_SLOTS:
    // Runs once, before the first test. Colours are set before any dialog exists. Of two filters
    // on one object Qt asks the one installed last first, so m_placement sees an event before
    // m_key does.
    void initTestCase() {
        ConsoleColours::applyDialogColours();
        m_colours.switchOn();
        qApp->installEventFilter(&m_key);
        qApp->installEventFilter(&m_placement);
    }
    // Runs before each test, so message boxes are answered by script. Tests that need real boxes
    // must leave the script themselves.
    void init() { MessageBoxPrompt::beginScript(); }
    // Qt Test calls this after a failed test too, so a script does not leak into the next one.
    void cleanup() { MessageBoxPrompt::endScript(); }

    void aboutBox() {
        // Declared before the dialog and therefore destroyed after it. The other tests keep the
        // same order.
        test::DialogFactory make;
        const auto d = make.about();
        showActive(*d);
        walk(d.get(), QStringLiteral("About"), false);
    }

    void aliasWindowsAndTheEditDialog() {
        test::DialogFactory make;
        const auto view = make.aliasWindow(false);
        showActive(*view);
        // Remove waits for a selection.
        walk(view.get(), QStringLiteral("Aliases"), true);
        // The alias window from above is still open here. All three windows live until the end of
        // the test, and showActive moves the activation from one to the next.
        const auto pick = make.aliasWindow(true);
        showActive(*pick);
        walk(pick.get(), QStringLiteral("Alias pick list"), false);
        const auto edit = make.aliasEdit();
        showActive(*edit);
        walk(edit.get(), QStringLiteral("Alias edit"), false);
    }

    void passwordDialogs() {
        test::DialogFactory make;
        const auto ask = make.password();
        showActive(*ask);
        walk(ask.get(), QStringLiteral("Password"), false);
        // Without a password the old one cannot be typed.
        const auto change = make.changePassword();
        showActive(*change);
        walk(change.get(), QStringLiteral("Change Password"), true);
    }

    void computerPropertiesAndExecuteCommand() {
        test::DialogFactory make;
        const auto props = make.computerProperties();
        showActive(*props);
        walk(props.get(), QStringLiteral("Computer Properties"), false);
        const auto exec = make.executeCommand();
        showActive(*exec);
        walk(exec.get(), QStringLiteral("Execute Command"), false);
    }

    void currentStatusBeforeAndAfterAnAbort() {
        test::DialogFactory make;
        const auto d = make.currentStatus();
        // Ends the test here on a null result, before the dialog is used.
        QVERIFY(d);
        showActive(*d);
        walk(d.get(), QStringLiteral("Current Status"), false);
        // The answer has to be set before abortJob, which runs through to its end before the next
        // line is reached.
        MessageBoxPrompt::setNextAnswer(Prompt::Answer::Yes);
        d->abortJob();
        // This disabled button is what the second walk finds to compare. Before the abort the walk
        // was told not to expect one.
        QVERIFY(!d->abortButton()->isEnabled());
        walk(d.get(), QStringLiteral("Current Status after Abort"), true);
    }

    void everyPageOfThePropertySheet() {
        test::DialogFactory make;
        const auto sheet = make.setSheet();
        showActive(*sheet);
        // The sheet is walked rather than the page, so the mnemonics of a page are checked
        // together with those of the sheet's own buttons. The page must be made active first, as
        // walk looks at what is shown.
        for (int i = 0; i < sheet->pageCount(); ++i) {
            sheet->setActivePage(i);
            // Apply waits for a change; the pages' dependent fields wait for
            // their choice (every page starts on "Don't change").
            walk(sheet.get(), sheet->page(i)->title(), true);
        }
    }

    void dnsWinsAndImageSelection() {
        test::DialogFactory make;
        const auto dns = make.dnsWins();
        showActive(*dns);
        walk(dns.get(), QStringLiteral("DNS/WINS"), false);
        const auto image = make.imageSelection();
        showActive(*image);
        walk(image.get(), QStringLiteral("Image Selection"), false);
    }

    void everyStepOfTheWizard() {
        test::DialogFactory make;
        const auto wizard = make.wizard();
        showActive(*wizard);
        // "< Back" is off on the first step.
        walk(wizard.get(), QStringLiteral("Wizard step 1"), true);
        // 0x3024 is the button that leads to the next step. Steps count from 0, so the window
        // called "Wizard step 2" is currentStep() 1. The comparison after each click keeps a
        // refused step from being walked under the wrong name.
        byId<QPushButton>(wizard.get(), 0x3024)->click();
        QCOMPARE(wizard->currentStep(), 1);
        walk(wizard.get(), QStringLiteral("Wizard step 2"), true);
        byId<QPushButton>(wizard.get(), 0x3024)->click();
        QCOMPARE(wizard->currentStep(), 2);
        walk(wizard.get(), QStringLiteral("Wizard step 3"), false);
    }

    // The one-page option sheet and the messages of the wizard open centred
    // on the wizard, wherever the wizard is.
    void windowsOfTheWizardOpenOverIt() {
        // init() has started the script, under which no box would open that could be measured. The
        // script is started again at the end, so that cleanup() finds the state it expects.
        MessageBoxPrompt::endScript(); // real message boxes
        QWidget frame;
        frame.setGeometry(0, 0, 780, 580);
        showActive(frame);
        CSet fresh;
        std::recursive_mutex lock;
        CSetWizPSheet wizard(fresh, lock, consolePrompt(), &frame);
        wizard.move(280, 140);
        showActive(wizard);
        // Taken after the move and after the window is shown, because the size of the window's
        // frame is part of this geometry.
        const QPoint centre = wizard.frameGeometry().center();
        // Copies of what is needed from a modal window, as the window itself is closed by the time
        // the values are compared. `text` is the message of a message box, or the title of another
        // window.
        struct Seen {
            QPoint centre;
            QWidget* owner = nullptr;
            QString text;
        };
        std::vector<Seen> seen;
        // To be called while the window is still open and before it is accepted or clicked shut.
        auto look = [&seen](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            seen.push_back({modal->frameGeometry().center(), DialogPlacement::ownerOf(modal),
                            box ? box->text() : modal->windowTitle()});
        };
        auto* count = byId<QLineEdit>(&wizard, 1054);
        count->setText(QStringLiteral("0"));
        // The handler must be in place before the click: the box runs its own event loop, and
        // click() does not return until the box is closed.
        onNextModal([&](QWidget* box) {
            look(box);
            static_cast<QDialog*>(box)->accept();
        });
        byId<QPushButton>(&wizard, 0x3024)->click();
        // With a count of 0 the wizard shows a message and stays on its first step. With 3 the
        // same button goes on, and two clicks lead to step index 2.
        QCOMPARE(wizard.currentStep(), 0);
        count->setText(QStringLiteral("3"));
        byId<QPushButton>(&wizard, 0x3024)->click();
        byId<QPushButton>(&wizard, 0x3024)->click();
        QCOMPARE(wizard.currentStep(), 2);
        // The computer names sheet, and its range-start message on OK.
        onNextModal([&](QWidget* sheet) {
            look(sheet);
            byId<QRadioButton>(sheet, 3204)->click();
            byId<QLineEdit>(sheet, 1030)->setText(QStringLiteral("PC"));
            byId<QLineEdit>(sheet, 1031)->setText(QStringLiteral("1x"));
            // Set up inside the sheet's handler, before its OK is clicked, because that click in
            // turn blocks until the message is closed. "1x" is what brings up the message.
            onNextModal([&, sheet](QWidget* box) {
                look(box);
                static_cast<QDialog*>(box)->accept();
                // After the message the sheet is still open, since its OK was refused. This
                // handler closes it with button 2; otherwise the click that opened the sheet would
                // not return.
                onNextModal([](QWidget* again) { byId<QPushButton>(again, 2)->click(); });
                Q_UNUSED(sheet);
            });
            byId<QPushButton>(sheet, 1)->click();
        });
        byId<QPushButton>(&wizard, 1092)->click();
        // In order: the message about the count, the computer names sheet, and the sheet's own
        // message.
        QCOMPARE(seen.size(), std::size_t(3));
        for (const Seen& s : seen) {
            // The distance is horizontal plus vertical, which leaves room for rounding of odd
            // sizes: 2 and 2 pixels pass, 3 and 2 do not.
            QVERIFY2((s.centre - centre).manhattanLength() <= 4,
                     qPrintable(s.text + QStringLiteral(" is not centred on the wizard")));
        }
        QCOMPARE(seen[0].owner, &wizard);
        QCOMPARE(seen[1].owner, &wizard);
        QVERIFY(seen[2].owner != &frame);
        QVERIFY(seen[0].text.startsWith(QStringLiteral("Please enter an integer")));
        MessageBoxPrompt::beginScript();
    }

    // After Add... the alias window is active again, so that the next alias
    // can be added at once.
    void theAliasWindowIsActiveAgainAfterAdd() {
        test::MemoryAliases aliases({"Desk 1"});
        MemorySettingsStore settings;
        QWidget frame;
        frame.setGeometry(0, 0, 600, 400);
        showActive(frame);
        CAliasDlg view(aliases, settings, nullptr, false, &frame);
        // Small and off the middle of the frame on purpose of the measurement below: its centre is
        // near (209, 249), the frame's near (299, 199). That is 140 apart, so an edit dialog
        // centred on the frame would fail the limit of 4.
        view.setGeometry(100, 100, 220, 300);
        showActive(view);
        for (const char* text : {"Desk 2", "Desk 3"}) {
            QPoint editCentre;
            // The references are valid because the handler runs inside the click below, while
            // editCentre is still in scope.
            onNextModal([&editCentre, text](QWidget* edit) {
                editCentre = edit->frameGeometry().center();
                byId<QLineEdit>(edit, res::IDC_ALIAS_EDIT)->setText(QString::fromLatin1(text));
                byId<QPushButton>(edit, res::IDOK)->click();
            });
            byId<QPushButton>(&view, res::IDC_ALIAS_ADD)->click();
            // Activation comes back through the event loop after the edit dialog has closed, so
            // the test waits for it instead of asking once.
            QTRY_VERIFY(view.isActiveWindow());
            QVERIFY((editCentre - view.frameGeometry().center()).manhattanLength() <= 4);
        }
        // "Desk 1" from the start plus the two added in the loop.
        QCOMPARE(view.list()->topLevelItemCount(), 3);
    }

    // A message box without an owner opens over the window that is active.
    void aMessageWithoutAnOwnerOpensOverTheActiveWindow() {
        QWidget frame;
        frame.setGeometry(300, 200, 400, 300);
        showActive(frame);
        QMessageBox box(QMessageBox::Information, QStringLiteral("t"), QStringLiteral("text"));
        QPoint at;
        // The position is read before accept(), which ends exec() and hides the box.
        onNextModal([&at](QWidget* m) {
            at = m->frameGeometry().center();
            static_cast<QDialog*>(m)->accept();
        });
        box.exec();
        QVERIFY((at - frame.frameGeometry().center()).manhattanLength() <= 4);
        QTRY_VERIFY(frame.isActiveWindow());
    }
};

QTEST_MAIN(DialogCheckTests)
#include "tst_DialogChecks.moc"

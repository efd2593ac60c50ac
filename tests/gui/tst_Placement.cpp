// Under an X server with a window manager (run-under-xvfb.sh): the console
// started on a small data directory, and where its windows open. Every
// window must lie wholly on the screen; a dialog must sit centred over the
// window it belongs to, and the window the user worked in must be active
// again after it.
#include "DialogFixtures.h"
#include "GuiTestUtil.h"
#include "SetSheetFixtures.h"

#include "app/ConsoleApp.h"
#include "app/HelpSystem.h"
#include "app/MainFrame.h"
#include "app/MessageBoxPrompt.h"
#include "app/StatusPollerControl.h"
#include "base/SettingsStore.h"
#include "dialogs/AliasDialog.h"
#include "dialogs/CurrentStatusDlg.h"
#include "image/ImagePlanning.h"
#include "model/Set.h"
#include "queue/Job.h"
#include "queue/JobQueue.h"
#include "resources/ResourceIds.h"
#include "resources/TextConversion.h"
#include "setsheet/SetPropSheet.h"
#include "setsheet/SetWizard.h"
#include "views/PaneViews.h"

#include <QDir>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QtTest>

using namespace obrix;
using obrix::test::byId;
using obrix::test::onNextModal;

namespace {

constexpr int kSettle = 5000; // ms for the window manager to map and place

QRect available(const QWidget* w) {
    return w->screen()->availableGeometry();
}

QString rectText(const QRect& r) {
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

bool onScreen(const QWidget* w) {
    return available(w).contains(w->frameGeometry());
}

// Centred over the owner, or as near as the screen allows.
bool centredOver(const QWidget* w, const QWidget* owner) {
    if (!onScreen(w))
        return false;
    const QPoint d = w->frameGeometry().center() - owner->frameGeometry().center();
    if (d.manhattanLength() <= 12)
        return true;
    // Pushed back onto the screen: touching an edge on the side it was cut.
    const QRect a = available(w);
    const QRect f = w->frameGeometry();
    return (std::abs(d.x()) <= 6 || f.left() == a.left() || f.right() == a.right()) &&
           (std::abs(d.y()) <= 6 || f.top() == a.top() || f.bottom() == a.bottom());
}

// Waits for `w` to be placed centred over `owner`; a message otherwise.
QString waitCentred(QWidget* w, QWidget* owner, const char* what) {
    if (QTest::qWaitFor([&] { return w->isVisible() && centredOver(w, owner); }, kSettle))
        return {};
    return QStringLiteral("%1 at %2, owner at %3")
        .arg(QString::fromLatin1(what), rectText(w->frameGeometry()),
             rectText(owner->frameGeometry()));
}

// Activates a window as a click on it would; the window manager may pass
// over one request while it still settles an earlier change.
bool activate(QWidget* w) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        w->raise();
        w->activateWindow();
        if (QTest::qWaitFor([w] { return w->isActiveWindow(); }, kSettle / 5))
            return true;
    }
    return false;
}

// The windows of the root window's stacking list, bottom first.
QStringList stackingOrder() {
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"),
                {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST_STACKING")});
    if (!xprop.waitForFinished(5000))
        return {};
    const QString out = QString::fromLatin1(xprop.readAllStandardOutput());
    QStringList ids;
    const qsizetype hash = out.indexOf(QLatin1Char('#'));
    if (hash < 0)
        return {};
    for (QString id : out.mid(hash + 1).split(QLatin1Char(','), Qt::SkipEmptyParts))
        ids << QString::number(id.trimmed().toULongLong(nullptr, 16));
    return ids;
}

} // namespace

class PlacementTests : public QObject {
    Q_OBJECT
    test::TempDir m_dir;
    QString m_previous;
    std::unique_ptr<CObrixApp> m_app;
    std::recursive_mutex m_lock;

    CMainFrame* frame() const { return m_app->mainFrame(); }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(QGuiApplication::platformName() == QStringLiteral("xcb"),
                 "run under run-under-xvfb.sh");
        // The window manager is up once it frames a window.
        QWidget probe;
        probe.resize(100, 100);
        probe.show();
        QVERIFY2(QTest::qWaitFor([&] { return probe.frameGeometry() != probe.geometry(); }, 10000),
                 "no window manager frames the windows");
        probe.hide();

        // A small data directory: an image and a set using it.
        m_previous = QDir::currentPath();
        CSet set;
        set.szName.assign("Training Room");
        set.imgBase.szPath.assign(test::writeSmallImage(m_dir, "base.img"));
        LoadFromImage(set.imgBase, true);
        for (int i = 0; i < 3; ++i)
            QVERIFY(set.AddComputer(nullptr));
        QVERIFY(set.save(m_dir / "training.zqs"));

        auto settings = std::make_unique<MemorySettingsStore>();
        settings->writeString("LastSetsLoaded", "File0", "training.zqs");
        // The alias window was left open at the last exit.
        settings->writeString("Settings", "AliasDialog", "0,1,60,80,300,420");
        m_app = std::make_unique<CObrixApp>();
        MessageBoxPrompt::beginScript();
        QVERIFY(m_app->InitInstance({QStringLiteral("obrix-console"), QStringLiteral("-C"),
                                     QString::fromStdString(m_dir.path().string()),
                                     QStringLiteral("/nosplash")},
                                    std::move(settings), false));
        MessageBoxPrompt::endScript();
        QVERIFY(frame());
        QVERIFY(QTest::qWaitForWindowExposed(frame()));
    }

    void cleanupTestCase() {
        if (m_app && frame()) {
            MessageBoxPrompt::beginScript();
            MessageBoxPrompt::setNextAnswer(Prompt::Answer::No);
            frame()->close();
            m_app->destroyMainFrame();
            MessageBoxPrompt::endScript();
        }
        m_app.reset();
        QDir::setCurrent(m_previous);
    }

    void mainWindowFillsTheScreen() {
        QTRY_VERIFY_WITH_TIMEOUT(onScreen(frame()), kSettle);
        QVERIFY(frame()->frameGeometry().width() >= available(frame()).width() - 4);
    }

    // Saved as visible: shown after the main window, and above it.
    void aliasWindowShowsAboveTheMainWindow() {
        CAliasDlg* aliases = frame()->aliasWindow();
        QVERIFY(aliases);
        QTRY_VERIFY_WITH_TIMEOUT(aliases->isVisible(), kSettle);
        QTRY_VERIFY_WITH_TIMEOUT(onScreen(aliases), kSettle);
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const QStringList order = stackingOrder();
                const qsizetype main = order.indexOf(QString::number(frame()->winId()));
                const qsizetype tool = order.indexOf(QString::number(aliases->winId()));
                return main >= 0 && tool > main;
            }(),
            kSettle);
    }

    // Add... twice: each time the edit dialog opens over the alias window,
    // and the alias window is active again afterwards.
    void afterAddTheAliasWindowIsActiveAgain() {
        CAliasDlg* aliases = frame()->aliasWindow();
        aliases->raise();
        aliases->activateWindow();
        QTRY_VERIFY_WITH_TIMEOUT(aliases->isActiveWindow(), kSettle);
        for (const char* text : {"Desk 7", "Desk 8"}) {
            QString placed = QStringLiteral("not shown");
            onNextModal([&placed, aliases, text](QWidget* edit) {
                placed = waitCentred(edit, aliases, "alias edit dialog");
                byId<QLineEdit>(edit, res::IDC_ALIAS_EDIT)->setText(QString::fromLatin1(text));
                byId<QPushButton>(edit, res::IDOK)->click();
            });
            byId<QPushButton>(aliases, res::IDC_ALIAS_ADD)->click();
            QVERIFY2(placed.isEmpty(), qPrintable(placed));
            QTRY_VERIFY_WITH_TIMEOUT(aliases->isActiveWindow(), kSettle);
        }
    }

    // After the duplicate message of Add... and after the Remove question,
    // the alias window and its list have the focus again, so that the next
    // Insert or Delete acts there.
    void afterItsMessagesTheAliasListHasTheFocus() {
        // The computer list was the last active pane of the main window.
        QVERIFY(activate(frame()));
        frame()->setView()->SelectOnly(0);
        frame()->computerView()->setFocus();
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::focusWidget() == frame()->computerView(), kSettle);
        QCOMPARE(frame()->computerView()->rowCount(), 3);
        CAliasDlg* aliases = frame()->aliasWindow();
        QVERIFY(activate(aliases));
        aliases->list()->setFocus();
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::focusWidget() == aliases->list(), kSettle);
        const QString existing = QStringLiteral("Desk 9");
        if (!m_app->aliasStore()->find(toRecordText(existing)))
            QVERIFY(m_app->aliasStore()->add(toRecordText(existing)));
        aliases->fillRows();

        QStringList faults;
        // Add... with a name that is there: the edit dialog, then the message.
        onNextModal([&](QWidget* edit) {
            onNextModal([&](QWidget* box) {
                faults << waitCentred(box, aliases, "duplicate message");
                static_cast<QDialog*>(box)->accept();
            });
            byId<QLineEdit>(edit, res::IDC_ALIAS_EDIT)->setText(existing);
            byId<QPushButton>(edit, res::IDOK)->click();
        });
        QTest::keyClick(aliases->list(), Qt::Key_Insert);
        faults << (QTest::qWaitFor(
                       [&] {
                           return aliases->isActiveWindow() &&
                                  QApplication::focusWidget() == aliases->list();
                       },
                       kSettle)
                       ? QString()
                       : QStringLiteral("after the duplicate message the focus is on %1")
                             .arg(QApplication::focusWidget()
                                      ? QApplication::focusWidget()->objectName()
                                      : QStringLiteral("nothing")));

        // Delete, answered No.
        aliases->list()->setCurrentItem(aliases->list()->topLevelItem(0));
        onNextModal([&](QWidget* box) {
            faults << waitCentred(box, aliases, "remove question");
            static_cast<QDialog*>(box)->reject();
        });
        QTest::keyClick(aliases->list(), Qt::Key_Delete);
        faults << (QTest::qWaitFor(
                       [&] {
                           return aliases->isActiveWindow() &&
                                  QApplication::focusWidget() == aliases->list();
                       },
                       kSettle)
                       ? QString()
                       : QStringLiteral("after the remove question the alias list lost the focus"));
        faults.removeAll(QString());
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
        // The computer list was not touched by the keys.
        QCOMPARE(frame()->computerView()->rowCount(), 3);
    }

    // Help from a modal dialog (its Help button, F1 on OK) opens above the
    // dialog and can be used while the dialog is up.
    void helpFromADialogOpensAboveIt() {
        auto& backend = static_cast<HelpWindowBackend&>(m_app->help()->backend());
        QDialog dialog(frame());
        dialog.setWindowTitle(QStringLiteral("Dialog"));
        auto* ok = new QPushButton(QStringLiteral("OK"), &dialog);
        ok->setObjectName(QString::number(res::IDOK));
        dialog.resize(300, 200);
        QString fault = QStringLiteral("not shown");
        onNextModal([&](QWidget*) {
            if (!QTest::qWaitFor([&] { return dialog.isActiveWindow(); }, kSettle)) {
                fault = QStringLiteral("the dialog does not become active");
                dialog.reject();
                return;
            }
            ok->setFocus();
            QTest::keyClick(ok, Qt::Key_F1);
            QWidget* help = backend.window();
            if (!help) {
                fault = QStringLiteral("no help window");
            } else if (!QTest::qWaitFor(
                           [&] {
                               const QStringList order = stackingOrder();
                               const qsizetype d = order.indexOf(QString::number(dialog.winId()));
                               const qsizetype h = order.indexOf(QString::number(help->winId()));
                               return help->isVisible() && onScreen(help) && d >= 0 && h > d;
                           },
                           kSettle)) {
                fault = QStringLiteral("the help window is not above the dialog");
            } else if (QApplication::activeModalWidget() == &dialog &&
                       !QTest::qWaitFor([help] { return help->isActiveWindow(); }, kSettle)) {
                fault = QStringLiteral("the help window cannot be used while the dialog is up");
            } else {
                fault.clear();
            }
            if (help)
                help->close();
            dialog.reject();
        });
        QWidget* before = QApplication::activeWindow();
        dialog.exec();
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        // The window the user was in is active again.
        QTRY_VERIFY_WITH_TIMEOUT(before && before->isActiveWindow(), kSettle);
    }

    void propertySheetOpensOverTheMainWindow() {
        QWidget* before = QApplication::activeWindow();
        QVERIFY(before);
        CSet set;
        QString placed = QStringLiteral("not shown");
        onNextModal([&placed, this](QWidget* sheet) {
            placed = waitCentred(sheet, frame(), "property sheet");
            byId<QPushButton>(sheet, 2)->click();
        });
        showSetProperties(frame(), set, m_lock, false);
        QVERIFY2(placed.isEmpty(), qPrintable(placed));
        QTRY_VERIFY_WITH_TIMEOUT(before->isActiveWindow(), kSettle);
    }

    // The wizard over the main window; its message and its one-page option
    // sheet over the wizard.
    void wizardAndWhatItOpens() {
        CSet fresh;
        QStringList faults;
        QString wizardPlaced = QStringLiteral("not shown");
        int seen = 0;
        onNextModal([&, this](QWidget* w) {
            auto* wizard = static_cast<CSetWizPSheet*>(w);
            wizardPlaced = waitCentred(wizard, frame(), "wizard");
            byId<QLineEdit>(wizard, 1054)->setText(QStringLiteral("0"));
            onNextModal([&, wizard](QWidget* box) {
                ++seen;
                faults << waitCentred(box, wizard, "number message");
                static_cast<QDialog*>(box)->accept();
            });
            byId<QPushButton>(wizard, 0x3024)->click();
            byId<QLineEdit>(wizard, 1054)->setText(QStringLiteral("2"));
            byId<QPushButton>(wizard, 0x3024)->click();
            byId<QPushButton>(wizard, 0x3024)->click();
            onNextModal([&, wizard](QWidget* sheet) {
                ++seen;
                faults << waitCentred(sheet, wizard, "option sheet");
                byId<QRadioButton>(sheet, 3204)->click();
                byId<QLineEdit>(sheet, 1030)->setText(QStringLiteral("PC"));
                byId<QLineEdit>(sheet, 1031)->setText(QStringLiteral("1x"));
                onNextModal([&, sheet](QWidget* box) {
                    ++seen;
                    faults << waitCentred(box, sheet, "range start message");
                    static_cast<QDialog*>(box)->accept();
                    onNextModal([](QWidget* again) { byId<QPushButton>(again, 2)->click(); });
                });
                byId<QPushButton>(sheet, 1)->click();
            });
            byId<QPushButton>(wizard, 1092)->click();
            faults << (QTest::qWaitFor([wizard] { return wizard->isActiveWindow(); }, kSettle)
                           ? QString()
                           : QStringLiteral("the wizard is not active after its option sheet"));
            byId<QPushButton>(wizard, 2)->click();
        });
        CSetWizPSheet wizard(fresh, m_lock, consolePrompt(), frame());
        wizard.exec();
        QVERIFY2(wizardPlaced.isEmpty(), qPrintable(wizardPlaced));
        QCOMPARE(seen, 3);
        faults.removeAll(QString());
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
    }

    void statusDialogOpensOverTheMainWindow() {
        test::DialogFactory make;
        const auto status = make.currentStatus(frame());
        QVERIFY(status);
        QString placed = QStringLiteral("not shown");
        onNextModal([&placed, this](QWidget* d) {
            placed = waitCentred(d, frame(), "status dialog");
            static_cast<QDialog*>(d)->reject();
        });
        status->show();
        QVERIFY2(placed.isEmpty(), qPrintable(placed));
    }

    void helpWindowOpensOnScreen() {
        // As from the main window's Help menu: the tests before may have left
        // the focus on a numbered control of another window, whose own help
        // the help call would show instead.
        QVERIFY(activate(frame()));
        if (QWidget* focused = QApplication::focusWidget())
            focused->clearFocus();
        frame()->routeCommand(res::ID_HELP_FINDER);
        auto& backend = static_cast<HelpWindowBackend&>(m_app->help()->backend());
        QWidget* help = backend.window();
        QVERIFY(help);
        QTRY_VERIFY_WITH_TIMEOUT(help->isVisible() && onScreen(help), kSettle);
        help->close();
    }
};

QTEST_MAIN(PlacementTests)
#include "tst_Placement.moc"

// The new-set wizard.
#include "GuiTestUtil.h"
#include "SetSheetFixtures.h"

#include "app/MessageBoxPrompt.h"
#include "model/Set.h"
#include "setsheet/SetPropSheet.h"
#include "setsheet/SetWizard.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

#include <cctype>

using namespace obrix;
using obrix::test::byId;
using obrix::test::onNextModal;

namespace {

// The tests find the wizard's buttons by these ids, not by their text. kCancel also closes the
// sheets that the option buttons open.
constexpr int kBack = 0x3023;
constexpr int kNext = 0x3024;
constexpr int kFinish = 0x3025;
constexpr int kCancel = 2;

// The wizard has to be the active window, not just visible, because Qt gives the keyboard focus to
// a widget only there. The test of the image path moves the focus to make the page react.
void showActive(QWidget& w) {
    w.show();
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowActive(&w));
}

QPushButton* button(QWidget* sheet, int id) { return byId<QPushButton>(sheet, id); }

} // namespace

// Each test has its own CSet and drives a real wizard by clicking its buttons. It then checks both
// sides: what the widgets show and what has reached the set.
class SetWizardTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // QtTest runs init before and cleanup after each test function, so a scripted answer or a
    // recorded text does not carry over into the next one.
    void init() { MessageBoxPrompt::beginScript(); }
    void cleanup() { MessageBoxPrompt::endScript(); }

    void numberOutOfRangeKeepsTheFirstStep() {
        CSet set;
        std::recursive_mutex lock;
        // The wizard writes into the set while it runs, so set and lock are declared first and
        // thus outlive it.
        CSetWizPSheet wizard(set, lock, consolePrompt());
        showActive(wizard);
        QCOMPARE(wizard.size(), QSize(475, 414));
        QVERIFY(wizard.windowFlags() & Qt::FramelessWindowHint);
        auto* count = byId<QLineEdit>(&wizard, 1054);
        QCOMPARE(count->text(), QStringLiteral("10"));
        QVERIFY(!button(&wizard, kBack)->isEnabled());
        QVERIFY(!button(&wizard, kFinish)->isVisible());
        // The two values lie on either side of the accepted range: 0 is just below 1, and 40000 is
        // above 32767.
        for (const char* bad : {"0", "40000"}) {
            // Without this the second pass would find two recorded messages and the comparison
            // with a single one would fail.
            MessageBoxPrompt::clearShown();
            count->setText(QString::fromLatin1(bad));
            button(&wizard, kNext)->click();
            QCOMPARE(wizard.currentStep(), 0);
            QCOMPARE(MessageBoxPrompt::shownTexts(),
                     std::vector<std::string>{"Please enter an integer between 1 and 32767."});
        }
        count->setText(QStringLiteral("3"));
        // A name of blanks only is stored as an empty name and does not hold up Next, unlike a bad
        // count.
        byId<QLineEdit>(&wizard, 1053)->setText(QStringLiteral("   "));
        button(&wizard, kNext)->click();
        QCOMPARE(wizard.currentStep(), 1);
        // Next has moved the page's fields into the set by now; the count is not held back until
        // Finish.
        QCOMPARE(set.nNewComputers, 3);
        QCOMPARE(set.szName.view(), "");
        QVERIFY(button(&wizard, kBack)->isEnabled());
        button(&wizard, kBack)->click();
        QCOMPARE(wizard.currentStep(), 0);
    }

    // Takes the file field through four states in one wizard: an image, the same image in
    // capitals, nothing, and a file that is no image. Each state starts from what the one before
    // left, so their order matters.
    void imagePathKeepsOrReplansThePartitions() {
        test::TempDir dir;
        const std::string image = test::writeSmallImage(dir, "lab.img");
        CSet set;
        std::recursive_mutex lock;
        CSetWizPSheet wizard(set, lock, consolePrompt());
        showActive(wizard);
        button(&wizard, kNext)->click();
        auto* page = wizard.step(1);
        auto* file = byId<QLineEdit>(page, 1076);
        auto* resize = byId<QPushButton>(page, 1109);
        QVERIFY(!resize->isEnabled());

        file->setText(QString::fromStdString(image));
        // setText does not move the focus, so the page's handler for leaving the field is called
        // directly. It reads the image and fills the details checked below.
        static_cast<CSetWizPPBaseImage*>(page)->fileLeft();
        QVERIFY(resize->isEnabled());
        QCOMPARE(byId<QPlainTextEdit>(page, 1018)->toPlainText(), QStringLiteral("Lab image"));
        QCOMPARE(byId<QLabel>(page, 1017)->text(), QStringLiteral("703 MB"));
        QCOMPARE(byId<QLabel>(page, 1016)->text(), QStringLiteral("Wed Jan 07 14:03:09 1998"));
        QCOMPARE(set.imgBase.lstPartitions.size(), 2u);
        // A mark in the plan. If the next step built the partitions anew from the image, this 5
        // would not be expected to survive.
        set.imgBase.lstPartitions[0].nPercent = 5;

        // The same file in other letter case keeps the settings made.
        std::string upper = image;
        // The cast to unsigned char comes first because std::toupper is undefined for negative
        // values, which a plain char can hold. The folder names are changed along with the file
        // name.
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        file->setText(QString::fromStdString(upper));
        // The field must hold the focus before it can lose it; setting it here and moving it on
        // the next line takes the route of a user who tabs away.
        file->setFocus();
        byId<QPushButton>(page, 1128)->setFocus(); // the edit loses the focus
        QCOMPARE(set.imgBase.lstPartitions[0].nPercent, 5);

        // Emptying the field clears the details.
        file->setFocus();
        file->clear();
        resize->setFocus();
        byId<QPushButton>(page, 1128)->setFocus();
        QVERIFY(!resize->isEnabled());
        QCOMPARE(byId<QLabel>(page, 1017)->text(), QString());
        // The partitions in the set go as well, not just the labels, so no plan stays behind for
        // an image that is no longer chosen.
        QVERIFY(set.imgBase.lstPartitions.empty());

        // A file that is no image: no details, yet Next works.
        dir.write("notes.txt", "no image");
        // The two blanks at the end are there to be trimmed: the path expected in the set below
        // has none.
        file->setText(QString::fromStdString((dir / "notes.txt").string()) + QStringLiteral("  "));
        static_cast<CSetWizPPBaseImage*>(page)->fileLeft();
        QVERIFY(!resize->isEnabled());
        button(&wizard, kNext)->click();
        QCOMPARE(wizard.currentStep(), 2);
        QCOMPARE(set.imgBase.szPath.str(), (dir / "notes.txt").string());
        // Step 2 is the last one, so Finish takes the place of Next.
        QVERIFY(button(&wizard, kFinish)->isVisible());
        QVERIFY(!button(&wizard, kNext)->isVisible());
    }

    void optionButtonsLightUpOnlyAfterOk() {
        CSet set;
        std::recursive_mutex lock;
        CSetWizPSheet wizard(set, lock, consolePrompt());
        showActive(wizard);
        // Both steps let Next through with nothing typed: the count starts at 10, and an image
        // path is not required.
        button(&wizard, kNext)->click();
        button(&wizard, kNext)->click();
        auto* options = static_cast<CSetWizPPMainOptions*>(wizard.step(2));
        auto* names = static_cast<CWizBitmapButton*>(byId<QPushButton>(options, 1092));
        auto* tcp = static_cast<CWizBitmapButton*>(byId<QPushButton>(options, 1094));
        // Taken before a sheet has been opened, as the reference for the unlit look. QImage
        // compares by pixels, so the later checks see a real change of the picture.
        const QImage dark = names->picture().toImage();

        // The handler has to be set before the click, since the click opens a modal sheet and
        // returns only when that is closed.
        onNextModal([](QWidget* sheet) {
            QCOMPARE(sheet->windowTitle(), QStringLiteral("Property Sheet"));
            byId<QPushButton>(sheet, kCancel)->click();
        });
        names->click();
        QVERIFY(!options->confirmed(0));
        QCOMPARE(names->picture().toImage(), dark);

        // Id 1 is the sheet's OK button. It confirms option 0 even with nothing changed, and
        // option 2 stays unconfirmed.
        onNextModal([](QWidget* sheet) { byId<QPushButton>(sheet, 1)->click(); });
        names->click();
        QVERIFY(options->confirmed(0));
        QVERIFY(names->picture().toImage() != dark);
        QVERIFY(!options->confirmed(2));

        onNextModal([](QWidget* sheet) {
            byId<QRadioButton>(sheet, 3204)->click();
            // Typed key by key, because QLineEdit emits textEdited for typing but not for setText.
            // The end of the range follows from the count of 10 with the first address included:
            // 10 + 10 - 1 = 19.
            QTest::keyClicks(byId<QLineEdit>(sheet, 1031), QStringLiteral("192.168.1.10"));
            QCOMPARE(byId<QLineEdit>(sheet, 1050)->text(), QStringLiteral("192.168.1.19"));
            byId<QPushButton>(sheet, 1)->click();
            // If OK did not close the sheet, Cancel does. The click that opened it can then
            // return, and the test goes on to its checks instead of hanging.
            if (sheet->isVisible())
                byId<QPushButton>(sheet, kCancel)->click();
        });
        tcp->click();
        QVERIFY(options->confirmed(2));
        QCOMPARE(set.fTcpIp, 2);
    }

    void finishAddsTheComputersNamedByTheRange() {
        CSet set;
        std::recursive_mutex lock;
        // The naming is set up beforehand, so the wizard can go straight to Finish without opening
        // an option sheet.
        set.fCompName = 2;
        set.szFixedText.assign("LAB");
        // The whole run happens inside this handler, because runNewSetWizard does not return
        // before the wizard is closed.
        onNextModal([](QWidget* wizard) {
            byId<QLineEdit>(wizard, 1053)->setText(QStringLiteral("  Lab set "));
            byId<QLineEdit>(wizard, 1054)->setText(QStringLiteral("25"));
            byId<QPushButton>(wizard, kNext)->click();
            byId<QPushButton>(wizard, kNext)->click();
            byId<QPushButton>(wizard, kFinish)->click();
        });
        QVERIFY(runNewSetWizard(nullptr, set, lock, consolePrompt()));
        QCOMPARE(set.szName.view(), "Lab set");
        QCOMPARE(set.lstComputers.size(), 25u);
        // Numbering starts at 1 and has no leading zeros, so 25 computers run from LAB1 at index 0
        // to LAB25 at index 24.
        QCOMPARE(set.lstComputers[0].szName.view(), "LAB1");
        QCOMPARE(set.lstComputers[24].szName.view(), "LAB25");
        QCOMPARE(set.bModified, 1u);

        // A fresh set, so that an empty computer list proves that Cancel added nothing.
        CSet cancelled;
        onNextModal([](QWidget* wizard) { byId<QPushButton>(wizard, kCancel)->click(); });
        QVERIFY(!runNewSetWizard(nullptr, cancelled, lock, consolePrompt()));
        QVERIFY(cancelled.lstComputers.empty());
    }
};

// Supplies main with a QApplication. The .moc file is included below because the Q_OBJECT class is
// defined in this source file and not in a header.
QTEST_MAIN(SetWizardTests)
#include "tst_SetWizard.moc"

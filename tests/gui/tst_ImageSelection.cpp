// The image selection dialog on image references made by the test.
#include "GuiTestUtil.h"

#include "app/MessageBoxPrompt.h"
#include "model/ImageRef.h"
#include "resources/ResourceIds.h"
#include "setsheet/ImageSelectionDlg.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

using namespace obrix;
using obrix::test::byId;

namespace {

// Turns plain literals into a QStringList that can be compared with texts read from the dialog.
QStringList names(std::initializer_list<const char*> texts) {
    QStringList out;
    for (const char* t : texts)
        out << QString::fromLatin1(t);
    return out;
}

// One partition of a test image, filled by position in the tests. makeRef narrows the numbers:
// `num` goes to 8 bits and the sizes to signed 16 bits, so a size above 32767 would not arrive as
// written.
struct Part {
    int num;
    bool resizable;
    int orig, min, max, newSize, percent;
    bool byPercent;
};

// Builds a reference with its partition list already filled, so the dialog has rows without a real
// image file. The drive sizes and the switches are the same for every reference made here; only
// the partitions vary.
CImageRef makeRef(std::initializer_list<Part> parts) {
    CImageRef ref("images/base.img");
    ref.nOrigDriveSize = 4500;
    ref.nMinDriveSize = 700;
    ref.szSwitches.assign("-x");
    for (const Part& p : parts) {
        auto e = std::make_unique<CPartitionEntry>();
        e->nPartNum = static_cast<std::uint8_t>(p.num);
        // Whether a partition can be resized also picks its system ID and type name, so the two
        // kinds differ in the list as well. The blank at the end of the name matters: "FAT16 "
        // followed by " (0x06)" gives the two blanks expected in the type column.
        e->bSystemID = p.resizable ? 0x06 : 0x07;
        e->szType.assign(p.resizable ? "FAT16 " : "NTFS  ");
        e->bResizeable = p.resizable;
        e->nOrigSize = static_cast<std::int16_t>(p.orig);
        e->nMinSize = static_cast<std::int16_t>(p.min);
        e->nMaxSize = static_cast<std::int16_t>(p.max);
        e->nNewSize = static_cast<std::int16_t>(p.newSize);
        e->nPercent = static_cast<std::uint16_t>(p.percent);
        e->bByPercent = p.byPercent;
        ref.lstPartitions.append(e);
    }
    return ref;
}

QTreeWidget* list(QWidget* d) { return byId<QTreeWidget>(d, res::IDC_IMGSEL_PARTITIONS); }
QLineEdit* edit(QWidget* d, int id) { return byId<QLineEdit>(d, id); }

// visualItemRect gives viewport coordinates, so the click has to go to the viewport and not to the
// tree itself. A real click is used so that leaving the old row runs the same checks as for a
// user.
void clickRow(QWidget* d, int row) {
    QTreeWidget* l = list(d);
    QTest::mouseClick(l->viewport(), Qt::LeftButton, {},
                      l->visualItemRect(l->topLevelItem(row)).center());
}

} // namespace

class TestImageSelection : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() {
        // Messages are recorded instead of shown. The list is emptied too, because the tests
        // compare it as a whole and a leftover from an earlier test would break them.
        MessageBoxPrompt::beginScript();
        MessageBoxPrompt::clearShown();
    }
    void cleanup() { MessageBoxPrompt::endScript(); }

    void showsTheImageAndItsPartitions() {
        // The first partition can be resized and the second cannot, so both states of the edit
        // fields are seen in one dialog.
        CImageRef ref = makeRef({{1, true, 1000, 100, 2048, 1000, 40, false},
                                 {2, false, 3000, 3000, 3000, 3000, 60, false}});
        CImageSelectionDlg d(ref, false, consolePrompt());
        d.show();
        QCOMPARE(d.windowTitle(), QStringLiteral("Image Selection Properties"));
        QCOMPARE(byId<QLabel>(&d, res::IDC_IMGSEL_FILENAME)->text(),
                 QStringLiteral("images/base.img"));
        // Sizes are in megabytes and divided by 1024 for display: 4500 / 1024 is 4.39, shown as
        // 4.4 GB. 700 stays in megabytes.
        QCOMPARE(byId<QLabel>(&d, res::IDC_IMGSEL_ORIG_DRIVE)->text(), QStringLiteral("4.4 GB"));
        QCOMPARE(byId<QLabel>(&d, res::IDC_IMGSEL_MIN_DRIVE)->text(), QStringLiteral("700 MB"));
        QTreeWidget* l = list(&d);
        QCOMPARE(l->headerItem()->text(3), QStringLiteral("New Size"));
        QCOMPARE(l->topLevelItem(0)->text(1), QStringLiteral("FAT16  (0x06)"));
        // The original size 1000 is shown as 1000 / 1024 = 0.98, rounded to 1.0 GB, while the new
        // size in the next column keeps the exact 1000 MB.
        QCOMPARE(l->topLevelItem(0)->text(2), QStringLiteral("1.0 GB"));
        QCOMPARE(l->topLevelItem(0)->text(3), QStringLiteral("1000 MB"));
        // The first row is shown, sized fixed.
        QVERIFY(byId<QRadioButton>(&d, res::IDC_IMGSEL_FIXED_RADIO)->isChecked());
        QCOMPARE(edit(&d, res::IDC_IMGSEL_FIXED_SIZE)->text(), QStringLiteral("1000"));
        QCOMPARE(edit(&d, res::IDC_IMGSEL_MIN)->text(), QStringLiteral("100"));
        QCOMPARE(edit(&d, res::IDC_IMGSEL_MAX)->text(), QStringLiteral("2048"));
        // Only the field that belongs to the chosen radio button can be edited; the percent field
        // is off although the partition has a percentage of 40.
        QVERIFY(edit(&d, res::IDC_IMGSEL_FIXED_SIZE)->isEnabled());
        QVERIFY(!edit(&d, res::IDC_IMGSEL_PERCENT)->isEnabled());
        QCOMPARE(edit(&d, res::IDC_IMGSEL_SWITCHES)->text(), QStringLiteral("-x"));

        // A partition that cannot be resized shows its sizes, nothing to edit.
        clickRow(&d, 1);
        QCOMPARE(edit(&d, res::IDC_IMGSEL_FIXED_SIZE)->text(), QStringLiteral("3000"));
        for (int id : {res::IDC_IMGSEL_FIXED_RADIO, res::IDC_IMGSEL_PERCENT_RADIO,
                       res::IDC_IMGSEL_FIXED_SIZE, res::IDC_IMGSEL_PERCENT,
                       res::IDC_IMGSEL_FIXED_SPIN, res::IDC_IMGSEL_PERCENT_SPIN})
            QVERIFY(!byId<QWidget>(&d, id)->isEnabled());
        // The switches belong to the image and not to a partition, so they stay editable whichever
        // row is current.
        QVERIFY(edit(&d, res::IDC_IMGSEL_SWITCHES)->isEnabled());
    }

    void radioButtonsSwitchTheEdits() {
        CImageRef ref = makeRef({{1, true, 1000, 100, 2048, 1000, 40, false}});
        CImageSelectionDlg d(ref, false, consolePrompt());
        d.show();
        QTest::mouseClick(byId<QRadioButton>(&d, res::IDC_IMGSEL_PERCENT_RADIO), Qt::LeftButton);
        // Mode 1 is sizing by percent, which the click on the percent button has just chosen.
        QCOMPARE(d.sizeMode(), 1);
        QVERIFY(!edit(&d, res::IDC_IMGSEL_FIXED_SIZE)->isEnabled());
        QVERIFY(edit(&d, res::IDC_IMGSEL_PERCENT)->isEnabled());
        edit(&d, res::IDC_IMGSEL_PERCENT)->setText(QStringLiteral("55"));
        edit(&d, res::IDC_IMGSEL_SWITCHES)->setText(QStringLiteral("-fast"));
        // OK is what carries the edits over into `ref`, so the reference is examined only after
        // this click.
        QTest::mouseClick(byId<QPushButton>(&d, res::IDOK), Qt::LeftButton);
        QCOMPARE(d.result(), int(QDialog::Accepted));
        const CPartitionEntry& e = ref.lstPartitions[0];
        QVERIFY(e.bByPercent);
        QCOMPARE(int(e.nPercent), 55);
        // The fixed size is kept when the partition changes to percent; 55 is stored beside it,
        // not in its place.
        QCOMPARE(int(e.nNewSize), 1000);
        QCOMPARE(ref.szSwitches.str(), std::string("-fast"));
    }

    void outOfRangeSizeKeepsTheRow() {
        // Both partitions have the same numbers, so after the click only the current row tells
        // which of them is shown.
        CImageRef ref = makeRef({{1, true, 1000, 100, 2048, 1000, 40, false},
                                 {2, true, 1000, 100, 2048, 1000, 40, false}});
        CImageSelectionDlg d(ref, false, consolePrompt());
        d.show();
        edit(&d, res::IDC_IMGSEL_FIXED_SIZE)->setText(QStringLiteral("5000"));
        // Leaving a row checks its value first. 5000 is above this partition's maximum of 2048, so
        // the message appears and the move is undone.
        clickRow(&d, 1);
        QCOMPARE(MessageBoxPrompt::shownTexts(),
                 std::vector<std::string>{
                     "Partition Size Out of Range\n\nPlease enter a value between 100 and 2048"});
        // Waits, because the selection may be put back only after the click has been handled. Once
        // it is back, the current item must agree with it.
        QTRY_VERIFY(list(&d)->topLevelItem(0)->isSelected());
        QCOMPARE(list(&d)->currentItem(), list(&d)->topLevelItem(0));
        QVERIFY(!list(&d)->topLevelItem(1)->isSelected());
        // The refused text stays in the field for the user to correct; it is not reset to the
        // stored 1000.
        QCOMPARE(edit(&d, res::IDC_IMGSEL_FIXED_SIZE)->text(), QStringLiteral("5000"));
        // A value in range moves on and is stored in the working copy only.
        edit(&d, res::IDC_IMGSEL_FIXED_SIZE)->setText(QStringLiteral("1500"));
        // 1500 lies between 100 and 2048, so this time the row changes and the list shows the new
        // size for the row that was left.
        clickRow(&d, 1);
        QCOMPARE(list(&d)->currentItem(), list(&d)->topLevelItem(1));
        QCOMPARE(list(&d)->topLevelItem(0)->text(3), QStringLiteral("1500 MB"));
        QCOMPARE(int(d.workingCopy().lstPartitions[0].nNewSize), 1500);
        QCOMPARE(int(ref.lstPartitions[0].nNewSize), 1000);
        // Not a number: the standard range message.
        MessageBoxPrompt::clearShown();
        // Row 1 is current now, so the text goes into the second partition's field. The limits in
        // the message are those of the field itself, 1 to 16384, and not the partition's 100 to
        // 2048.
        edit(&d, res::IDC_IMGSEL_FIXED_SIZE)->setText(QStringLiteral("abc"));
        d.accept();
        QCOMPARE(MessageBoxPrompt::shownTexts(),
                 std::vector<std::string>{"Please enter an integer between 1 and 16384."});
        // A QDialog starts with the result Rejected, so this shows that accept() stopped before it
        // closed the dialog.
        QCOMPARE(d.result(), int(QDialog::Rejected));
        d.reject();
        // Reject drops the working copy, including the 1500 that had already been stored there for
        // the first partition.
        QCOMPARE(int(ref.lstPartitions[0].nNewSize), 1000);
    }

    void percentTotalAbove100IsRefused() {
        // The three partitions sized by percent add up to 40 + 40 + 30 = 110, which is over the
        // limit. The fourth has a fixed size.
        CImageRef ref = makeRef({{1, true, 1000, 100, 2048, 1000, 40, true},
                                 {2, true, 1000, 100, 2048, 1000, 40, true},
                                 {3, true, 1000, 100, 2048, 1000, 30, true},
                                 {4, true, 1000, 100, 2048, 1000, 90, false}});
        CImageSelectionDlg d(ref, false, consolePrompt());
        d.show();
        d.accept();
        QCOMPARE(MessageBoxPrompt::shownTexts(),
                 std::vector<std::string>{
                     "Total percentage specified in all partitions cannot exceed 100"});
        // The dialog must still be open after the refusal, so that the user can change a value.
        // The result alone would not show that.
        QVERIFY(!d.isHidden());
        QCOMPARE(d.result(), int(QDialog::Rejected));
        // 0 may be typed although the spin goes down only to 1; the fixed
        // partition's 90 does not count.
        edit(&d, res::IDC_IMGSEL_PERCENT)->setText(QStringLiteral("0"));
        MessageBoxPrompt::clearShown();
        d.accept();
        QVERIFY(MessageBoxPrompt::shownTexts().empty());
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(int(ref.lstPartitions[0].nPercent), 0);
    }

    void percentSpinStaysWithinItsRange() {
        CImageRef ref = makeRef({{1, true, 1000, 100, 2048, 1000, 2, true}});
        CImageSelectionDlg d(ref, false, consolePrompt());
        d.show();
        // The search starts at the percent spin, so that the button found belongs to this spin and
        // not to the one for the fixed size.
        auto* down = byId<QWidget>(&d, res::IDC_IMGSEL_PERCENT_SPIN)->findChild<QToolButton*>(QStringLiteral("down"));
        QTest::mouseClick(down, Qt::LeftButton);
        // The value starts at 2: the first click brings it to 1, and this second one must leave it
        // there.
        QTest::mouseClick(down, Qt::LeftButton);
        QCOMPARE(edit(&d, res::IDC_IMGSEL_PERCENT)->text(), QStringLiteral("1"));
        // The arrow key in the edit field steps the value just as the spin's buttons do, here from
        // 1 back to 2.
        QTest::keyClick(edit(&d, res::IDC_IMGSEL_PERCENT), Qt::Key_Up);
        QCOMPARE(edit(&d, res::IDC_IMGSEL_PERCENT)->text(), QStringLiteral("2"));
    }

    void readOnlyEditsNothing() {
        // The partition could be resized, so whatever is disabled below is due to the read-only
        // flag. The switches are disabled as well, unlike for a partition that merely has a fixed
        // size.
        CImageRef ref = makeRef({{1, true, 1000, 100, 2048, 1000, 40, false}});
        CImageSelectionDlg d(ref, true, consolePrompt());
        d.show();
        for (int id : {res::IDC_IMGSEL_FIXED_RADIO, res::IDC_IMGSEL_PERCENT_RADIO,
                       res::IDC_IMGSEL_FIXED_SIZE, res::IDC_IMGSEL_PERCENT,
                       res::IDC_IMGSEL_SWITCHES})
            QVERIFY(!byId<QWidget>(&d, id)->isEnabled());
        d.accept();
        // A read-only dialog still closes with Accepted on OK, without a message.
        QCOMPARE(d.result(), int(QDialog::Accepted));
    }

    void tenPartitionsSortByText() {
        // No path and only the fields the rows need. The entries are appended in numeric order, 1
        // to 10, so the order found below comes from the list's sorting.
        CImageRef ref;
        for (int i = 1; i <= 10; ++i) {
            auto e = std::make_unique<CPartitionEntry>();
            e->nPartNum = static_cast<std::uint8_t>(i);
            e->nNewSize = 10;
            e->bByPercent = 0;
            ref.lstPartitions.append(e);
        }
        // The dialog is not shown here; the rows must be there once it has been constructed.
        CImageSelectionDlg d(ref, false, consolePrompt());
        QTreeWidget* l = list(&d);
        QStringList order;
        for (int i = 0; i < l->topLevelItemCount(); ++i)
            order << l->topLevelItem(i)->text(0);
        // Compared as text, "10" comes after "1" and before "2". This is the expected order, not
        // the numeric one.
        QCOMPARE(order, (names({"1", "10", "2", "3", "4", "5", "6", "7", "8", "9"})));
    }

    void imageThatCannotBeLoadedLeavesTheListEmpty() {
        // There is no such file and no partition was added by hand, so there is no current row.
        // The size fields are off, and accept() must cope with having no row to check or store.
        CImageRef ref("no/such/image.img");
        CImageSelectionDlg d(ref, false, consolePrompt());
        d.show();
        QCOMPARE(list(&d)->topLevelItemCount(), 0);
        QVERIFY(!byId<QWidget>(&d, res::IDC_IMGSEL_FIXED_RADIO)->isEnabled());
        d.accept();
        QVERIFY(MessageBoxPrompt::shownTexts().empty());
        QCOMPARE(d.result(), int(QDialog::Accepted));
    }

    void cancelLeavesTheReferenceAlone() {
        CImageRef ref = makeRef({{1, true, 1000, 100, 2048, 1000, 40, false}});
        CImageSelectionDlg d(ref, false, consolePrompt());
        d.show();
        // 1200 is within the partition's range, so OK would have stored it. That the reference
        // keeps 1000 is due to Cancel alone.
        edit(&d, res::IDC_IMGSEL_FIXED_SIZE)->setText(QStringLiteral("1200"));
        QTest::mouseClick(byId<QPushButton>(&d, res::IDCANCEL), Qt::LeftButton);
        QCOMPARE(d.result(), int(QDialog::Rejected));
        QCOMPARE(int(ref.lstPartitions[0].nNewSize), 1000);
    }
};

QTEST_MAIN(TestImageSelection)
#include "tst_ImageSelection.moc"

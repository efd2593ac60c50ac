// The set property sheet, its five pages and the DNS/WINS dialog.
#include "GuiTestUtil.h"
#include "SetSheetFixtures.h"

#include "app/MessageBoxPrompt.h"
#include "image/ImagePlanning.h"
#include "model/Address.h"
#include "model/Set.h"
#include "model/SetPageApply.h"
#include "model/SetPageRules.h"
#include "resources/Pictures.h"
#include "setsheet/SetPageBase.h"
#include "setsheet/SetPropSheet.h"

#include <map>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QtTest>

using namespace obrix;
using obrix::test::byId;
using obrix::test::onNextModal;

namespace {

// The same two ids find OK and Cancel in the sheet and in the dialog it opens, so a lookup has to
// start from the window that is meant.
constexpr int kOk = 1;
constexpr int kCancel = 2;

// Replaces the text by key events, so the edit emits textEdited as it does for a user; setText
// would emit only textChanged. Select all and Delete empty the field first, since keyClicks only
// inserts. The focus stays in this edit until a test moves it.
void type(QLineEdit* e, const QString& text) {
    e->setFocus();
    e->selectAll();
    QTest::keyClick(e, Qt::Key_Delete);
    QTest::keyClicks(e, text);
}

// Presses by call and not by mouse, so the keyboard focus stays where it was. A disabled button
// ignores click(), and then the checks after it fail.
void click(QAbstractButton* b) {
    b->click();
}

// Focus changes, and with them the file edit's refresh, need an active window.
void showActive(QWidget& w) {
    // The window has to be shown before it can be activated. QVERIFY returns from this helper
    // alone: after a failed wait the calling test is marked failed but still runs on.
    w.show();
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowActive(&w));
}

QString addr(const IpAddress& a) {
    return QString::fromStdString(FormatAddress(a));
}

} // namespace

// Each test builds its own set and lock, opens a sheet on them, works the controls by their
// numeric ids and then reads the set. The set and the lock are declared before the sheet so that
// they outlive it.
class SetPropSheetTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls init before and cleanup after each test function, even a failed one, so one
    // test's script does not stay open into the next.
    void init() { MessageBoxPrompt::beginScript(); }
    void cleanup() { MessageBoxPrompt::endScript(); }

    // In the default font every tab shows its whole title, without scroll
    // arrows, at the size the sheet opens with.
    void everyTabShowsInFull() {
        CSet set;
        std::recursive_mutex lock;
        CSetPropSheet sheet(set, lock);
        showActive(sheet);
        auto* tabs = sheet.findChild<QTabWidget*>();
        QVERIFY(tabs);
        QTabBar* bar = tabs->tabBar();
        QCOMPARE(bar->count(), 5);
        for (int i = 0; i < bar->count(); ++i) {
            const QRect r = bar->tabRect(i);
            QVERIFY2(bar->rect().contains(r), qPrintable(bar->tabText(i)));
            // tabRect is in the bar's coordinates, and the bar may itself reach past the tab
            // widget that clips it. The corner is therefore mapped to the widget and checked there
            // as well.
            QVERIFY2(tabs->rect().contains(bar->mapTo(tabs, r.bottomRight())),
                     qPrintable(bar->tabText(i)));
            // Strictly wider than the text, so the title also has some room around it.
            QVERIFY(r.width() > bar->fontMetrics().horizontalAdvance(bar->tabText(i)));
        }
        // QTabBar keeps its two scroll buttons as children even when they are not needed, so the
        // test looks at their visibility and not at whether they exist.
        for (QWidget* arrow : bar->findChildren<QToolButton*>())
            QVERIFY(!arrow->isVisible());
    }

    // Each page shows its own background picture behind its controls.
    void everyPageHasItsBackgroundPicture() {
        CSet set;
        std::recursive_mutex lock;
        CSetPropSheet sheet(set, lock);
        showActive(sheet);
        // Maps a page's template id to its picture id. Lookup goes by template, so the order of
        // the pages does not matter here, and at() throws for a template that is not listed.
        const std::map<int, int> pictures{
            {109, 169}, {110, 163}, {107, 164}, {108, 165}, {111, 168}};
        QSet<QByteArray> seen;
        for (int i = 0; i < sheet.pageCount(); ++i) {
            // The page must be the active one: the children of a hidden page are not visible, and
            // the overlap check below would then pass without testing anything.
            sheet.setActivePage(i);
            CSetPropPage* page = sheet.page(i);
            QCOMPARE(page->pictureId(), pictures.at(page->templateId()));
            const QImage shot = page->grab().toImage();
            QCOMPARE(QColor(shot.pixel(shot.width() / 2, 1)), QColor(128, 64, 32));
            // The emblem where no control covers it.
            const QRect box = page->emblemBox();
            // An empty box would intersect no control, so its width is checked before the overlap
            // loop.
            QVERIFY2(box.width() >= 40, qPrintable(page->title()));
            // No control's field or text lies under it.
            for (QWidget* child : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                // A label, radio button or check box can be laid out wider than its text. Its
                // width is cut to the size hint, keeping the left edge, so that only the part with
                // text counts; other controls count with their whole geometry.
                QRect used = child->geometry();
                if (qobject_cast<QLabel*>(child) || qobject_cast<QRadioButton*>(child) ||
                    qobject_cast<QCheckBox*>(child))
                    used.setWidth(std::min(used.width(), child->sizeHint().width()));
                QVERIFY2(!child->isVisible() || !used.intersects(box),
                         qPrintable(page->title() + QStringLiteral(": ") + child->objectName()));
            }
            // The conversion gives plain opaque pixels for qGray. More than 50 pixels darker than
            // grey 200 prove that something is drawn in the box; a plain white corner would count
            // 0.
            const QImage corner = shot.copy(box).convertToFormat(QImage::Format_RGB32);
            int marked = 0;
            for (int y = 0; y < corner.height(); ++y)
                for (int x = 0; x < corner.width(); ++x)
                    if (qGray(corner.pixel(x, y)) < 200)
                        ++marked;
            QVERIFY2(marked > 50, qPrintable(page->title()));
            // Rendered at one fixed size for each page, so two entries differ by content and not
            // by scale. The QByteArray copies the pixels, as the image is gone after this pass.
            // Equal pictures would collapse into one entry and leave fewer than 5.
            const QImage picture = res::pagePicture(page->pictureId(), QSize(200, 200)).toImage();
            seen.insert(QByteArray(reinterpret_cast<const char*>(picture.constBits()),
                                   picture.sizeInBytes()));
        }
        QCOMPARE(seen.size(), 5);
        // An id that belongs to none of the five pages gives a null pixmap, not some substitute
        // picture.
        QVERIFY(res::pagePicture(170, QSize(100, 100)).isNull());
    }

    // Only the first page is active before OK. The naming fields get values other than the
    // defaults, so that a write from a page that was never opened would show.
    void okWithoutVisitingOtherPagesWritesOnlyTheGeneralPage() {
        CSet set;
        set.szName.assign("Lab");
        set.fCompName = 2;
        set.szFixedText.assign("PC");
        set.ipFrom = *ParseAddress("10.0.0.1");
        // Kept for comparison: generating a next name would give compNext another uid.
        const Uid nextUid = set.compNext.uid;
        std::recursive_mutex lock;
        CSetPropSheet sheet(set, lock);
        showActive(sheet);
        QCOMPARE(sheet.windowTitle(), QStringLiteral("Property Sheet"));
        QCOMPARE(sheet.pageCount(), 5);
        auto* name = byId<QLineEdit>(&sheet, 1053);
        QCOMPARE(name->text(), QStringLiteral("Lab"));
        // Filling the fields on opening must not count as a change; the first typed edit is what
        // enables Apply.
        QVERIFY(!sheet.applyButton()->isEnabled());
        type(name, QStringLiteral("Lab 2"));
        QVERIFY(sheet.applyButton()->isEnabled());
        click(byId<QPushButton>(&sheet, kOk));
        QCOMPARE(sheet.result(), int(QDialog::Accepted));
        QCOMPARE(set.szName.view(), "Lab 2");
        QCOMPARE(set.bModified, 1u);
        QCOMPARE(set.fCompName, 2);
        QCOMPARE(set.szFixedText.view(), "PC");
        QVERIFY2(set.compNext.uid == nextUid, "the name page never ran GenerateNextName");
        QVERIFY(MessageBoxPrompt::shown().empty());
    }

    void textsAreOneBytePerCharacter() {
        CSet set;
        set.szName.assign("Caf\xe9");
        std::recursive_mutex lock;
        CSetPropSheet sheet(set, lock);
        showActive(sheet);
        auto* name = byId<QLineEdit>(&sheet, 1053);
        QCOMPARE(name->text(), QString::fromUtf8("Caf\u00e9"));
        name->selectAll();
        name->insert(QString::fromUtf8("Caf\u00e9 \u00c9t\u00e9")); // as typed: emits textEdited
        click(byId<QPushButton>(&sheet, kOk));
        // Eight characters must come back as eight bytes. Stored as UTF-8 the three accented
        // letters would take two bytes each, eleven in all.
        QCOMPARE(set.szName.view(), std::string_view("Caf\xe9 \xc9t\xe9"));
    }

    void namePreviewAndApply() {
        CSet set;
        std::recursive_mutex lock;
        {
            CSetPropSheet sheet(set, lock);
            showActive(sheet);
            sheet.setActivePage(1);
            QWidget* page = sheet.page(1);
            auto* result = byId<QLabel>(page, 1033);
            auto* fixed = byId<QLineEdit>(page, 1030);
            QVERIFY2(!fixed->isEnabled(), "automatic names by default");
            click(byId<QRadioButton>(page, 3204));
            QVERIFY(fixed->isEnabled());
            QCOMPARE(result->text(), QStringLiteral("COMPUTER1..."));
            // A range start is either digits or letters. "1a" mixes them, so the preview shows the
            // syntax error at once, and OK below leaves the sheet open with the focus in this
            // field.
            type(byId<QLineEdit>(page, 1031), QStringLiteral("1a"));
            QCOMPARE(result->text(), QString::fromLatin1(pagerules::kPreviewSyntaxError.data()));
            click(byId<QPushButton>(&sheet, kOk));
            QVERIFY2(sheet.isVisible(), "a mixed range start is refused");
            QCOMPARE(QApplication::focusWidget(), byId<QLineEdit>(page, 1031));
            // Letters count from zero: "c" is stored as nRangeStart 2 with bNumericRange 0, and
            // the next name becomes COMPUTER followed by C.
            type(byId<QLineEdit>(page, 1031), QStringLiteral("c"));
            // The two member-of edits exclude each other: this choice enables 1134 and disables
            // 1133.
            click(byId<QRadioButton>(page, 1132));
            QVERIFY(byId<QLineEdit>(page, 1134)->isEnabled());
            QVERIFY(!byId<QLineEdit>(page, 1133)->isEnabled());
            type(byId<QLineEdit>(page, 1134), QStringLiteral("CORP"));
            click(byId<QCheckBox>(page, 1090));
            click(byId<QPushButton>(&sheet, kOk));
            QVERIFY(!sheet.isVisible());
        }
        // Two controls share this field. The 2 is the naming choice, the same value the fresh set
        // below starts with, and the added 0x10 comes from check box 1090.
        QCOMPARE(set.fCompName, 0x12);
        QCOMPARE(set.nRangeStart, 2u);
        QCOMPARE(set.bNumericRange, 0u);
        QCOMPARE(set.nMemberOf, 1);
        QCOMPARE(set.szMemberOf.view(), "CORP");
        QCOMPARE(set.compNext.szName.view(), "COMPUTERC");

        // The wizard's one-page sheet shows the last name too.
        CSet fresh;
        fresh.fCompName = 2;
        // Opened for one page, the sheet shows both ends of the range, while the five-page sheet
        // above stopped at "COMPUTER1...".
        CSetPropSheet single(fresh, lock, SetSheetPage::CompName);
        showActive(single);
        QCOMPARE(single.pageCount(), 1);
        QCOMPARE(byId<QLabel>(&single, 1033)->text(), QStringLiteral("COMPUTER1...COMPUTER10"));
    }

    void tcpIpRangeAndChecks() {
        CSet set;
        std::recursive_mutex lock;
        CSetPropSheet sheet(set, lock);
        showActive(sheet);
        sheet.setActivePage(2);
        QWidget* page = sheet.page(2);
        auto* from = byId<QLineEdit>(page, 1031);
        auto* to = byId<QLineEdit>(page, 1050);
        auto* netmask = byId<QLineEdit>(page, 1078);
        QVERIFY2(!from->isEnabled() && !netmask->isEnabled(), "DHCP by default");
        QVERIFY(byId<QPushButton>(page, 1060)->isEnabled());
        click(byId<QRadioButton>(page, 3204));
        QVERIFY(from->isEnabled() && netmask->isEnabled());

        // An empty From is refused with Specify range; an empty gateway is not.
        click(byId<QPushButton>(&sheet, kOk));
        QVERIFY(sheet.isVisible());
        // The whole list is compared, so a second message, such as one about the empty gateway,
        // would fail here too.
        QCOMPARE(MessageBoxPrompt::shownTexts(),
                 std::vector<std::string>{std::string(pagerules::kMsgOutOfRange)});
        QCOMPARE(QApplication::focusWidget(), from);

        type(from, QStringLiteral("10.0.0.250"));
        QCOMPARE(to->text(), QStringLiteral("10.0.1.5"));
        type(netmask, QStringLiteral("255.255.0.0"));
        // This choice turns off even the DNS/WINS button, which the opening DHCP choice left
        // enabled. The addresses typed so far must survive the way there and back, as the values
        // read after OK show.
        click(byId<QRadioButton>(page, 3200));
        QVERIFY(!netmask->isEnabled() && !byId<QPushButton>(page, 1060)->isEnabled());
        click(byId<QRadioButton>(page, 3204));
        click(byId<QPushButton>(&sheet, kOk));
        QVERIFY(!sheet.isVisible());
        QCOMPARE(set.fTcpIp, 2);
        QCOMPARE(addr(set.ipFrom), QStringLiteral("10.0.0.250"));
        QCOMPARE(addr(set.ipTo), QStringLiteral("10.0.1.5"));
        QCOMPARE(addr(set.ipNetmask), QStringLiteral("255.255.0.0"));
        QVERIFY(set.ipGateway.isZero());
        // The next computer gets the first address of the range.
        QCOMPARE(addr(set.compNext.netAddr), QStringLiteral("10.0.0.250"));
    }

    void netWareAndLicensingEnablingAndApply() {
        CSet set;
        set.szPrefTree.assign("CORP-TREE");
        set.bPrefTree = 1;
        set.fNwClient = 1;
        std::recursive_mutex lock;
        CSetPropSheet sheet(set, lock);
        showActive(sheet);
        sheet.setActivePage(3);
        QWidget* nw = sheet.page(3);
        // The stored bPrefTree of 1 selects the tree choice, which enables 1104 and 1105 and
        // leaves the server edit 1103 disabled.
        QVERIFY(byId<QRadioButton>(nw, 1211)->isChecked());
        QVERIFY(byId<QLineEdit>(nw, 1104)->isEnabled());
        QVERIFY(byId<QLineEdit>(nw, 1105)->isEnabled());
        QVERIFY(!byId<QLineEdit>(nw, 1103)->isEnabled());
        QVERIFY(!sheet.applyButton()->isEnabled());
        byId<QRadioButton>(nw, 1210)->click();
        QVERIFY(sheet.applyButton()->isEnabled());
        QVERIFY(byId<QLineEdit>(nw, 1103)->isEnabled());
        QVERIFY(!byId<QLineEdit>(nw, 1105)->isEnabled());
        // setText emits no textEdited, yet OK still has to store this value. It must also survive
        // the switch to 3200 and back, which disables the controls for a moment.
        byId<QLineEdit>(nw, 1103)->setText(QStringLiteral("FS1"));
        byId<QRadioButton>(nw, 3200)->click();
        QVERIFY(!byId<QRadioButton>(nw, 1210)->isEnabled());
        QVERIFY(!byId<QCheckBox>(nw, 1106)->isEnabled());
        byId<QRadioButton>(nw, 3204)->click();

        sheet.setActivePage(4);
        QWidget* lic = sheet.page(4);
        QVERIFY(!byId<QLineEdit>(lic, 1100)->isEnabled());
        byId<QRadioButton>(lic, 3204)->click();
        QVERIFY(byId<QLineEdit>(lic, 1100)->isEnabled());
        byId<QLineEdit>(lic, 1101)->setText(QStringLiteral("Zentavi Labs"));
        byId<QPushButton>(&sheet, kOk)->click();
        QVERIFY(!sheet.isVisible());
        QCOMPARE(set.fNwClient, 1);
        QCOMPARE(set.bPrefTree, 0u);
        QCOMPARE(set.szPrefServer.view(), "FS1");
        // The tree name stays in the set although the server is now preferred; only bPrefTree
        // tells which of the two applies.
        QCOMPARE(set.szPrefTree.view(), "CORP-TREE");
        QCOMPARE(set.fLicensing, 1);
        QCOMPARE(set.compNext.szCompany.view(), "Zentavi Labs");
    }

    void dnsWinsChangesStayWhenTheSheetIsCancelled() {
        CSet set;
        std::recursive_mutex lock;
        CSetPropSheet sheet(set, lock);
        showActive(sheet);
        sheet.setActivePage(2);
        bool refused = false;
        // The handler has to be in place before the click below, because that click does not
        // return until the modal dialog has closed.
        onNextModal([&](QWidget* dlg) {
            QCOMPARE(dlg->windowTitle(), QStringLiteral("TCP/IP Settings - DNS/WINS"));
            byId<QLineEdit>(dlg, 1125)->setText(QStringLiteral("10.1.1.255"));
            byId<QPushButton>(dlg, kOk)->click();
            QCOMPARE(MessageBoxPrompt::shownTexts(),
                     std::vector<std::string>{std::string(pagerules::kMsgOutOfRange)});
            // Set only once the handler has run this far, so the later check proves both that the
            // dialog opened and that the first OK left it open.
            refused = dlg->isVisible();
            byId<QLineEdit>(dlg, 1125)->setText(QStringLiteral("10.1.1.1"));
            byId<QLineEdit>(dlg, 1082)->setText(QStringLiteral("10.1.1.9"));
            byId<QPushButton>(dlg, kOk)->click();
        });
        click(byId<QPushButton>(&sheet, 1060));
        QVERIFY(refused);
        // A change accepted in the dialog counts as a change of the sheet, though no control on
        // the page was edited.
        QVERIFY(sheet.applyButton()->isEnabled());
        click(byId<QPushButton>(&sheet, kCancel));
        // OK in the dialog writes straight to the set, so the sheet's Cancel does not take the
        // addresses back. Edit 1125 fills the first DNS entry and 1082 the second WINS entry.
        QCOMPARE(addr(set.ipDns[0]), QStringLiteral("10.1.1.1"));
        QCOMPARE(addr(set.ipWins[1]), QStringLiteral("10.1.1.9"));
        QCOMPARE(set.fTcpIp, 1);
    }

    void imageChangeAndApplyQuestion() {
        test::TempDir dir;
        const std::string image = test::writeSmallImage(dir, "lab.img");
        CSet set;
        set.imgBase.szPath.assign(image);
        QVERIFY(LoadFromImage(set.imgBase, false));
        // A marker in the loaded plan: if opening the sheet read the image again and rebuilt the
        // partitions, the 7 would be lost.
        set.imgBase.lstPartitions[0].nPercent = 7;
        std::recursive_mutex lock;
        {
            CSetPropSheet sheet(set, lock);
            showActive(sheet);
            QCOMPARE(byId<QPlainTextEdit>(&sheet, 1018)->toPlainText(),
                     QStringLiteral("Lab image"));
            QCOMPARE(byId<QLabel>(&sheet, 1017)->text(), QStringLiteral("703 MB"));
            QVERIFY(byId<QPushButton>(&sheet, 1109)->isEnabled());
            QCOMPARE(set.imgBase.lstPartitions[0].nPercent, 7);

            // Another file that is no image: blank facts, no resize, and
            // the path and its emptied plan stay after Cancel.
            type(byId<QLineEdit>(&sheet, 1076), QStringLiteral("missing.img"));
            // Moving the focus away is what makes the file edit refresh the facts shown for the
            // new path.
            byId<QLineEdit>(&sheet, 1053)->setFocus();
            QCOMPARE(byId<QLabel>(&sheet, 1016)->text(), QStringLiteral(" "));
            QVERIFY(!byId<QPushButton>(&sheet, 1109)->isEnabled());

            // The answer must be set before the click, as the question is asked and answered
            // inside it.
            MessageBoxPrompt::setNextAnswer(Prompt::Answer::Yes);
            click(byId<QPushButton>(&sheet, kOk));
            QVERIFY2(sheet.isVisible(), "Yes goes back to check the image");
            QCOMPARE(MessageBoxPrompt::shownTexts(),
                     std::vector<std::string>{std::string(pageapply::kMsgImageNotValid)});
            click(byId<QPushButton>(&sheet, kCancel));
        }
        QCOMPARE(set.imgBase.szPath.view(), "missing.img");
        QVERIFY(set.imgBase.lstPartitions.empty());

        // The stored path still names no image, so a new sheet asks the same question on OK; this
        // time No lets it close.
        CSetPropSheet again(set, lock);
        showActive(again);
        MessageBoxPrompt::setNextAnswer(Prompt::Answer::No);
        click(byId<QPushButton>(&again, kOk));
        QVERIFY2(!again.isVisible(), "No accepts the image as it is");
    }

    void readOnlySheetDisablesInputsButLetsYouLook() {
        test::TempDir dir;
        CSet set;
        // A real image is needed here: without one the resize button 1109 is disabled in a
        // writable sheet too.
        set.imgBase.szPath.assign(test::writeSmallImage(dir, "lab.img"));
        // With a specified range the address edits would be enabled, so finding them disabled is
        // due to the read-only state.
        set.fTcpIp = 2;
        std::recursive_mutex lock;
        bool resizeOpened = false;
        setSheetServices().resizeImage = [&](QWidget*, CImageRef&, bool readOnly) {
            // Takes the flag's value, so it turns true only if the service was called and was told
            // that the sheet is read-only.
            resizeOpened = readOnly;
            return false;
        };
        CSetPropSheet sheet(set, lock);
        sheet.setReadOnly(true);
        showActive(sheet);
        for (int i = 0; i < sheet.pageCount(); ++i) {
            sheet.setActivePage(i);
            for (QWidget* w : sheet.page(i)->findChildren<QWidget*>()) {
                if (!qobject_cast<QLineEdit*>(w) && !qobject_cast<QAbstractButton*>(w))
                    continue;
                // Object names are the control ids as text. The DNS/WINS and resize buttons only
                // open something to look at; the comparison below demands that they are enabled
                // and that the other edits and buttons are not.
                const bool look = w->objectName() == QLatin1String("1060") ||
                                  w->objectName() == QLatin1String("1109");
                QVERIFY2(w->isEnabled() == look, qPrintable(w->objectName()));
            }
        }
        sheet.setActivePage(0);
        click(byId<QPushButton>(&sheet, 1109));
        QVERIFY(resizeOpened);
        // The service outlives this test, and the lambda refers to a local variable, so it is
        // removed again before the function ends.
        setSheetServices().resizeImage = nullptr;
        click(byId<QPushButton>(&sheet, kOk));
        QVERIFY(!sheet.isVisible());
    }

    void entryPointSetsTheTitle() {
        CSet set;
        std::recursive_mutex lock;
        QString title;
        onNextModal([&](QWidget* modal) {
            title = modal->windowTitle();
            byId<QPushButton>(modal, kCancel)->click();
        });
        // Runs modally and returns false after Cancel, so the handler above has to be registered
        // first.
        QVERIFY(!showSetProperties(nullptr, set, lock, false, QStringLiteral("Properties of Lab")));
        QCOMPARE(title, QStringLiteral("Properties of Lab"));
        QCOMPARE(set.bModified, 0u);
    }
};

// Qt Test runs the private slots in the order they are declared. The moc output is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(SetPropSheetTests)
#include "tst_SetPropSheet.moc"

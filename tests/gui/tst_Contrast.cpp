// Every main window and dialog under the desktop palette the run names
// (OBRIX_TEST_PALETTE=light or dark): the console colour only under a light
// one, and text that can be read on what it is drawn on, in the palettes and
// in the rendered pixels (WCAG contrast of 4.5:1 for body text).
#include "DialogFixtures.h"
#include "GuiTestUtil.h"

#include "app/ConsoleColours.h"
#include "app/ConsoleDocument.h"
#include "app/MainFrame.h"
#include "app/MessageBoxPrompt.h"
#include "base/SettingsStore.h"
#include "setsheet/SetPageBase.h"
#include "setsheet/SetPropSheet.h"
#include "views/ZQListView.h"

#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStyle>
#include <QtTest>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

using namespace obrix;
using obrix::test::byId;

namespace {

constexpr double kBodyText = 4.5;

// Undoes the sRGB gamma for one component in 0..1: a straight line near black, a power curve above
// it. A grey of 127 is 0.498 and comes out at about 0.212, so mid grey is far darker in linear
// light than its number suggests.
double channel(double c) {
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// The three weights add up to 1, so black gives 0 and white gives 1. Alpha plays no part: a
// translucent colour is measured as if it were opaque.
double luminance(const QColor& c) {
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// The lighter colour always goes on top, so the order of the arguments doesn't matter. The result
// runs from 1 for equal colours to 21 for white on black (1.05 / 0.05); the 0.05 also keeps the
// divisor above zero.
double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The light text of 230 stands at about 9.8:1 on the window grey of 53 and 12.6:1 on the field
// grey of 35, so this palette passes by itself and a fault in a dark run comes from what a widget
// makes of it. Active and Inactive get the same colours, so losing the focus changes nothing.
QPalette darkPalette() {
    QPalette p;
    const QColor window(53, 53, 53);
    const QColor base(35, 35, 35);
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Window, window);
        p.setColor(group, QPalette::WindowText, QColor(230, 230, 230));
        p.setColor(group, QPalette::Base, base);
        p.setColor(group, QPalette::AlternateBase, window);
        p.setColor(group, QPalette::Text, QColor(230, 230, 230));
        p.setColor(group, QPalette::Button, window);
        p.setColor(group, QPalette::ButtonText, QColor(230, 230, 230));
        p.setColor(group, QPalette::Highlight, QColor(38, 79, 120));
        p.setColor(group, QPalette::HighlightedText, Qt::white);
        p.setColor(group, QPalette::ToolTipBase, base);
        p.setColor(group, QPalette::ToolTipText, QColor(230, 230, 230));
        p.setColor(group, QPalette::PlaceholderText, QColor(150, 150, 150));
    }
    p.setColor(QPalette::Disabled, QPalette::Window, window);
    p.setColor(QPalette::Disabled, QPalette::Base, base);
    p.setColor(QPalette::Disabled, QPalette::Button, window);
    // Disabled text is dimmed on purpose: 127 on 53 is only about 3:1. It causes no fault because
    // the checks read the Active group alone.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, QColor(127, 127, 127));
    return p;
}

// Only the exact value "dark" selects the dark run; an unset variable or any other value means
// light.
bool darkRun() {
    return qgetenv("OBRIX_TEST_PALETTE") == "dark";
}

QString nameOf(const QWidget* w) {
    return QStringLiteral("%1 %2").arg(QString::fromLatin1(w->metaObject()->className()),
                                       w->objectName());
}

// The colour pairs a widget paints text with, read from its palette.
QStringList paletteFaults(const QWidget* w) {
    static const std::pair<QPalette::ColorRole, QPalette::ColorRole> pairs[] = {
        {QPalette::Window, QPalette::WindowText},
        {QPalette::Base, QPalette::Text},
        {QPalette::Button, QPalette::ButtonText},
    };
    // Runs parallel to the pairs above: names[i] labels pairs[i], and the loop is bounded by the
    // pairs, so a new pair needs its name here too.
    static const char* const names[] = {"window", "field", "button"};
    QStringList faults;
    const QPalette& p = w->palette();
    for (std::size_t i = 0; i < std::size(pairs); ++i) {
        const double c = contrast(p.color(QPalette::Active, pairs[i].first),
                                  p.color(QPalette::Active, pairs[i].second));
        // Strictly less than, so a pair at exactly 4.5:1 passes.
        if (c < kBodyText)
            faults << QStringLiteral("%1: %2 text at %3:1")
                          .arg(nameOf(w), QString::fromLatin1(names[i]))
                          .arg(c, 0, 'f', 2);
    }
    return faults;
}

// Compares the 8-bit red, green and blue only; rgb() leaves the alpha out.
bool isConsoleColour(const QColor& c) {
    return c.rgb() == ConsoleColours::colour().rgb();
}

// Everything `root` shows: palettes of every widget (and of the menus of a
// main window), the console colour only under a light desktop palette (the
// one in force now), and each
// label's text colour against the pixels rendered behind its text.
QStringList contrastFaults(QWidget* root) {
    QStringList faults;
    // findChildren() goes through all levels but leaves out the root itself, so the root is put in
    // first.
    QList<QWidget*> widgets{root};
    widgets += root->findChildren<QWidget*>();
    for (QWidget* w : widgets) {
        // Menus stay hidden until they are opened, so they are let through here; other hidden
        // widgets are skipped, and a caller has to bring a page to the front before checking it.
        const bool menu = qobject_cast<QMenu*>(w) || qobject_cast<QMenuBar*>(w);
        if (!menu && !w->isVisible())
            continue;
        faults += paletteFaults(w);
        if (!ConsoleColours::desktopIsLight()) {
            const QPalette& p = w->palette();
            for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button})
                if (isConsoleColour(p.color(QPalette::Active, role)))
                    faults << nameOf(w) + QStringLiteral(": the console colour on a dark desktop");
        }
    }
    // The grab is in device pixels while widget positions are in logical ones, hence the ratio. At
    // a ratio of 2, a label at (10, 20) is sampled at (22, 42).
    const QImage shot = root->grab().toImage();
    const qreal ratio = shot.devicePixelRatio();
    for (QLabel* label : root->findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text().isEmpty() || !label->pixmap().isNull())
            continue;
        // One pixel inside the label's corner, to read the background rather than a glyph or the
        // edge of a neighbour.
        const QPoint at = label->mapTo(root, QPoint(1, 1)) * ratio;
        // A label can lie outside the rendered area, where there is no pixel to read.
        if (!shot.rect().contains(at))
            continue;
        const QColor behind = shot.pixelColor(at);
        // The text side comes from the palette, not the image, because smoothed glyph edges blend
        // into the background. foregroundRole() follows a label that paints with a role other than
        // the usual one.
        const QColor text = label->palette().color(QPalette::Active, label->foregroundRole());
        const double c = contrast(behind, text);
        if (c < kBodyText)
            faults << QStringLiteral("%1 \"%2\": text on the rendered background at %3:1")
                          .arg(nameOf(label), label->text().left(20))
                          .arg(c, 0, 'f', 2);
    }
    // Widgets with the same class and object name give identical messages; one of each is enough.
    faults.removeDuplicates();
    return faults;
}

// Waits until the window is really active, so that it is rendered with the Active colours that the
// checks read.
void showActive(QWidget& w) {
    w.show();
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowActive(&w));
}

// The console's main window on settings in memory, with two aliases and
// no splash screen.
class ConsoleMainWindow {
public:
    ConsoleMainWindow() : frame(services()) {}
    // Created, at 800 x 600, shown and active.
    bool open() {
        if (!frame.create())
            return false;
        frame.resize(800, 600);
        frame.show();
        QApplication::setActiveWindow(&frame);
        return QTest::qWaitForWindowActive(&frame);
    }

private:
    // Hands out the addresses of the members below, so they have to outlive the frame. Being
    // declared before it, they are built first and destroyed after it.
    FrameServices services() {
        FrameServices s;
        s.settings = &m_settings;
        s.document = &m_document;
        s.prompt = &consolePrompt();
        s.aliases = &m_aliases;
        s.showSplash = false;
        return s;
    }
    MemorySettingsStore m_settings;
    ConsoleDocument m_document{m_settings, consolePrompt()};
    test::MemoryAliases m_aliases{{"Desk 1", "Desk 2"}};

public:
    CMainFrame frame; // last: made from the members above
};

} // namespace

// The tests share the application palette and m_colours, both set up in initTestCase(), so a test
// that changes the palette has to put it back.
class ContrastTests : public QObject {
    Q_OBJECT
    ConsoleColours m_colours;

    // A failing QVERIFY2 returns from this function only; the calling test goes on, so one run can
    // report faults in several windows or pages.
    void check(QWidget* root, const QString& where) {
        const QStringList faults = contrastFaults(root);
        QVERIFY2(faults.isEmpty(),
                 qPrintable(where + QStringLiteral(": ") + faults.join(QStringLiteral("; "))));
    }

private Q_SLOTS:
    void initTestCase() {
        // The desktop's palette, as the platform hands it over at start.
        QApplication::setPalette(darkRun() ? darkPalette()
                                           : QApplication::style()->standardPalette());
        // Later expectations are written in terms of darkRun(), so the console's own view of the
        // desktop has to agree with it first. A failure here stops the whole run before any test
        // starts.
        QCOMPARE(ConsoleColours::desktopIsLight(), !darkRun());
        ConsoleColours::applyDialogColours();
        m_colours.switchOn();
    }
    // Paired with cleanup(), which Qt Test also calls after a failed test, so a script never stays
    // open into the next one.
    void init() { MessageBoxPrompt::beginScript(); }
    void cleanup() { MessageBoxPrompt::endScript(); }

    void mainWindowAndItsMenus() {
        ConsoleMainWindow window;
        QVERIFY(window.open());
        CMainFrame& frame = window.frame;
        check(&frame, QStringLiteral("Main window"));
        QVERIFY(frame.aliasWindow());
        // The alias window is shown on its own because the checks pass over hidden widgets.
        showActive(*frame.aliasWindow());
        check(frame.aliasWindow(), QStringLiteral("Aliases"));
        // Under a light palette the console's menus are its own colour.
        QMenu* file = frame.menuBar()->actions().value(0)->menu();
        QVERIFY(file);
        // Tests both directions: the menu must have the console colour in a light run and must not
        // have it in a dark one.
        QCOMPARE(isConsoleColour(file->palette().color(QPalette::Active, QPalette::Window)),
                 !darkRun());
    }

    void dialogs() {
        test::DialogFactory make;
        // Holds builders, not dialogs, so each dialog is made only when its turn comes. They
        // capture the factory by reference, so it is declared first.
        const std::vector<std::pair<QString, std::function<std::unique_ptr<QDialog>()>>> all = {
            {QStringLiteral("About"), [&] { return make.about(); }},
            {QStringLiteral("Alias edit"), [&] { return make.aliasEdit(); }},
            {QStringLiteral("Password"), [&] { return make.password(); }},
            {QStringLiteral("Change Password"), [&] { return make.changePassword(); }},
            {QStringLiteral("Computer Properties"), [&] { return make.computerProperties(); }},
            {QStringLiteral("Execute Command"), [&] { return make.executeCommand(); }},
        };
        for (const auto& [name, build] : all) {
            // Destroyed at the end of its pass, before the next dialog is built and has to become
            // active.
            const std::unique_ptr<QDialog> d = build();
            QVERIFY2(d, qPrintable(name));
            showActive(*d);
            check(d.get(), name);
        }
    }

    void statusDialog() {
        test::DialogFactory make;
        const auto d = make.currentStatus();
        QVERIFY(d);
        showActive(*d);
        check(d.get(), QStringLiteral("Current Status"));
    }

    void setSheetsAndTheWizard() {
        test::DialogFactory make;
        {
            // Each block closes its dialog before the next one opens.
            const auto sheet = make.setSheet();
            showActive(*sheet);
            for (int i = 0; i < sheet->pageCount(); ++i) {
                // Only the page in front is visible, and hidden widgets are skipped, so each page
                // is activated before its check.
                sheet->setActivePage(i);
                check(sheet.get(), sheet->page(i)->title());
            }
        }
        {
            const auto d = make.dnsWins();
            showActive(*d);
            check(d.get(), QStringLiteral("DNS/WINS"));
        }
        {
            const auto d = make.imageSelection();
            showActive(*d);
            check(d.get(), QStringLiteral("Image Selection"));
        }
        const auto wizard = make.wizard();
        showActive(*wizard);
        check(wizard.get(), QStringLiteral("Wizard step 1"));
        // click() runs the connected slots before it returns, so the next step can be checked
        // straight away.
        byId<QPushButton>(wizard.get(), 0x3024)->click();
        check(wizard.get(), QStringLiteral("Wizard step 2"));
        byId<QPushButton>(wizard.get(), 0x3024)->click();
        check(wizard.get(), QStringLiteral("Wizard step 3"));
    }

    // The desktop switches its theme while the console runs (light to dark
    // in the light run, dark to light in the dark one) and back: the open
    // windows follow at once, with no restart.
    void windowsFollowALiveThemeChange() {
        ConsoleMainWindow window;
        QVERIFY(window.open());
        CMainFrame& frame = window.frame;
        test::SetWithImage s;
        // Built from the set and the frame, so it is declared after both and destroyed before
        // them.
        CSetPropSheet sheet(s.set, s.lock, SetSheetPage::All, &frame);
        showActive(sheet);
        QMenu* file = frame.menuBar()->actions().value(0)->menu();
        QVERIFY(file);

        // A copy, taken before the loop replaces the application palette.
        const QPalette start = QApplication::palette();
        const QPalette other = darkRun() ? QApplication::style()->standardPalette() : darkPalette();
        // Ends on the starting palette, which both tests the way back and leaves the application
        // as it was found.
        for (const QPalette* desktop : {&other, &start}) {
            QApplication::setPalette(*desktop);
            // In a light run `other` is the dark palette, so the passes expect false, then true; a
            // dark run expects true, then false.
            const bool light = desktop == &other ? darkRun() : !darkRun();
            QCOMPARE(ConsoleColours::desktopIsLight(), light);
            const QString when =
                light ? QStringLiteral(" (now light)") : QStringLiteral(" (now dark)");
            // There is no wait between setPalette() and the checks: the open windows must have
            // their new colours by the time that call returns.
            check(&frame, QStringLiteral("Main window") + when);
            check(&sheet, QStringLiteral("Set sheet") + when);
            // The console's own colours exactly where the palette is light.
            QCOMPARE(isConsoleColour(file->palette().color(QPalette::Active, QPalette::Window)),
                     light);
            QCOMPARE(isConsoleColour(sheet.palette().color(QPalette::Active, QPalette::Window)),
                     light);
            // The palette registered for the class, which dialogs opened later start from, so it
            // has to follow the theme as well as the open ones.
            QCOMPARE(isConsoleColour(QApplication::palette("QDialog").color(QPalette::Window)),
                     light);
            // Lists that derived colours of their own take the new palette's.
            QCOMPARE(frame.computerView()->palette().color(QPalette::Active, QPalette::Base),
                     desktop->color(QPalette::Active, QPalette::Base));
        }
    }
};

QTEST_MAIN(ContrastTests)
#include "tst_Contrast.moc"

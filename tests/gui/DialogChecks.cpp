/*
 * Walks the child widgets of a dialog and returns a list of text lines, one per fault, so that an
 * empty list means the check passed. The mnemonic and missing-help checks only read widget
 * properties. The F1 check moves the keyboard focus and needs a shown, active window, and the
 * disabled-look check renders widgets and compares their pixels. Controls are picked by object
 * name, which holds the resource number as decimal text.
 */
#include "DialogChecks.h"

#include "app/HelpSystem.h"
#include "resources/ResourceIds.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QImage>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTest>
#include <QWhatsThis>

#include <map>

namespace obrix::test {

namespace {

QString describe(const QWidget* w, const QString& text) {
    return QStringLiteral("%1 \"%2\" (%3)")
        .arg(QString::fromLatin1(w->metaObject()->className()), text, w->objectName());
}

// Names that are not wholly a number give -1, which lies below the help range, so numbered()
// rejects them.
int numberOf(const QWidget* w) {
    bool ok = false;
    const int id = w->objectName().toInt(&ok);
    return ok ? id : -1;
}

bool numbered(const QWidget* w) {
    const int id = numberOf(w);
    return id >= res::kFirstContextHelpId && id <= res::kLastContextHelpId;
}

// Qt's popup class has no public header, so it can only be recognised by its class name among the
// top-level widgets.
bool whatsThisShown() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && QByteArray(w->metaObject()->className()) == "QWhatsThat")
            return true;
    return false;
}

// A control that takes focus itself is returned as it is. Otherwise its first visible, enabled
// descendant that takes focus stands in for it, and null means that nothing in it can be focused.
QWidget* focusTarget(QWidget* w) {
    if (w->focusPolicy() != Qt::NoFocus)
        return w;
    for (QWidget* c : w->findChildren<QWidget*>())
        if (c->focusPolicy() != Qt::NoFocus && c->isVisible() && c->isEnabled())
            return c;
    return nullptr;
}

// The number of nearly black pixels: black text in the console colours.
int darkPixels(QWidget* w) {
    const QImage image = w->grab().toImage();
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 64)
                ++n;
    return n;
}

} // namespace

QStringList mnemonicClashes(QWidget* root) {
    // Keyed by the combined key code: "&Open" and "&Options" both give Alt+O and land in one
    // entry. The map's order keeps the output stable between runs.
    std::map<int, QStringList> byKey;
    auto add = [&](const QWidget* w, const QString& text) {
        const QKeySequence key = QKeySequence::mnemonic(text);
        if (!key.isEmpty())
            byKey[key[0].toCombined()] << describe(w, text);
    };
    for (QWidget* w : root->findChildren<QWidget*>()) {
        // Visibility is asked relative to root, so the check also works on a dialog that has not
        // been shown, yet skips hidden children and pages.
        if (!w->isVisibleTo(root))
            continue;
        if (auto* b = qobject_cast<QAbstractButton*>(w))
            add(b, b->text());
        else if (auto* l = qobject_cast<QLabel*>(w); l && l->buddy())
            add(l, l->text());
        else if (auto* g = qobject_cast<QGroupBox*>(w))
            add(g, g->title());
        else if (auto* t = qobject_cast<QTabBar*>(w))
            for (int i = 0; i < t->count(); ++i)
                add(t, t->tabText(i));
    }
    QStringList out;
    for (const auto& [key, who] : byKey)
        if (who.size() > 1)
            out << QKeySequence(key).toString() + QStringLiteral(": ") +
                       who.join(QStringLiteral(", "));
    return out;
}

QStringList controlsWithoutHelp(QWidget* root) {
    QStringList out;
    // Hidden and disabled controls count too. Text of nothing but spaces is treated as missing.
    for (QWidget* w : root->findChildren<QWidget*>())
        if (numbered(w) && w->whatsThis().trimmed().isEmpty())
            out << describe(w, QString());
    return out;
}

QStringList controlsWhoseHelpDoesNotShow(QWidget* root, HelpRouter& router,
                                         HelpWindowBackend& backend) {
    QStringList out;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (!numbered(w) || !w->isVisible() || !w->isEnabled())
            continue;
        QWidget* target = focusTarget(w);
        // A control with no focusable part cannot be asked for help by key, so it is skipped and
        // not reported.
        if (!target)
            continue;
        target->setFocus(Qt::OtherFocusReason);
        // Focus may arrive only after events are processed. Without this wait, F1 would ask for
        // the help of the control focused before.
        if (!QTest::qWaitFor([target] { return target->hasFocus(); }, 1000)) {
            out << describe(w, QStringLiteral("takes no focus"));
            continue;
        }
        QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
        const bool used = router.handleHelpKey(&f1);
        // Compared with the text of the numbered control, even when a part inside it holds the
        // focus. The popup is waited for only if the key was used and the text matches.
        if (!used || backend.lastControlHelp() != w->whatsThis() ||
            !QTest::qWaitFor(whatsThisShown, 1000))
            out << describe(w, backend.lastControlHelp());
        // Closed before the next round, or the popup still showing would make the next control
        // pass.
        QWhatsThis::hideText();
    }
    return out;
}

QStringList disabledLookFaults(QWidget* root, QStringList* compared) {
    QStringList out;
    auto check = [&](const char* kind, auto isKind) {
        QWidget* on = nullptr;
        QWidget* off = nullptr;
        for (QWidget* w : root->findChildren<QWidget*>()) {
            // Widgets under 8 pixels wide have no room for readable text, so their pixel counts
            // would say nothing.
            if (!isKind(w) || !w->isVisible() || w->width() < 8)
                continue;
            const auto* b = qobject_cast<QAbstractButton*>(w);
            const auto* l = qobject_cast<QLabel*>(w);
            const bool hasText =
                (b && !b->text().isEmpty()) || (l && !l->text().trimmed().isEmpty());
            if (!hasText)
                continue;
            // A reference to one of the two pointers, so the first fitting widget of each state is
            // kept and later ones are ignored.
            QWidget*& slot = w->isEnabled() ? on : off;
            if (!slot)
                slot = w;
        }
        // A kind missing one of the states is no fault. It is left out of `compared`, which lets
        // the caller tell skipped from passed.
        if (!on || !off)
            return;
        if (compared)
            *compared << QString::fromLatin1(kind);
        const QColor onColour = on->palette().color(QPalette::Active, on->foregroundRole());
        const QColor offColour = off->palette().color(QPalette::Disabled, off->foregroundRole());
        const int onDark = darkPixels(on);
        const int offDark = darkPixels(off);
        // The disabled text may keep at most a quarter of the dark pixels: with 40 enabled, 10
        // disabled pass and 11 fail. The palette colours must differ as well, since pixel counts
        // also depend on the length of the text.
        if (onColour == offColour || offDark * 4 > onDark)
            out << QStringLiteral("%1: enabled %2 (%3 dark pixels), disabled %4 (%5 dark pixels)")
                       .arg(QString::fromLatin1(kind), describe(on, onColour.name()))
                       .arg(onDark)
                       .arg(describe(off, offColour.name()))
                       .arg(offDark);
    };
    check("push button", [](QWidget* w) { return qobject_cast<QPushButton*>(w) != nullptr; });
    check("radio button", [](QWidget* w) { return qobject_cast<QRadioButton*>(w) != nullptr; });
    check("check box", [](QWidget* w) { return qobject_cast<QCheckBox*>(w) != nullptr; });
    check("label", [](QWidget* w) { return qobject_cast<QLabel*>(w) != nullptr; });
    return out;
}

} // namespace obrix::test

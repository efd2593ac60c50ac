#include "app/DialogPlacement.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QScreen>
#include <QTimer>
#include <QWidget>

namespace obrix {

namespace {

bool isModalDialog(const QWidget* w) {
    return w->isWindow() && qobject_cast<const QDialog*>(w) && w->isModal();
}

DialogPlacement* s_installed = nullptr;

} // namespace

DialogPlacement::DialogPlacement(QObject* parent) : QObject(parent) {
    s_installed = this;
    connect(qApp, &QApplication::focusChanged, this, &DialogPlacement::onFocusChanged);
}

DialogPlacement::~DialogPlacement() {
    if (s_installed == this)
        s_installed = nullptr;
}

QWidget* DialogPlacement::workControl() {
    if (!s_installed || !s_installed->m_workControl)
        return nullptr;
    QWidget* control = s_installed->m_workControl;
    return control->isVisible() ? control : nullptr;
}

QWidget* DialogPlacement::returningTo() {
    if (!s_installed || !s_installed->m_pending || !s_installed->m_pending->isVisible())
        return nullptr;
    return s_installed->m_pending;
}

void DialogPlacement::onFocusChanged(QWidget*, QWidget* now) {
    if (!now)
        return;
    if (m_pending) {
        if (now->window() == m_pending->window()) {
            m_pending = nullptr;
        } else if (!isModalDialog(now->window()) && m_pendingTries > 0) {
            // The window manager handed the activation to another of our
            // windows as the dialog went: the user's window asks again.
            --m_pendingTries;
            returnTo(m_pending);
            return;
        } else {
            m_pending = nullptr;
        }
    }
    m_workControl = now;
}

void DialogPlacement::returnTo(QWidget* control) {
    QWidget* window = control->window();
    if (!window->isVisible())
        return;
    // The focus first: the window's focus child is what its activation
    // gives the focus to.
    control->setFocus(Qt::ActiveWindowFocusReason);
    window->raise();
    window->activateWindow();
}

QWidget* DialogPlacement::ownerOf(const QWidget* dialog) {
    if (QWidget* parent = dialog->parentWidget())
        return parent->window();
    QWidget* active = QApplication::activeModalWidget();
    // Right after a dialog closed, the window it returns to, whichever the
    // window manager has made active meanwhile.
    if ((!active || active == dialog) && returningTo())
        active = returningTo()->window();
    if (!active || active == dialog)
        active = QApplication::activeWindow();
    return active == dialog ? nullptr : active;
}

void DialogPlacement::centreOn(QWidget* dialog, const QWidget* owner) {
    if (!owner || !owner->isVisible())
        return;
    const QRect ownerFrame = owner->frameGeometry();
    // The frame is not known before the first show; the window manager adds
    // about the same frame as the owner's.
    const QSize frameExtra =
        dialog->isVisible() ? dialog->frameGeometry().size() - dialog->size() : QSize(0, 0);
    const QSize outer = dialog->size() + frameExtra;
    QPoint topLeft = ownerFrame.center() - QPoint(outer.width() / 2, outer.height() / 2);
    const QScreen* screen = owner->screen();
    if (screen) {
        const QRect avail = screen->availableGeometry();
        topLeft.setX(std::clamp(topLeft.x(), avail.left(),
                                std::max(avail.left(), avail.right() + 1 - outer.width())));
        topLeft.setY(std::clamp(topLeft.y(), avail.top(),
                                std::max(avail.top(), avail.bottom() + 1 - outer.height())));
    }
    dialog->move(topLeft);
}

bool DialogPlacement::eventFilter(QObject* watched, QEvent* event) {
    if (!watched->isWidgetType())
        return false;
    auto* w = static_cast<QWidget*>(watched);
    switch (event->type()) {
    case QEvent::Show:
        if (isModalDialog(w) && !m_returnTo.count(w)) {
            QWidget* owner = ownerOf(w);
            QWidget* active = QApplication::activeWindow();
            // The control the user worked in (the one a dialog that has
            // just closed returns to); else the window.
            QWidget* control = returningTo() ? returningTo() : workControl();
            if (control && (control == w || w->isAncestorOf(control)))
                control = nullptr;
            m_returnTo[w] = control ? control : active && active != w ? active : owner;
            m_pending = nullptr;
            // Centred on its owner unless the dialog placed itself. A dialog
            // that sizes itself while it shows (a message box fits its text)
            // is centred again until the event loop runs.
            if (!w->testAttribute(Qt::WA_Moved)) {
                centreOn(w, owner);
                m_placing[w] = owner;
                QTimer::singleShot(0, this, [this, w] { m_placing.erase(w); });
            }
            connect(w, &QObject::destroyed, this, [this, w] {
                m_returnTo.erase(w);
                m_placing.erase(w);
            });
        }
        break;
    case QEvent::Resize: {
        auto it = m_placing.find(w);
        if (it != m_placing.end() && it->second)
            centreOn(w, it->second);
        break;
    }
    case QEvent::Hide: {
        auto it = m_returnTo.find(w);
        if (it == m_returnTo.end())
            break;
        QPointer<QWidget> back = it->second;
        m_returnTo.erase(it);
        if (!back || !back->isVisible() || QApplication::closingDown())
            break;
        // A dialog shown before the activation has come back returns here.
        m_workControl = back;
        m_pending = back;
        m_pendingTries = 2;
        returnTo(back);
        break;
    }
    default:
        break;
    }
    return false;
}

} // namespace obrix

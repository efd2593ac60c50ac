/*
 * Shows a picture that follows the cursor and finds the list view beneath it. The picture is a
 * parentless label that takes neither input nor focus; listViewOf climbs from a widget such as
 * widgetUnderCursor returns.
 */
#include "views/DragImage.h"

#include "views/ZVListView.h"

#include <QApplication>
#include <QLabel>

namespace obrix {

DragImage::DragImage(const QPixmap& picture, QPoint hotSpot)
    : m_picture(picture), m_hotSpot(hotSpot) {
    auto* label = new QLabel;
    label->setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint |
                          Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setAttribute(Qt::WA_ShowWithoutActivating);
    label->setPixmap(m_picture);
    label->resize(m_picture.size());
    m_window.reset(label);
}

DragImage::~DragImage() = default;

// With the cursor at (100, 80) and a hot spot of (10, 5), the window's corner goes to (90, 75).
void DragImage::moveTo(QPoint global) { m_window->move(global - m_hotSpot); }
void DragImage::show() { m_window->show(); }
void DragImage::hide() { m_window->hide(); }
bool DragImage::isShown() const { return m_window->isVisible(); }

QWidget* widgetUnderCursor(QPoint global) { return QApplication::widgetAt(global); }

CZVListView* listViewOf(QWidget* widget) {
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        if (auto* view = qobject_cast<CZVListView*>(w))
            return view;
        // Stopping at the window keeps a dialog from being matched to a view that is its parent.
        if (w->isWindow())
            break;
    }
    return nullptr;
}

} // namespace obrix

#pragma once

#include <QPixmap>
#include <QPoint>
#include <QWidget>

#include <memory>

namespace obrix {

class CZVListView;

// The picture that follows the cursor while rows or aliases are dragged:
// a frameless window of its own, with its hot spot under the cursor.
class DragImage {
public:
    DragImage(const QPixmap& picture, QPoint hotSpot);
    ~DragImage();
    DragImage(const DragImage&) = delete;
    DragImage& operator=(const DragImage&) = delete;

    void moveTo(QPoint global);
    void show();
    void hide();
    bool isShown() const;
    const QPixmap& picture() const { return m_picture; }

private:
    QPixmap m_picture;
    QPoint m_hotSpot;
    std::unique_ptr<QWidget> m_window;
};

// The top-level widget under a screen point, looked up past the drag image.
QWidget* widgetUnderCursor(QPoint global);
// The list view a widget belongs to (the view itself, its viewport or its
// header), or none.
CZVListView* listViewOf(QWidget* widget);

} // namespace obrix

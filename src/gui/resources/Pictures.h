#pragma once

#include <QIcon>
#include <QPixmap>
#include <QVector>

// The console's own pictures, drawn at run time.
namespace obrix::res {

// Indices into the list views' image list (bitmap 502, 19 pictures of 16 x 16).
enum ViewImage : int {
    IMG_SET_CLOSED = 0,
    IMG_SET_OPEN = 1,
    IMG_COMPUTER_WHITE = 2,
    IMG_COMPUTER_GREEN = 3,
    IMG_COMPUTER_CYAN = 4,
    IMG_COMPUTER_RED = 5,
    IMG_MASTER_WHITE = 6,
    IMG_MASTER_GREEN = 7,
    IMG_MASTER_CYAN = 8,
    IMG_MASTER_RED = 9,
    IMG_STACK_WHITE = 10,
    IMG_STACK_GREEN = 11,
    IMG_STACK_GREY = 12,
    IMG_STACK_CYAN = 13,
    IMG_STACK_RED = 14,
    IMG_FOLDER_CLOSED = 15,
    IMG_FOLDER_OPEN = 16,
    IMG_GLOBE = 17,
    IMG_SMALL_M = 18,
    kViewImageCount = 19,
};

// Toolbar 128 buttons, 16 x 15.
enum ToolbarImage : int {
    TB_OPEN,
    TB_SAVE,
    TB_SAVE_ALL,
    TB_NEW_SET,
    TB_NEW_COMPUTER,
};
QPixmap toolbarImage(int which);
// The same with a picture drawn at twice the size for a desktop at scale 2.
QIcon toolbarIcon(int which);

// All 19 pictures of bitmap 502, by index.
const QVector<QPixmap>& viewImages();
QPixmap viewImage(int index);
// The list views' icons: each picture also drawn at twice the size, so that
// a desktop at scale 2 shows it sharp.
const QVector<QIcon>& viewIcons();
// Bitmap 501: the 24 x 24 picture dragged when several rows move.
QPixmap multiDragImage();
// Bitmap 118: the splash picture.
QPixmap splashBitmap();
// The background pictures of the set property pages: 169 (General), 163
// (Computer Names), 164 (TCP/IP), 165 (NetWare Client) and 168 (Product
// Licensing), drawn to fill a page of `size`: `background` with a lighter
// band at the right, the wizard's brown banner line at the top and the
// page's emblem in `emblem` (the lower right corner when none is given;
// nothing when it is empty). A null pixmap for any other number.
QPixmap pagePicture(int bitmapId, const QSize& size,
                    const QColor& background = QColor(236, 215, 201),
                    const QRect& emblem = QRect(0, 0, -1, -2));
bool isPagePicture(int bitmapId);

// The program's icon and the password dialogs' icon 194.
QIcon programIcon();
QPixmap passwordIcon();

} // namespace obrix::res

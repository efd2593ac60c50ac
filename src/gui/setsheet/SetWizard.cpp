/*
 * Runs a three-step wizard that fills a new set and then adds its computers. The sheet shows one
 * page at a time: showStep displays a page and calls its onSetActive, and leaving it with Next or
 * Back calls takeData, which writes to the set or refuses. The third step opens single pages of
 * the property sheet, which write to the same set. runNewSetWizard holds the set's lock
 * throughout, and the pages lock it again on the same thread, so the mutex has to be recursive.
 */
#include "setsheet/SetWizard.h"

#include "resources/ControlHelp.h"
#include "resources/ResourceIds.h"

#include "app/ConsoleColours.h"
#include "resources/TextConversion.h"
#include "setsheet/SetPropSheet.h"

#include "base/Prompt.h"
#include "image/ContentType.h"
#include "image/ImagePlanning.h"
#include "model/Set.h"
#include "model/SetPageApply.h"

#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QRegularExpressionValidator>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace obrix {

namespace {

// Limit for the set name and the image path, counted in bytes of the converted text. The messages
// spell the number out and must change with it.
constexpr int kPathChars = 259;
// Upper limit for the spin button and for takeData. It fits the 16-bit count in the set, and the
// range message repeats it.
constexpr int kMaxComputers = 32767;
// Wizard button numbers of a property sheet.
constexpr int kIdBack = 0x3023;
constexpr int kIdNext = 0x3024;
constexpr int kIdFinish = 0x3025;

// The full-window background of a step: the console colour with a banner
// naming the step.
QPixmap stepPicture(const QString& step, const QString& title) {
    // The banner; below it the sheet's own background shows through.
    QPixmap pix(475, 414);
    // A new pixmap has undefined content, so it is cleared before the banner is drawn.
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    p.fillRect(QRect(0, 0, 475, 64), QColor(128, 64, 32));
    p.setPen(QColor(255, 234, 214));
    QFont f = p.font();
    f.setBold(true);
    f.setPointSize(16);
    p.setFont(f);
    p.drawText(QRect(16, 0, 140, 64), Qt::AlignVCenter | Qt::AlignLeft, step);
    f.setPointSize(12);
    p.setFont(f);
    p.drawText(QRect(150, 0, 310, 64), Qt::AlignVCenter | Qt::AlignLeft, title);
    return pix;
}

// A 46 x 31 option picture: its light dark green while the option is not
// set, bright green once it is.
QPixmap optionPicture(int kind, bool set) {
    // The picture is two pixels smaller each way than the 48 x 33 button, which leaves one pixel
    // of frame on every side.
    QPixmap pix(46, 31);
    pix.fill(QColor(255, 234, 214));
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::black);
    switch (kind) {
    case 0: // a monitor
        p.setBrush(QColor(200, 200, 220));
        p.drawRect(4, 4, 22, 16);
        p.drawRect(11, 22, 8, 4);
        break;
    case 1: // two computers
        p.setBrush(QColor(200, 200, 220));
        p.drawRect(2, 6, 12, 10);
        p.drawRect(18, 12, 12, 10);
        p.drawLine(14, 11, 18, 17);
        break;
    case 2: // a globe
        p.setBrush(QColor(120, 170, 230));
        p.drawEllipse(4, 4, 23, 23);
        p.drawLine(4, 15, 27, 15);
        p.drawEllipse(11, 4, 9, 23);
        break;
    default: // a key
        p.setBrush(QColor(220, 190, 60));
        p.drawEllipse(3, 9, 12, 12);
        p.drawRect(15, 13, 14, 4);
        p.drawRect(24, 17, 3, 4);
        break;
    }
    // The light starts at x 34. The symbols end at x 30 or before, so the two do not touch.
    p.setBrush(set ? QColor(0, 255, 0) : QColor(0, 90, 0));
    p.drawEllipse(34, 10, 9, 9);
    return pix;
}

} // namespace

// ---------------------------------------------------------------------------

void CWizBitmapButton::setPicture(const QPixmap& picture) {
    m_picture = picture;
    update();
}

// Paints the button from scratch: background, frame, picture and focus mark, in that order, since
// each covers part of the one before. A text or icon set on the button would not appear.
void CWizBitmapButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(255, 234, 214));
    QStyleOptionButton opt;
    opt.initFrom(this);
    opt.state |= isDown() ? QStyle::State_Sunken : QStyle::State_Raised;
    style()->drawPrimitive(QStyle::PE_PanelButtonCommand, &opt, &p, this);
    p.drawPixmap(1, 1, m_picture, 0, 0, width(), height());
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = rect().adjusted(2, 2, -2, -2);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &p, this);
    }
}

// ---------------------------------------------------------------------------

CSetWizPage::CSetWizPage(int templateId, const QString& caption, int bitmapId)
    : m_caption(caption) {
    // The object name is read back as a number by the sheet when it applies the control help, so
    // it must stay numeric.
    setObjectName(QString::number(templateId));
    // The page leaves its background unpainted so that the sheet's banner shows through.
    setAutoFillBackground(false);
    switch (bitmapId) {
    case 188:
        m_picture = stepPicture(tr("STEP 1"), tr("Define the Set"));
        break;
    case 187:
        m_picture = stepPicture(tr("STEP 2"), tr("Select the Image to Use"));
        break;
    // Any other number gives the picture of step 3; the options page passes 186.
    default:
        m_picture = stepPicture(tr("STEP 3"), tr("Specify Optional Settings"));
        break;
    }
}

// The set, the lock and the prompt are reached through m_sheet, which is set after construction.
// Page constructors therefore must not use these three accessors.
CSet& CSetWizPage::set() const {
    return m_sheet->set();
}
std::recursive_mutex& CSetWizPage::setLock() const {
    return m_sheet->lock();
}
Prompt& CSetWizPage::prompt() const {
    return m_sheet->prompt();
}

QLineEdit* CSetWizPage::edit(int id) {
    auto* e = new QLineEdit(this);
    e->setObjectName(QString::number(id));
    return e;
}

// ---------------------------------------------------------------------------

CSetWizPPGeneral::CSetWizPPGeneral()
    : CSetWizPage(103, tr("Obrix Set Configuration - Create a New Set"), 188) {
    auto* layout = new QGridLayout(this);
    auto* welcome = new QLabel(
        tr("Welcome to the Set Configuration Wizard.\n\nThis wizard walks you through creating "
           "a set of computers to clone later.  You can provide unique information for each "
           "computer that is updated by our Client Tavrel."),
        this);
    welcome->setObjectName(QStringLiteral("1024"));
    welcome->setWordWrap(true);
    welcome->setTextFormat(Qt::PlainText);
    m_name = edit(1053);
    m_count = edit(1054);
    m_count->setAlignment(Qt::AlignRight);
    // The validator keeps typing to digits but accepts an empty field and numbers of any length,
    // so takeData still checks the value.
    m_count->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_count));
    // The spin button beside the number.
    auto* spin = new QWidget(this);
    spin->setObjectName(QStringLiteral("1006"));
    auto* spinLayout = new QVBoxLayout(spin);
    spinLayout->setContentsMargins(0, 0, 0, 0);
    spinLayout->setSpacing(0);
    auto* up = new QToolButton(spin);
    up->setArrowType(Qt::UpArrow);
    up->setObjectName(QStringLiteral("up"));
    auto* down = new QToolButton(spin);
    down->setArrowType(Qt::DownArrow);
    down->setObjectName(QStringLiteral("down"));
    spinLayout->addWidget(up);
    spinLayout->addWidget(down);
    connect(up, &QToolButton::clicked, this, [this] { step(1); });
    connect(down, &QToolButton::clicked, this, [this] { step(-1); });

    auto* nameLabel = new QLabel(tr("N&ame:"), this);
    nameLabel->setBuddy(m_name);
    auto* countLabel = new QLabel(tr("Number of &Computers:"), this);
    countLabel->setBuddy(m_count);
    // The page starts at the top of the window, so the top margin of 84 clears the banner, which
    // is 64 pixels high.
    layout->setContentsMargins(24, 84, 24, 8);
    layout->addWidget(welcome, 0, 0, 1, 3);
    layout->addWidget(nameLabel, 1, 0);
    layout->addWidget(m_name, 1, 1, 1, 2);
    layout->addWidget(countLabel, 2, 0);
    layout->addWidget(m_count, 2, 1);
    layout->addWidget(spin, 2, 2);
    layout->setRowStretch(3, 1);
}

// Text that is no valid int, such as an empty field, counts as 1, so Up gives 2 and Down gives 1.
// The result is kept within 1 to 32767: Down from 1 stays at 1, and Down from 40000 gives 32767.
void CSetWizPPGeneral::step(int delta) {
    bool ok = false;
    int n = m_count->text().toInt(&ok);
    if (!ok)
        n = 1;
    m_count->setText(QString::number(std::clamp(n + delta, 1, kMaxComputers)));
}

void CSetWizPPGeneral::onSetActive() {
    // The fields are filled on the first visit only, so coming back from step 2 leaves the user's
    // text as it was.
    if (!m_filled) {
        m_filled = true;
        std::lock_guard<std::recursive_mutex> guard(setLock());
        m_count->setText(QString::number(set().nNewComputers));
        m_name->setText(fromRecordText(set().szName.view()));
    }
    m_count->update();
}

// Checks both fields before it writes either, so a refusal leaves the set as it was. On a refusal
// the field is focused and selected, ready to be typed over.
bool CSetWizPPGeneral::takeData() {
    const std::string name = toRecordText(m_name->text());
    // The length is checked before trimming, so spaces at the ends count here although they are
    // not stored.
    if (name.size() > static_cast<std::size_t>(kPathChars)) {
        prompt().message("Please enter no more than 259 characters.", Prompt::Icon::Exclamation);
        m_name->setFocus();
        m_name->selectAll();
        return false;
    }
    bool ok = false;
    const int n = m_count->text().toInt(&ok);
    if (!ok || n < 1 || n > kMaxComputers) {
        // An empty field, a number outside the range and text longer than five characters get the
        // range message: "0" and "70000" are both told about 1 to 32767. The other message is left
        // for short text that is not a number.
        prompt().message(ok || m_count->text().isEmpty() || m_count->text().size() > 5
                             ? "Please enter an integer between 1 and 32767."
                             : "Please enter an integer.",
                         Prompt::Icon::Exclamation);
        m_count->setFocus();
        m_count->selectAll();
        return false;
    }
    // Taken after the checks, so this function does not itself lock the set around a message box.
    std::lock_guard<std::recursive_mutex> guard(setLock());
    set().szName.assign(toRecordText(m_name->text().trimmed()));
    set().nNewComputers = static_cast<std::uint16_t>(n);
    return true;
}

// ---------------------------------------------------------------------------

CSetWizPPBaseImage::CSetWizPPBaseImage()
    : CSetWizPage(150, tr("Obrix Set Configuration - Select Image to Use"), 187) {
    auto* layout = new QGridLayout(this);
    m_file = edit(1076);
    m_browse = new QPushButton(this);
    m_browse->setObjectName(QStringLiteral("1128"));
    m_browse->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    m_browse->setToolTip(tr("Browse"));
    m_created = new QLabel(tr("<creation date>"), this);
    m_created->setObjectName(QStringLiteral("1016"));
    m_created->setTextFormat(Qt::PlainText);
    m_driveSize = new QLabel(tr("<drive size required>"), this);
    m_driveSize->setObjectName(QStringLiteral("1017"));
    m_driveSize->setTextFormat(Qt::PlainText);
    m_description = new QPlainTextEdit(this);
    m_description->setObjectName(QStringLiteral("1018"));
    m_description->setReadOnly(true);
    m_resize = new QPushButton(tr("&Resize Partitions..."), this);
    m_resize->setObjectName(QStringLiteral("1109"));

    auto* fileLabel = new QLabel(tr("&Filename:"), this);
    fileLabel->setBuddy(m_file);
    layout->setContentsMargins(24, 84, 24, 8);
    layout->addWidget(fileLabel, 0, 0);
    layout->addWidget(m_file, 0, 1);
    layout->addWidget(m_browse, 0, 2);
    layout->addWidget(new QLabel(tr("Created:"), this), 1, 0);
    layout->addWidget(m_created, 1, 1, 1, 2);
    layout->addWidget(new QLabel(tr("Min. Drive Size:"), this), 2, 0);
    layout->addWidget(m_driveSize, 2, 1, 1, 2);
    layout->addWidget(new QLabel(tr("Description:"), this), 3, 0, 1, 3);
    layout->addWidget(m_description, 4, 0, 1, 3);
    layout->addWidget(m_resize, 5, 0, 1, 3, Qt::AlignRight);

    // Removes the placeholder texts and disables Resize until an image has been read.
    clearDetails();
    // The filter lets the page notice when the file edit loses the focus.
    m_file->installEventFilter(this);
    connect(m_browse, &QPushButton::clicked, this, &CSetWizPPBaseImage::browse);
    connect(m_resize, &QPushButton::clicked, this, &CSetWizPPBaseImage::resize);
}

void CSetWizPPBaseImage::clearDetails() {
    m_created->clear();
    m_description->clear();
    m_driveSize->clear();
    m_resize->setEnabled(false);
}

void CSetWizPPBaseImage::onSetActive() {
    // Fills in the path once and does not read the image. The facts appear after the edit loses
    // the focus or a file is chosen.
    if (m_filled)
        return;
    m_filled = true;
    std::lock_guard<std::recursive_mutex> guard(setLock());
    m_file->setText(fromPathText(set().imgBase.szPath.view()));
}

bool CSetWizPPBaseImage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_file && event->type() == QEvent::FocusOut)
        fileLeft();
    // The event is passed on, so the edit still handles its own loss of focus.
    return CSetWizPage::eventFilter(watched, event);
}

// Brings the image reference in line with the edit and shows the facts about the image. The path
// goes into the set first, because LoadFromImage works on that reference, and it stays there even
// if loading fails; the facts are then blank and Resize is disabled.
void CSetWizPPBaseImage::fileLeft() {
    const std::string path = toPathText(m_file->text());
    if (path.empty())
        clearDetails();
    std::lock_guard<std::recursive_mutex> guard(setLock());
    CImageRef& image = set().imgBase;
    pageapply::takeImagePath(image, path);
    if (path.empty() || !LoadFromImage(image, true)) {
        clearDetails();
        return;
    }
    m_description->setPlainText(fromRecordText(image.szDescription.view()));
    QString created = fromRecordText(formatCreationTime(image.tmCreated));
    // A line break at the end of the formatted time would make the label taller, so every trailing
    // one is removed.
    while (created.endsWith(QLatin1Char('\n')))
        created.chop(1);
    m_created->setText(created);
    m_driveSize->setText(fromRecordText(formatSizeMB(image.nMinDriveSize)));
    m_resize->setEnabled(true);
}

void CSetWizPPBaseImage::browse() {
    auto& chooser = setSheetServices().browseImageFile;
    // Without a chooser the button does nothing.
    if (!chooser)
        return;
    FixedText<260> path;
    // The chooser gets the current text to start from. If it is cancelled, both the edit and the
    // set keep their values.
    path.assign(toPathText(m_file->text()));
    if (!chooser(path))
        return;
    m_file->setText(fromPathText(path.view()));
    // Setting the text does not cause a loss of focus, so the image is read from here.
    fileLeft();
}

void CSetWizPPBaseImage::resize() {
    auto& dialog = setSheetServices().resizeImage;
    if (!dialog)
        return;
    // The dialog changes the set's image reference directly, so the lock is held for as long as
    // the dialog is open.
    std::lock_guard<std::recursive_mutex> guard(setLock());
    dialog(this, set().imgBase, false);
}

bool CSetWizPPBaseImage::takeData() {
    const QString trimmed = m_file->text().trimmed();
    const std::string path = toPathText(trimmed);
    // Counts bytes in the local 8-bit encoding, before trimming. A character that takes two bytes
    // there counts twice, so fewer than 259 characters can already be too many.
    if (m_file->text().toLocal8Bit().size() > kPathChars) {
        prompt().message("Please enter no more than 259 characters.", Prompt::Icon::Exclamation);
        m_file->setFocus();
        m_file->selectAll();
        return false;
    }
    // The image is not checked here: a path that cannot be read is kept.
    std::lock_guard<std::recursive_mutex> guard(setLock());
    pageapply::takeImagePath(set().imgBase, path);
    return true;
}

// ---------------------------------------------------------------------------

CSetWizPPMainOptions::CSetWizPPMainOptions()
    : CSetWizPage(149, tr("Obrix Set Configuration - Optional Configuration Settings"), 186) {
    // One index runs through the numbers, the labels, the kinds in optionPicture and the page
    // table in open: 0 names, 1 NetWare, 2 TCP/IP, 3 licensing. Changing the order in one place
    // means changing it in all of them.
    const int ids[4] = {1092, 1093, 1094, 1060};
    const QString labels[4] = {tr("Computer Names"), tr("NetWare Client Settings"),
                               tr("TCP/IP Settings"), tr("Product Licensing Information")};
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(48, 96, 24, 8);
    for (int i = 0; i < 4; ++i) {
        // Both pictures are drawn once here, so open merely has to swap them.
        m_unset[static_cast<std::size_t>(i)] = optionPicture(i, false);
        m_set[static_cast<std::size_t>(i)] = optionPicture(i, true);
        auto* b = new CWizBitmapButton(this);
        b->setObjectName(QString::number(ids[i]));
        b->setFixedSize(48, 33);
        b->setAccessibleName(labels[i]);
        b->setPicture(m_unset[static_cast<std::size_t>(i)]);
        m_buttons[static_cast<std::size_t>(i)] = b;
        layout->addWidget(b, i, 0);
        auto* l = new QLabel(labels[i], this);
        layout->addWidget(l, i, 1);
        // i is captured by value, so each button keeps its own number after the loop has ended.
        connect(b, &QPushButton::clicked, this, [this, i] { open(i); });
    }
    layout->setColumnStretch(1, 1);
    layout->setRowStretch(4, 1);
}

void CSetWizPPMainOptions::onSetActive() {}

void CSetWizPPMainOptions::open(int i) {
    static constexpr SetSheetPage pages[4] = {SetSheetPage::CompName, SetSheetPage::NwClient,
                                              SetSheetPage::TcpIp, SetSheetPage::Licensing};
    const auto k = static_cast<std::size_t>(i);
    // The sheet works on the wizard's own set and returns true only for OK, which turns the
    // option's light bright green. Nothing here turns it back: a later Cancel leaves it lit.
    if (showSetProperties(this, set(), setLock(), false, {}, pages[k])) {
        m_confirmed[k] = true;
        m_buttons[k]->setPicture(m_set[k]);
    }
}

// ---------------------------------------------------------------------------

CSetWizPSheet::CSetWizPSheet(CSet& set, std::recursive_mutex& lock, Prompt& prompt, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), m_set(set), m_lock(lock),
      m_prompt(prompt) {
    setWindowTitle(tr("Wizard"));
    ConsoleColours::paintDialog(this);

    // The position in this list is the step number. showStep and next treat 2 as the last step, so
    // adding a page means changing them too.
    m_pages = {new CSetWizPPGeneral, new CSetWizPPBaseImage, new CSetWizPPMainOptions};
    m_stack = new QStackedWidget(this);
    m_stack->setAutoFillBackground(false);
    for (CSetWizPage* p : m_pages) {
        // Comes before showStep below, whose onSetActive call needs the sheet to reach the set.
        p->setSheet(this);
        m_stack->addWidget(p);
    }
    m_back = new QPushButton(tr("< &Back"), this);
    m_back->setObjectName(QString::number(kIdBack));
    m_next = new QPushButton(tr("&Next >"), this);
    m_next->setObjectName(QString::number(kIdNext));
    m_finish = new QPushButton(tr("Finish"), this);
    m_finish->setObjectName(QString::number(kIdFinish));
    m_cancel = new QPushButton(tr("Cancel"), this);
    m_cancel->setObjectName(QString::number(res::IDCANCEL));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_back);
    buttons->addWidget(m_next);
    buttons->addWidget(m_finish);
    buttons->addWidget(m_cancel);
    auto* layout = new QVBoxLayout(this);
    // No margin at the left and top, so that page coordinates match those of the banner picture.
    layout->setContentsMargins(0, 0, 12, 12);
    layout->addWidget(m_stack, 1);
    layout->addLayout(buttons);
    for (CSetWizPage* p : m_pages)
        res::applyControlHelp(p, p->objectName().toInt());
    res::applyControlHelp(this, res::kSheetButtons);
    connect(m_back, &QPushButton::clicked, this, &CSetWizPSheet::back);
    connect(m_next, &QPushButton::clicked, this, &CSetWizPSheet::next);
    // Finish is visible on step 3 only, so steps 1 and 2 have both passed takeData by then.
    connect(m_finish, &QPushButton::clicked, this, &CSetWizPSheet::accept);
    connect(m_cancel, &QPushButton::clicked, this, &CSetWizPSheet::reject);
    // Comes last because it uses the pages, the stack and the buttons created above.
    showStep(0);
}

int CSetWizPSheet::currentStep() const {
    return m_stack->currentIndex();
}

void CSetWizPSheet::setPicture(const QPixmap& picture) {
    m_picture = picture;
    // The window keeps its top-left corner and takes the picture's size.
    setFixedSize(picture.size());
    update();
}

// Next gives way to Finish on the last step, and whichever is visible becomes the default button
// for Enter. The page is told last, when it is already the current one.
void CSetWizPSheet::showStep(int i) {
    m_stack->setCurrentIndex(i);
    CSetWizPage* page = m_pages[static_cast<std::size_t>(i)];
    setPicture(page->picture());
    m_back->setEnabled(i > 0);
    m_next->setVisible(i < 2);
    m_next->setEnabled(i < 2);
    m_finish->setVisible(i == 2);
    (i == 2 ? m_finish : m_next)->setDefault(true);
    page->onSetActive();
}

void CSetWizPSheet::next() {
    const int i = currentStep();
    // A page that refuses has shown its message, so the wizard simply stays on the step.
    if (i >= 2 || !m_pages[static_cast<std::size_t>(i)]->takeData())
        return;
    showStep(i + 1);
}

void CSetWizPSheet::back() {
    const int i = currentStep();
    // Going back also stores the step, so its input is kept; input that Next would refuse holds
    // the user here as well.
    if (i <= 0 || !m_pages[static_cast<std::size_t>(i)]->takeData())
        return;
    showStep(i - 1);
}

void CSetWizPSheet::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The dialog's own background, so that its labels' text colour fits.
    p.fillRect(rect(), ConsoleColours::dialogBackground(this));
    p.drawPixmap(0, 0, m_picture);
}

// ---------------------------------------------------------------------------

bool runNewSetWizard(QWidget* parent, CSet& set, std::recursive_mutex& lock, Prompt& prompt) {
    // Held until the function returns, also while the wizard is open. Another thread that needs
    // this lock waits that long.
    std::lock_guard<std::recursive_mutex> guard(lock);
    {
        // The inner block destroys the sheet before the computers are added.
        CSetWizPSheet sheet(set, lock, prompt, parent);
        // Cancel returns without adding computers, but values that the steps already wrote remain
        // in the set.
        if (sheet.exec() != QDialog::Accepted)
            return false;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The steps are done, so the name is generated from the final settings, ahead of the first
    // computer.
    set.GenerateNextName();
    bool ok = true;
    // Calls AddComputer once per new computer and stops at the first failure; a count of 10 gives
    // at most ten calls. Computers added before a failure are not removed here.
    for (int i = 0; i < set.nNewComputers && ok; ++i)
        ok = set.AddComputer(&prompt);
    // The normal cursor is back before a message can appear.
    QApplication::restoreOverrideCursor();
    if (!ok) {
        prompt.message(kMsgInsufficientMemory, Prompt::Icon::None);
        return false;
    }
    // Set only after every computer was added; the two failure paths above return without it.
    set.bModified = 1;
    return true;
}

} // namespace obrix

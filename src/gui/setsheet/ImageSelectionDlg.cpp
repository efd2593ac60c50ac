/*
 * Shows an image's partitions and lets the user choose a new size for each, in MB or as a
 * percentage. The work is done on m_work, a copy of the caller's CImageRef that only accept()
 * copies back, so Cancel changes nothing. The controls below the list serve one partition at a
 * time: showPartition() fills them from the entry behind m_shownRow, and takeValues() checks them
 * and writes them back before another row is shown or OK closes the dialog. m_reverting mutes the
 * row-change handler while the code itself moves the selection.
 */
#include "setsheet/ImageSelectionDlg.h"

#include "resources/ControlHelp.h"

#include "base/Prompt.h"
#include "image/ContentType.h"
#include "image/ImagePlanning.h"
#include "resources/ResourceIds.h"

#include <QApplication>
#include <QBoxLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QCoreApplication>
#include <QRadioButton>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>

namespace obrix {

namespace {

// Each row keeps the address of its CPartitionEntry under this role in column 0.
constexpr int kEntryRole = Qt::UserRole + 1;

QString S(const char* text) { return QString::fromLatin1(text); }
QString fromStd(const std::string& s) { return QString::fromLatin1(s.data(), qsizetype(s.size())); }

// Bitmap 141: an empty box, a crossed box and a tick, 16 x 16.
QPixmap partitionPicture(int which) {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::white);
    p.drawRect(2, 2, 11, 11);
    if (which == 1) {
        p.setPen(QPen(Qt::darkRed, 2));
        p.drawLine(4, 4, 11, 11);
        p.drawLine(11, 4, 4, 11);
    } else if (which == 2) {
        p.setPen(QPen(Qt::darkGreen, 2));
        p.drawLine(4, 8, 7, 11);
        p.drawLine(7, 11, 12, 4);
    }
    return pm;
}

} // namespace

// The spin button beside a number edit: it steps the edit's number within
// its own range; typing in the edit is not bound by that range.
class SpinButton final : public QWidget {
public:
    SpinButton(QLineEdit* buddy, QWidget* parent) : QWidget(parent), m_buddy(buddy) {
        auto* box = new QVBoxLayout(this);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(0);
        m_up = new QToolButton(this);
        m_up->setObjectName(S("up"));
        m_up->setArrowType(Qt::UpArrow);
        m_down = new QToolButton(this);
        m_down->setObjectName(S("down"));
        m_down->setArrowType(Qt::DownArrow);
        for (QToolButton* b : {m_up, m_down}) {
            b->setFixedSize(16, 11);
            // A held arrow repeats its click and so keeps stepping. As it takes no focus, the
            // cursor stays in the edit.
            b->setAutoRepeat(true);
            b->setFocusPolicy(Qt::NoFocus);
            box->addWidget(b);
        }
        connect(m_up, &QToolButton::clicked, this, [this] { step(1); });
        connect(m_down, &QToolButton::clicked, this, [this] { step(-1); });
    }
    // Swapped limits are put in order, as std::clamp in step() needs the low one first.
    void setRange(int low, int high) {
        m_low = std::min(low, high);
        m_high = std::max(low, high);
    }
    int low() const { return m_low; }
    int high() const { return m_high; }
    // Steps from the number in the edit and then clamps, so one click brings a stray number back
    // into range: with limits 300 and 2000, "250" goes up to 251 and becomes 300. Text that is not
    // a number becomes the lower limit.
    void step(int by) {
        bool ok = false;
        const int now = m_buddy->text().toInt(&ok);
        const int next = std::clamp(ok ? now + by : m_low, m_low, m_high);
        m_buddy->setText(QString::number(next));
    }

private:
    QLineEdit* m_buddy;
    QToolButton* m_up;
    QToolButton* m_down;
    int m_low = 0;
    int m_high = 100;
};

QString CImageSelectionDlg::rangeMessage(int low, int high) {
    return S("Please enter an integer between %1 and %2.").arg(low).arg(high);
}

CImageSelectionDlg::CImageSelectionDlg(CImageRef& ref, bool readOnly, Prompt& prompt,
                                       QWidget* parent)
    : QDialog(parent), m_ref(ref), m_readOnly(readOnly), m_prompt(prompt) {
    // From here on the dialog changes just this copy until OK. The caller's object must outlive
    // the dialog, because m_ref refers to it.
    m_work.copyFrom(ref);
    setObjectName(res::idName(res::IDD_IMAGE_SELECTION));
    setWindowTitle(S("Image Selection Properties"));

    auto named = [](QWidget* w, int id) {
        w->setObjectName(res::idName(id));
        return w;
    };
    m_fileName = new QLabel(S("<filename>"), this);
    named(m_fileName, res::IDC_IMGSEL_FILENAME);
    // Keeps a path with characters such as < from being read as markup.
    m_fileName->setTextFormat(Qt::PlainText);
    m_minDrive = new QLabel(S("1.3 GB"), this);
    named(m_minDrive, res::IDC_IMGSEL_MIN_DRIVE);
    m_origDrive = new QLabel(S("4.5 GB"), this);
    named(m_origDrive, res::IDC_IMGSEL_ORIG_DRIVE);

    m_list = new QTreeWidget(this);
    named(m_list, res::IDC_IMGSEL_PARTITIONS);
    m_list->setRootIsDecorated(false);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setAllColumnsShowFocus(true);
    m_list->setIconSize(QSize(16, 16));
    m_list->installEventFilter(this);
    m_list->viewport()->installEventFilter(this);

    auto* group = new QGroupBox(S("Resize Partition to"), this);
    m_fixedRadio = new QRadioButton(S("&Fixed Size:"), group);
    named(m_fixedRadio, res::IDC_IMGSEL_FIXED_RADIO);
    m_percentRadio = new QRadioButton(S("&Percentage:"), group);
    named(m_percentRadio, res::IDC_IMGSEL_PERCENT_RADIO);
    m_fixedEdit = new QLineEdit(group);
    named(m_fixedEdit, res::IDC_IMGSEL_FIXED_SIZE);
    m_fixedSpin = new SpinButton(m_fixedEdit, group);
    named(m_fixedSpin, res::IDC_IMGSEL_FIXED_SPIN);
    m_percentEdit = new QLineEdit(group);
    named(m_percentEdit, res::IDC_IMGSEL_PERCENT);
    m_percentSpin = new SpinButton(m_percentEdit, group);
    named(m_percentSpin, res::IDC_IMGSEL_PERCENT_SPIN);
    for (QLineEdit* e : {m_fixedEdit, m_percentEdit}) {
        e->setAlignment(Qt::AlignRight);
        // Six characters keep the number far inside the range of int when the spin button adds to
        // it.
        e->setMaxLength(6);
        e->installEventFilter(this);
    }
    m_minEdit = new QLineEdit(group);
    named(m_minEdit, res::IDC_IMGSEL_MIN);
    m_maxEdit = new QLineEdit(group);
    named(m_maxEdit, res::IDC_IMGSEL_MAX);
    for (QLineEdit* e : {m_minEdit, m_maxEdit}) {
        e->setReadOnly(true);
        e->setAlignment(Qt::AlignRight);
    }
    auto* grid = new QGridLayout(group);
    grid->addWidget(m_fixedRadio, 0, 0);
    grid->addWidget(m_fixedEdit, 0, 1);
    grid->addWidget(m_fixedSpin, 0, 2);
    grid->addWidget(new QLabel(S("MB"), group), 0, 3);
    grid->addWidget(m_percentRadio, 1, 0);
    grid->addWidget(m_percentEdit, 1, 1);
    grid->addWidget(m_percentSpin, 1, 2);
    grid->addWidget(new QLabel(S("%"), group), 1, 3);
    auto* limits = new QHBoxLayout;
    limits->addWidget(new QLabel(S("Min:"), group));
    limits->addWidget(m_minEdit);
    limits->addWidget(new QLabel(S("MB"), group));
    limits->addWidget(new QLabel(S("Max: "), group));
    limits->addWidget(m_maxEdit);
    limits->addWidget(new QLabel(S("MB"), group));
    grid->addLayout(limits, 2, 0, 1, 4);

    auto* switchesLabel = new QLabel(S("Additional &Command-Line Switches:"), this);
    m_switches = new QLineEdit(this);
    named(m_switches, res::IDC_IMGSEL_SWITCHES);
    m_switches->setMaxLength(31);
    switchesLabel->setBuddy(m_switches);

    m_ok = new QPushButton(S("OK"), this);
    named(m_ok, res::IDOK);
    m_ok->setDefault(true);
    m_cancel = new QPushButton(S("Cancel"), this);
    named(m_cancel, res::IDCANCEL);
    m_help = new QPushButton(S("Help"), this);
    named(m_help, res::IDHELP);
    // Help is what F1 gives in the dialog.
    connect(m_help, &QPushButton::clicked, this, [this] {
        QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
        QCoreApplication::sendEvent(this, &f1);
    });
    connect(m_ok, &QPushButton::clicked, this, &CImageSelectionDlg::accept);
    connect(m_cancel, &QPushButton::clicked, this, &CImageSelectionDlg::reject);

    auto* sizes = new QGridLayout;
    sizes->addWidget(new QLabel(S("Drive Size:"), this), 0, 0);
    sizes->addWidget(new QLabel(S("- Minimum:"), this), 0, 1);
    sizes->addWidget(m_minDrive, 0, 2);
    sizes->addWidget(new QLabel(S("- Original:"), this), 1, 1);
    sizes->addWidget(m_origDrive, 1, 2);
    sizes->setColumnStretch(3, 1);

    auto* partitionsLabel = new QLabel(S("P&artitions:"), this);
    partitionsLabel->setBuddy(m_list);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_help);
    buttons->addStretch(1);
    auto* body = new QVBoxLayout;
    body->addWidget(m_fileName);
    body->addLayout(sizes);
    body->addWidget(partitionsLabel);
    body->addWidget(m_list, 1);
    body->addWidget(group);
    body->addWidget(switchesLabel);
    body->addWidget(m_switches);
    auto* top = new QHBoxLayout(this);
    top->addLayout(body, 1);
    top->addLayout(buttons);

    // The clicked signal comes from the user's action; setChecked() in showPartition() does not
    // raise it, so showing a partition does not run onRadioClicked().
    connect(m_fixedRadio, &QRadioButton::clicked, this, &CImageSelectionDlg::onRadioClicked);
    connect(m_percentRadio, &QRadioButton::clicked, this, &CImageSelectionDlg::onRadioClicked);
    connect(m_list, &QTreeWidget::currentItemChanged, this,
            &CImageSelectionDlg::onCurrentRowChanged);

    res::applyControlHelp(this, res::IDD_IMAGE_SELECTION);
    initialise();
    resize(520, 460);
}

CImageSelectionDlg::~CImageSelectionDlg() = default;

// True means that accept() has gone through and the caller's object holds the new values.
bool CImageSelectionDlg::run() { return exec() == QDialog::Accepted; }

void CImageSelectionDlg::initialise() {
    m_list->setColumnCount(4);
    m_list->setHeaderLabels({S("Partition"), S("Type"), S("Orig Size"), S("New Size")});
    const int widths[] = {60, 100, 75, 75};
    for (int i = 0; i < 4; ++i)
        m_list->header()->resizeSection(i, widths[i]);
    m_list->headerItem()->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    m_list->headerItem()->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
    // The percentage range is the same for all partitions; the fixed one changes with each and is
    // set in showPartition(). The arrows stop at 1, though takeValues() accepts a typed 0.
    m_percentSpin->setRange(1, 100);

    // The image is read only if the reference brings no partitions, so sizes chosen earlier are
    // not replaced. Qt stacks override cursors, so the one set here needs its own restore.
    if (m_work.lstPartitions.empty()) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // A failed load leaves the list empty.
        LoadFromImage(m_work, true);
        QApplication::restoreOverrideCursor();
    }
    m_fileName->setText(QString::fromLatin1(m_work.szPath.data(), qsizetype(m_work.szPath.length())));
    m_minDrive->setText(fromStd(formatSizeMB(m_work.nMinDriveSize)));
    m_origDrive->setText(fromStd(formatSizeMB(m_work.nOrigDriveSize)));
    fillList();
    // Needed for an empty list: showPartition() returns at once then, and the sizing controls
    // would stay enabled.
    applyEnablingRules();
    showPartition();
}

QString CImageSelectionDlg::newSizeText(const CPartitionEntry& e) {
    return e.bByPercent ? fromStd(formatPercent(e.nPercent)) : S("%1 MB").arg(e.nNewSize);
}

void CImageSelectionDlg::fillList() {
    // clear() deletes the rows and can report a change of the current one, so the handler is muted
    // first. m_shownRow would point to a deleted row and is reset.
    m_reverting = true;
    m_list->clear();
    m_shownRow = nullptr;
    const QIcon tick(partitionPicture(2));
    for (CPartitionEntry& e : m_work.lstPartitions) {
        auto* row = new QTreeWidgetItem;
        row->setText(0, QString::number(e.nPartNum));
        row->setText(1, fromStd(formatTypeText(e.szType.view(), e.bSystemID)));
        // A negative size is raised to 0 before the cast; -1 would otherwise turn into 65535.
        row->setText(2, fromStd(formatSizeMB(static_cast<std::uint16_t>(std::max<int>(0, e.nOrigSize)))));
        row->setText(3, newSizeText(e));
        row->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        row->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
        row->setIcon(0, tick);
        // The entries must stay in place in memory while the rows exist, so the list in m_work may
        // not be rebuilt without calling fillList() again.
        row->setData(0, kEntryRole, QVariant::fromValue(static_cast<void*>(&e)));
        m_list->insertTopLevelItem(0, row);
    }
    // The list sorts by the text of its first column, so "10" comes before "2".
    m_list->sortItems(0, Qt::AscendingOrder);
    // sortItems() has made column 0, ascending, the sort column, and sorting stays on with it.
    // takeValues() later writes to column 3, which does not move the row. The header is not
    // clickable, so the user cannot choose another order there.
    m_list->setSortingEnabled(true);
    m_list->header()->setSortIndicatorShown(false);
    m_list->header()->setSectionsClickable(false);
    m_reverting = false;
}

CPartitionEntry* CImageSelectionDlg::entryOf(QTreeWidgetItem* item) const {
    return item ? static_cast<CPartitionEntry*>(item->data(0, kEntryRole).value<void*>()) : nullptr;
}

QTreeWidgetItem* CImageSelectionDlg::selectedRow() const {
    const auto rows = m_list->selectedItems();
    return rows.isEmpty() ? nullptr : rows.front();
}

// Puts one partition into the controls. Without a row given, the selected one is taken, and if
// there is none, the first row gets selected. What the controls held before is not saved, so
// takeValues() has to come first when they may have been edited.
void CImageSelectionDlg::showPartition(QTreeWidgetItem* row) {
    if (m_list->topLevelItemCount() == 0)
        return;
    if (!row)
        row = selectedRow();
    CPartitionEntry* e = entryOf(row);
    if (!row) {
        // Selecting a row by code would otherwise call onCurrentRowChanged(), which would come
        // back here.
        m_reverting = true;
        row = m_list->topLevelItem(0);
        m_list->setCurrentItem(row);
        row->setSelected(true);
        m_reverting = false;
        e = m_work.lstPartitions.at(0);
    }
    if (!e)
        return;
    // applyEnablingRules() reads m_shownRow and m_sizeMode, so both are set before it runs.
    m_shownRow = row;
    m_sizeMode = e->bByPercent ? 1 : 0;
    m_fixedSize = e->nNewSize;
    m_minimum = e->nMinSize;
    m_maximum = e->nMaxSize;
    m_percentage = e->nPercent;
    m_fixedSpin->setRange(e->nMinSize, e->nMaxSize);
    applyEnablingRules();
    m_fixedRadio->setChecked(m_sizeMode == 0);
    m_percentRadio->setChecked(m_sizeMode == 1);
    m_fixedEdit->setText(QString::number(m_fixedSize));
    m_percentEdit->setText(QString::number(m_percentage));
    m_minEdit->setText(QString::number(m_minimum));
    m_maxEdit->setText(QString::number(m_maximum));
    // The switches belong to the image and not to one partition, so every row shows the same text.
    m_switches->setText(QString::fromLatin1(m_work.szSwitches.data(), qsizetype(m_work.szSwitches.length())));
}

void CImageSelectionDlg::applyEnablingRules() {
    const bool editable = !m_readOnly;
    m_switches->setEnabled(editable);
    if (m_list->topLevelItemCount() == 0) {
        // Nothing to size: the sizing controls stay off.
        for (QWidget* w : std::initializer_list<QWidget*>{m_fixedRadio, m_percentRadio, m_fixedEdit,
                                                          m_fixedSpin, m_percentEdit, m_percentSpin})
            w->setEnabled(false);
        return;
    }
    // Sizing needs a dialog that is not read-only and an entry that is resizeable; of the two
    // edits, only the one for the chosen mode is then on. takeValues() depends on this, since it
    // reads a number only from an enabled edit.
    const CPartitionEntry* e = entryOf(m_shownRow);
    const bool resizable = e && e->bResizeable;
    const bool sizing = editable && resizable;
    m_fixedRadio->setEnabled(sizing);
    m_percentRadio->setEnabled(sizing);
    m_fixedEdit->setEnabled(sizing && m_sizeMode == 0);
    m_fixedSpin->setEnabled(sizing && m_sizeMode == 0);
    m_percentEdit->setEnabled(sizing && m_sizeMode == 1);
    m_percentSpin->setEnabled(sizing && m_sizeMode == 1);
}

bool CImageSelectionDlg::readNumber(QLineEdit* edit, int low, int high, int& value) {
    bool ok = false;
    // Blanks around the number are allowed. Empty text or a number too large for int makes toInt()
    // fail and gets the same message as one out of range. The caller's value is written only on
    // success.
    const int n = edit->text().trimmed().toInt(&ok);
    if (!ok || n < low || n > high) {
        m_prompt.message(rangeMessage(low, high).toStdString(), Prompt::Icon::Exclamation);
        edit->setFocus(Qt::OtherFocusReason);
        edit->selectAll();
        return false;
    }
    value = n;
    return true;
}

bool CImageSelectionDlg::takeValues() {
    // The order matters: the numbers are read first, then checked against the partition, and only
    // then stored in the entry, so a refused value leaves the entry untouched.
    CPartitionEntry* e = entryOf(m_shownRow);
    // Only the edits the user can change are read: a disabled field (a
    // partition that cannot be resized, read-only mode, the other size
    // mode) keeps the entry's value, so a size the user cannot reach never
    // blocks the dialog.
    int fixed = e ? e->nNewSize : m_fixedSize;
    int percent = e ? e->nPercent : m_percentage;
    if (e && m_fixedEdit->isEnabled() &&
        !readNumber(m_fixedEdit, 1, kMaxFixedPartitionMB, fixed))
        return false;
    if (e && m_percentEdit->isEnabled() && !readNumber(m_percentEdit, 0, 100, percent))
        return false;
    m_fixedSize = fixed;
    m_percentage = percent;
    if (!e)
        return true;
    // readNumber() works with one limit for all partitions, while this test looks at the entry
    // itself. In percentage mode the fixed size is not tested.
    if (m_sizeMode == 0 && !IsFixedSizeAllowed(*e, fixed)) {
        m_prompt.message(PartitionSizeOutOfRangeMessage(*e), Prompt::Icon::None);
        m_fixedEdit->setFocus(Qt::OtherFocusReason);
        m_fixedEdit->selectAll();
        return false;
    }
    e->nNewSize = static_cast<std::int16_t>(fixed);
    e->nPercent = static_cast<std::uint16_t>(percent);
    e->bByPercent = m_sizeMode == 1 ? 1 : 0;
    m_shownRow->setText(3, newSizeText(*e));
    if (!m_readOnly)
        m_work.szSwitches.assign(m_switches->text().toLatin1().toStdString());
    return true;
}

void CImageSelectionDlg::onCurrentRowChanged(QTreeWidgetItem* now, QTreeWidgetItem* previous) {
    // Ignores changes made by the code itself and a return to the row already shown.
    if (m_reverting || now == m_shownRow)
        return;
    if (m_shownRow && previous == m_shownRow && !takeValues()) {
        // The selection does not leave a partition whose values are wrong.
        // The list selects the clicked row after telling us of the change,
        // so the way back is taken once that is done.
        m_reverting = true;
        // m_reverting stays true until the queued call has run, so neither the list's own
        // selecting nor setCurrentItem() is taken for a move by the user.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_shownRow)
                    m_list->setCurrentItem(m_shownRow);
                m_reverting = false;
            },
            Qt::QueuedConnection);
        return;
    }
    // The row is passed on because the selection may still be on the old one at this moment.
    if (now)
        showPartition(now);
}

void CImageSelectionDlg::onRadioClicked() {
    // The mode stays in m_sizeMode until takeValues() stores it; the edit that is switched off
    // keeps its text.
    m_sizeMode = m_fixedRadio->isChecked() ? 0 : 1;
    applyEnablingRules();
}

void CImageSelectionDlg::accept() {
    // The shown partition has to be in m_work before the total is tested, as the test looks at the
    // entries and not at the controls. If the total is refused, the dialog stays open with the
    // values kept in m_work, and the caller's object is still unchanged.
    if (!takeValues())
        return;
    if (!IsPercentTotalAllowed(m_work)) {
        m_prompt.message(kMsgPercentTotalTooLarge, Prompt::Icon::None);
        m_percentEdit->setFocus(Qt::OtherFocusReason);
        return;
    }
    m_ref.copyFrom(m_work);
    QDialog::accept();
}

bool CImageSelectionDlg::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // The Space key does not toggle a row's picture.
        if (watched == m_list && key->key() == Qt::Key_Space)
            return true;
        // Up and Down in a number edit work its spin button.
        if ((watched == m_fixedEdit || watched == m_percentEdit) &&
            (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down)) {
            // Up adds 1 and Down takes 1 away, within the limits that step() keeps. Returning true
            // stops the key from reaching the edit.
            SpinButton* spin = watched == m_fixedEdit ? m_fixedSpin : m_percentSpin;
            if (spin->isEnabled())
                spin->step(key->key() == Qt::Key_Up ? 1 : -1);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace obrix

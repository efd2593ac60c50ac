/*
 * Carries the load, edit and apply cycle that the property pages share, and paints their
 * background. activate() calls load() once under the set's lock; after that the controls hold the
 * values until apply() runs check() and then store(). Derived pages supply those hooks and
 * updateEnabling(), which follows a load and each click in the main radio group. The sheet
 * provides the set, lock, prompt and read-only state, so setSheet() has to come before activation.
 */
#include "setsheet/SetPageBase.h"

#include "setsheet/SetPropSheet.h"

#include "model/Set.h"
#include "resources/Pictures.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QRadioButton>
#include <QVBoxLayout>

namespace obrix {

CSetPropPage::CSetPropPage(int templateId, const QString& title)
    : m_layout(new QVBoxLayout(this)), m_templateId(templateId), m_title(title),
      m_main(new QButtonGroup(this)) {
    setObjectName(QString::number(templateId));
    setAutoFillBackground(false);
    connect(m_main, &QButtonGroup::idClicked, this, [this](int index) {
        // Returning to the applied choice does not mark the page, but it does not clear an earlier
        // mark either.
        if (index != m_appliedIndex)
            setModified();
        updateEnabling();
    });
}

void CSetPropPage::activate() {
    if (m_activated || !m_sheet || !m_sheet->set())
        return;
    // Set before load(), because a page may show a message while loading and an activate() call
    // arriving meanwhile has to stop at the test above.
    m_activated = true;
    {
        std::lock_guard<std::recursive_mutex> guard(setLock());
        load(*set());
        m_appliedIndex = mainIndex();
        // Buttons here include radio buttons and check boxes. updateEnabling() runs after this
        // loop, so it has to go through enableInput() or it would open inputs of a read-only sheet
        // again.
        if (readOnly())
            for (QWidget* w : findChildren<QWidget*>())
                if ((qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractButton*>(w)) &&
                    !w->property(kViewOnlyProperty).toBool())
                    w->setEnabled(false);
    }
    updateEnabling();
    m_modified = false;
}

bool CSetPropPage::apply() {
    if (!m_activated)
        return true;
    if (!m_sheet || !m_sheet->set())
        return false;
    // Nothing on a read-only sheet can change, so nothing is checked or
    // written: a job's set copy is left exactly as the master knows it.
    if (readOnly())
        return true;
    // Keeps refocus() from returning to a field that an earlier apply refused.
    m_failedField = nullptr;
    if (!check())
        return false;
    {
        std::lock_guard<std::recursive_mutex> guard(setLock());
        store(*set());
        set()->bModified = 1;
    }
    m_appliedIndex = mainIndex();
    m_modified = false;
    return true;
}

void CSetPropPage::setModified(bool modified) {
    m_modified = modified;
    if (modified && m_sheet)
        m_sheet->pageChanged();
}

int CSetPropPage::pictureId() const {
    switch (m_templateId) {
    case 109:
        return 169;
    case 110:
        return 163;
    case 107:
        return 164;
    case 108:
        return 165;
    case 111:
        return 168;
    default:
        return 0;
    }
}

// Tries sides from 120 down to 40 in steps of 8, each moving left from the lower right corner and
// then up, so size wins over position and a low place far left wins over a higher one at the
// right. On a 400 by 300 page the inner rectangle ends at 391, 291: the first try is at left 272,
// top 172, the next at left 264.
QRect CSetPropPage::emblemBox() const {
    QRegion taken;
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!child->isVisible())
            continue;
        QRect used = child->geometry();
        // A label, radio button or check box stretched by the layout draws
        // only its text from the left edge.
        if (qobject_cast<QLabel*>(child) || qobject_cast<QRadioButton*>(child) ||
            qobject_cast<QCheckBox*>(child))
            used.setWidth(std::min(used.width(), child->sizeHint().width()));
        taken += used.adjusted(-6, -6, 6, 6);
    }
    const QRect page = rect().adjusted(8, 8, -8, -8);
    // The largest free square, nearest the lower right corner.
    constexpr int kStep = 8;
    for (int side = 120; side >= 40; side -= kStep)
        for (int top = page.bottom() - side + 1; top >= page.top(); top -= kStep)
            for (int left = page.right() - side + 1; left >= page.left(); left -= kStep) {
                const QRect box(left, top, side, side);
                if (!taken.intersects(box))
                    return box;
            }
    return {};
}

void CSetPropPage::paintEvent(QPaintEvent*) {
    if (m_picture.size() != size()) {
        const QRect emblem = emblemBox();
        // The page's own background colour (the console's under a light
        // desktop palette), so that the labels' text colour fits it.
        m_picture = res::pagePicture(pictureId(), size(),
                                     palette().color(QPalette::Active, QPalette::Window), emblem);
    }
    QPainter p(this);
    p.drawPixmap(0, 0, m_picture);
}

void CSetPropPage::changeEvent(QEvent* event) {
    // A null pixmap measures 0 by 0, so the size test in paintEvent() fails on the next paint and
    // the picture is built with the new colour.
    if (event->type() == QEvent::PaletteChange)
        m_picture = QPixmap();
    QWidget::changeEvent(event);
}

bool CSetPropPage::readOnly() const {
    return m_sheet && m_sheet->readOnly();
}
bool CSetPropPage::onlyPage() const {
    return m_sheet && m_sheet->pageCount() == 1;
}
Prompt& CSetPropPage::prompt() const {
    return m_sheet->prompt();
}
std::recursive_mutex& CSetPropPage::setLock() const {
    return m_sheet->lock();
}
CSet* CSetPropPage::set() const {
    return m_sheet ? m_sheet->set() : nullptr;
}

void CSetPropPage::enableInput(QWidget* w, bool on) const {
    w->setEnabled(on && !readOnly());
}

void CSetPropPage::refocus() {
    if (m_failedField)
        focusField(m_failedField);
}

void CSetPropPage::focusField(QLineEdit* field) {
    m_failedField = field;
    field->setFocus(Qt::OtherFocusReason);
    field->selectAll();
}

QLineEdit* CSetPropPage::edit(int id, int maxLength) {
    auto* e = new QLineEdit(this);
    e->setObjectName(QString::number(id));
    if (maxLength > 0)
        e->setMaxLength(maxLength);
    return e;
}

QCheckBox* CSetPropPage::checkBox(int id, const QString& text) {
    auto* c = new QCheckBox(text, this);
    c->setObjectName(QString::number(id));
    return c;
}

QRadioButton* CSetPropPage::radio(int id, const QString& text) {
    auto* r = new QRadioButton(text, this);
    r->setObjectName(QString::number(id));
    return r;
}

QRadioButton* CSetPropPage::mainRadio(int id, int index, const QString& text) {
    QRadioButton* r = radio(id, text);
    m_main->addButton(r, index);
    return r;
}

int CSetPropPage::mainIndex() const {
    return m_main->checkedId();
}

// Setting an index from code does not raise idClicked, so it neither marks the page nor runs
// updateEnabling(). An exclusive group will not let its checked button be unchecked, hence the
// brief switch to non-exclusive.
void CSetPropPage::setMainIndex(int index) {
    if (QAbstractButton* b = m_main->button(index)) {
        b->setChecked(true);
        return;
    }
    // A stored index no button has: none is checked.
    m_main->setExclusive(false);
    for (QAbstractButton* b : m_main->buttons())
        b->setChecked(false);
    m_main->setExclusive(true);
}

// Index 2 gives 2 | choice::kPromptBit with the box ticked and plain 2 without it.
// takeChoiceByte() has to run first, as it supplies the index used when mainIndex() is -1.
std::uint8_t CSetPropPage::choiceByte(const QCheckBox* promptBox) const {
    const int index = mainIndex();
    // With no button checked (a stored index no button has), the stored
    // index is kept.
    auto f = static_cast<std::uint8_t>(index < 0 ? m_loadedIndex : index);
    if (promptBox->isChecked())
        f |= choice::kPromptBit;
    return f;
}

void CSetPropPage::takeChoiceByte(std::uint8_t f, QCheckBox* promptBox) {
    m_loadedIndex = choice::index(f);
    setMainIndex(m_loadedIndex);
    promptBox->setChecked(choice::prompts(f));
}

// textEdited is raised by typing but not by setText(), so load() can fill the edit without marking
// the page.
void CSetPropPage::watch(QLineEdit* e) {
    connect(e, &QLineEdit::textEdited, this, [this] { setModified(); });
}

void CSetPropPage::watch(QCheckBox* c) {
    connect(c, &QCheckBox::clicked, this, [this] { setModified(); });
}

} // namespace obrix

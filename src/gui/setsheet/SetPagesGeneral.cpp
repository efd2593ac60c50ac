/*
 * Edits a set's name and base image path and shows facts about that image: creation date, minimum
 * drive size and description. The facts follow the path in the file edit through refreshImage(),
 * which runs on loading, when the edit loses the focus, after browsing, and from check() if the
 * path differs from the stored one. Browsing and resizing go through callbacks in
 * setSheetServices() and do nothing when these are not set. Name and path reach the set only in
 * store().
 */
#include "setsheet/SetPagesGeneral.h"

#include "resources/TextConversion.h"
#include "setsheet/SetPropSheet.h"

#include "base/Prompt.h"
#include "image/ContentType.h"
#include "model/Set.h"
#include "model/SetPageApply.h"

#include <QEvent>
#include <QFont>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>

#include <ctime>

namespace obrix {

namespace {
constexpr int kIdSetName = 1053;
constexpr int kIdImageFile = 1076;
constexpr int kIdBrowse = 1077;
constexpr int kIdResize = 1109;
constexpr int kIdCreated = 1016;
constexpr int kIdDriveSize = 1017;
constexpr int kIdDescription = 1018;
constexpr int kPathChars = 259;

} // namespace

CSetPPGeneral::CSetPPGeneral() : CSetPropPage(109, tr("General")) {
    auto* grid = new QGridLayout;
    m_layout->addLayout(grid);
    m_layout->addStretch(1);
    m_name = edit(kIdSetName, kPathChars);
    m_file = edit(kIdImageFile, kPathChars);
    m_browse = new QPushButton(this);
    m_browse->setObjectName(QString::number(kIdBrowse));
    m_browse->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    m_browse->setToolTip(tr("Browse"));
    m_resize = new QPushButton(tr("&Resize..."), this);
    m_resize->setObjectName(QString::number(kIdResize));
    // Lets the button pass the loop in activate() that disables the controls of a read-only sheet.
    m_resize->setProperty(kViewOnlyProperty, true);
    m_created = new QLabel(tr("<creation date>"), this);
    m_created->setTextFormat(Qt::PlainText);
    m_created->setObjectName(QString::number(kIdCreated));
    m_driveSize = new QLabel(tr("<drive size required>"), this);
    m_driveSize->setTextFormat(Qt::PlainText);
    m_driveSize->setObjectName(QString::number(kIdDriveSize));
    m_description = new QPlainTextEdit(this);
    m_description->setObjectName(QString::number(kIdDescription));
    m_description->setReadOnly(true);
    QFont courier(QStringLiteral("Courier"), 8);
    courier.setStyleHint(QFont::TypeWriter);
    m_description->setFont(courier);

    auto* nameLabel = new QLabel(tr("Set &Name:"), this);
    nameLabel->setBuddy(m_name);
    auto* fileLabel = new QLabel(tr("&Image File:"), this);
    fileLabel->setBuddy(m_file);
    grid->addWidget(nameLabel, 0, 0);
    grid->addWidget(m_name, 0, 1, 1, 2);
    grid->addWidget(fileLabel, 1, 0);
    grid->addWidget(m_file, 1, 1);
    grid->addWidget(m_browse, 1, 2);
    grid->addWidget(new QLabel(tr("Created:"), this), 2, 0);
    grid->addWidget(m_created, 2, 1);
    grid->addWidget(new QLabel(tr("Min. Drive Size:"), this), 3, 0);
    grid->addWidget(m_driveSize, 3, 1);
    grid->addWidget(m_resize, 3, 2);
    grid->addWidget(new QLabel(tr("Description:"), this), 4, 0, Qt::AlignTop);
    grid->addWidget(m_description, 4, 1, 1, 2);

    watch(m_name);
    watch(m_file);
    m_file->installEventFilter(this);
    connect(m_browse, &QPushButton::clicked, this, &CSetPPGeneral::browse);
    connect(m_resize, &QPushButton::clicked, this, &CSetPPGeneral::resize);
}

void CSetPPGeneral::load(const CSet& set) {
    m_name->setText(fromRecordText(set.szName.view()));
    m_file->setText(fromPathText(set.imgBase.szPath.view()));
    // Reads the path back from m_file, so the edit has to be filled first.
    refreshImage();
}

void CSetPPGeneral::blankImageFacts() {
    m_description->setPlainText(QStringLiteral(" "));
    m_created->setText(QStringLiteral(" "));
    m_driveSize->setText(QStringLiteral(" "));
    m_resize->setEnabled(false);
}

// Works from the path in the edit, not the one stored in the set. The resize button is enabled
// first, and blankImageFacts() disables it again if the image is unreadable. After a settings
// notice the facts are still filled in. The lock stays held while the notice is open.
void CSetPPGeneral::refreshImage() {
    CSet* s = set();
    if (!s || m_refreshing)
        return;
    // The notice below takes the focus from the edit; that must not start
    // another refresh.
    m_refreshing = true;
    std::lock_guard<std::recursive_mutex> guard(setLock());
    m_resize->setEnabled(true);
    const std::string path = toPathText(m_file->text());
    const auto state = pageapply::refreshImage(s->imgBase, path);
    if (state == pageapply::ImageRefresh::Unreadable) {
        blankImageFacts();
    } else {
        if (state == pageapply::ImageRefresh::SettingsChanged)
            prompt().message(pageapply::kMsgImageSettingsChanged, Prompt::Icon::Exclamation);
        m_description->setPlainText(fromRecordText(s->imgBase.szDescription.view()));
        m_created->setText(fromRecordText(formatCreationDate(s->imgBase.tmCreated)));
        m_driveSize->setText(fromRecordText(formatSizeMB(s->imgBase.nMinDriveSize)));
    }
    m_refreshing = false;
}

// Before activation the edit does not yet hold the set's path, so losing the focus then must not
// refresh. The event is passed on, so the edit still handles its own loss of focus.
bool CSetPPGeneral::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_file && event->type() == QEvent::FocusOut && activated())
        refreshImage();
    return CSetPropPage::eventFilter(watched, event);
}

void CSetPPGeneral::browse() {
    auto& chooser = setSheetServices().browseImageFile;
    if (!chooser)
        return;
    FixedText<260> path;
    path.assign(toPathText(m_file->text()));
    if (!chooser(path))
        return;
    // setText() raises no textEdited and moves no focus, so neither watch() nor the event filter
    // reacts; the refresh and the mark have to be made here.
    m_file->setText(fromPathText(path.view()));
    refreshImage();
    setModified();
}

// The dialog gets the set's own image record, so the lock is held until it closes. It opens on a
// read-only sheet too and is told so through its last argument.
void CSetPPGeneral::resize() {
    auto& dialog = setSheetServices().resizeImage;
    CSet* s = set();
    if (!dialog || !s)
        return;
    bool ok = false;
    {
        std::lock_guard<std::recursive_mutex> guard(setLock());
        ok = dialog(this, s->imgBase, readOnly());
    }
    if (ok)
        setModified();
}

// apply() has already made sure that there is a set. Paths differing only in case count as the
// same and cause no refresh. If the settings do not fit the image, only No lets the apply go on;
// Yes and Cancel both return to the file edit and keep the sheet open.
bool CSetPPGeneral::check() {
    // Enter on the file edit applies without moving the focus away first.
    std::lock_guard<std::recursive_mutex> guard(setLock());
    CSet* s = set();
    const std::string path = toPathText(m_file->text());
    if (!equalsNoCase(path, s->imgBase.szPath.view()))
        refreshImage();
    if (s->imgBase.szPath.empty() || pageapply::imageSettingsFit(s->imgBase))
        return true;
    if (prompt().ask(pageapply::kMsgImageNotValid, Prompt::Buttons::YesNoCancel,
                     Prompt::Icon::Question) == Prompt::Answer::No)
        return true;
    focusField(m_file);
    return false;
}

// apply() calls this with the lock held and marks the set modified afterwards.
void CSetPPGeneral::store(CSet& set) {
    set.szName.assign(toRecordText(m_name->text()));
    set.imgBase.szPath.assign(toPathText(m_file->text()));
}

} // namespace obrix

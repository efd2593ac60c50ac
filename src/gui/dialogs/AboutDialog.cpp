/*
 * Builds the fixed-size box with the program's icon, product name and version, closed by its OK
 * button. All the work is done in the constructor, which takes the version text from versionLine;
 * the child widgets belong to the dialog.
 */
#include "dialogs/AboutDialog.h"

#include "resources/ControlHelp.h"

#include "resources/Pictures.h"
#include "resources/ResourceIds.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

namespace obrix {

namespace {
constexpr int kVersionMajor = 1;
constexpr int kVersionMinor = 0;
constexpr int kVersionPatch = 0;
} // namespace

// Gives "version 1.0.0 " with the present constants; the blank before the empty last part stays.
QString CAboutDlg::versionLine() {
    return QStringLiteral("version %1.%2.%3 %4")
        .arg(kVersionMajor)
        .arg(kVersionMinor)
        .arg(kVersionPatch)
        .arg(QString());
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(res::idName(res::IDD_ABOUTBOX));
    setWindowTitle(QStringLiteral("About Obrix"));
    auto* icon = new QLabel(this);
    icon->setPixmap(res::programIcon().pixmap(32, 32));
    auto* product = new QLabel(QStringLiteral("Obrix Control Console"), this);
    auto* version = new QLabel(versionLine(), this);
    version->setObjectName(res::idName(res::IDC_VERSION));
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(res::idName(res::IDOK));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* grid = new QGridLayout(this);
    grid->addWidget(icon, 0, 0, 2, 1, Qt::AlignTop);
    grid->addWidget(product, 0, 1);
    grid->addWidget(version, 1, 1);
    grid->addWidget(ok, 0, 2, Qt::AlignTop);
    grid->setColumnStretch(1, 1);
    res::applyControlHelp(this, res::IDD_ABOUTBOX);
    // Measured last, once the layout holds all the widgets. Each side is at least the given
    // minimum: a hint of 260 by 90 gives 300 by 90.
    setFixedSize(sizeHint().expandedTo(QSize(300, 80)));
}

} // namespace obrix

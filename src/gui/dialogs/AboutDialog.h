#pragma once

#include <QDialog>

namespace obrix {

// Dialog 100, "About Obrix": the icon, the product line and the version.
class CAboutDlg final : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
    // "version %d.%d.%d %s" with an empty last part, so it ends in a blank.
    static QString versionLine();
};

} // namespace obrix

#pragma once

#include "setsheet/SetPageBase.h"

#include <array>
#include <cstdint>
#include <string>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace obrix {

// General page: the set's name and base image, with facts about the image.
class CSetPPGeneral : public CSetPropPage {
    Q_OBJECT
public:
    CSetPPGeneral();

    // After first activation, when the file edit loses the focus and after
    // a file was chosen: the image reference follows the file edit.
    void refreshImage();

protected:
    void load(const CSet& set) override;
    bool check() override;
    void store(CSet& set) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void browse();
    void resize();
    void blankImageFacts();

    QLineEdit* m_name;
    QLineEdit* m_file;
    QPushButton* m_browse;
    QPushButton* m_resize;
    QLabel* m_created;
    QLabel* m_driveSize;
    QPlainTextEdit* m_description;
    bool m_refreshing = false;
};

} // namespace obrix

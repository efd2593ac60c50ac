#pragma once

#include "model/ImageRef.h"

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace obrix {

class Prompt;
class SpinButton;

// Dialog 140, "Image Selection Properties": the partitions of a set's base
// image, a fixed size or a percentage of the target drive for each
// resizable one, and the image's extra command-line switches. It edits a
// working copy; the caller's reference changes only on OK.
class CImageSelectionDlg final : public QDialog {
    Q_OBJECT
public:
    CImageSelectionDlg(CImageRef& ref, bool readOnly, Prompt& prompt, QWidget* parent = nullptr);
    ~CImageSelectionDlg() override;

    // Modal; true for OK.
    bool run();

    const CImageRef& workingCopy() const { return m_work; }
    int sizeMode() const { return m_sizeMode; }

    void accept() override;

    // The standard messages for a number outside its allowed range.
    static QString rangeMessage(int low, int high);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void initialise();
    void fillList();
    // The row's partition, or the selected one's.
    void showPartition(QTreeWidgetItem* row = nullptr);
    void applyEnablingRules();
    // Reads and checks the values of the shown partition and stores them.
    bool takeValues();
    bool readNumber(QLineEdit* edit, int low, int high, int& value);
    void onCurrentRowChanged(QTreeWidgetItem* now, QTreeWidgetItem* previous);
    void onRadioClicked();
    CPartitionEntry* entryOf(QTreeWidgetItem* item) const;
    QTreeWidgetItem* selectedRow() const;
    static QString newSizeText(const CPartitionEntry& e);

    CImageRef& m_ref;
    bool m_readOnly;
    Prompt& m_prompt;
    CImageRef m_work;

    int m_sizeMode = -1;
    int m_fixedSize = 0;
    int m_percentage = 0;
    int m_maximum = 0;
    int m_minimum = 0;
    QTreeWidgetItem* m_shownRow = nullptr;
    bool m_reverting = false;

    QLabel* m_fileName;
    QLabel* m_minDrive;
    QLabel* m_origDrive;
    QTreeWidget* m_list;
    QRadioButton* m_fixedRadio;
    QRadioButton* m_percentRadio;
    QLineEdit* m_fixedEdit;
    SpinButton* m_fixedSpin;
    QLineEdit* m_percentEdit;
    SpinButton* m_percentSpin;
    QLineEdit* m_minEdit;
    QLineEdit* m_maxEdit;
    QLineEdit* m_switches;
    QPushButton* m_ok;
    QPushButton* m_cancel;
    QPushButton* m_help;
};

} // namespace obrix

#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <mutex>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QRadioButton;
class QVBoxLayout;

namespace obrix {

class CSet;
class CSetPropSheet;

// A button that only shows (DNS/WINS, Resize) stays usable on a read-only
// sheet; it carries this property set to true.
inline constexpr const char* kViewOnlyProperty = "obrixViewOnly";
class Prompt;

// One page of the set property sheet. It loads its values from the set on
// its first activation only, keeps them in its controls while the user
// edits, and writes them back when the sheet applies. A page never shown
// writes nothing.
class CSetPropPage : public QWidget {
    Q_OBJECT
public:
    CSetPropPage(int templateId, const QString& title);

    int templateId() const { return m_templateId; }
    // The bitmap that covers the page.
    int pictureId() const;
    // Where the page's emblem goes: the largest square (40 to 120 pixels)
    // that no control covers, nearest the lower right corner; empty when
    // there is none.
    QRect emblemBox() const;
    QString title() const { return m_title; }

    void setSheet(CSetPropSheet* sheet) { m_sheet = sheet; }
    CSetPropSheet* sheet() const { return m_sheet; }

    // First activation fills the page; later ones do nothing.
    void activate();
    bool activated() const { return m_activated; }

    // The page's checks, then its values into the set under the lock; the
    // set is marked modified. False keeps the sheet open on this page (the
    // focus is on the offending field). A page without a set refuses.
    bool apply();

    bool isModified() const { return m_modified; }
    void setModified(bool modified = true);
    // Puts the focus back on the field a refused apply named.
    void refocus();

protected:
    void paintEvent(QPaintEvent* event) override;
    // A new palette (the desktop's theme changed) draws the picture anew.
    void changeEvent(QEvent* event) override;

    virtual void load(const CSet& set) = 0;
    // Field checks before anything is written; the page shows the message
    // and puts the focus on the field.
    virtual bool check() = 0;
    virtual void store(CSet& set) = 0;
    // The enabling rules; they run after filling and after every choice.
    virtual void updateEnabling() {}

    bool readOnly() const;
    bool onlyPage() const;
    Prompt& prompt() const;
    std::recursive_mutex& setLock() const;
    CSet* set() const;

    // Enables an input control unless the sheet is read-only.
    void enableInput(QWidget* w, bool on) const;
    // Puts the focus on a field after a refused check.
    void focusField(QLineEdit* field);

    // Building blocks; every control carries its number as object name.
    QLineEdit* edit(int id, int maxLength);
    QCheckBox* checkBox(int id, const QString& text);
    QRadioButton* radio(int id, const QString& text);
    // The main radio group: index 0 is id 3200.
    QRadioButton* mainRadio(int id, int index, const QString& text);
    int mainIndex() const;
    void setMainIndex(int index);
    // The choice byte of the main group and the prompt box.
    std::uint8_t choiceByte(const QCheckBox* promptBox) const;
    void takeChoiceByte(std::uint8_t f, QCheckBox* promptBox);

    // Marks the page modified on user edits of these controls.
    void watch(QLineEdit* e);
    void watch(QCheckBox* c);

    QVBoxLayout* m_layout;

private:
    int m_templateId;
    QString m_title;
    QPixmap m_picture;
    CSetPropSheet* m_sheet = nullptr;
    QButtonGroup* m_main;
    int m_appliedIndex = -1;
    int m_loadedIndex = 0;
    QLineEdit* m_failedField = nullptr;
    bool m_activated = false;
    bool m_modified = false;
};

} // namespace obrix

#pragma once

#include <QDialog>
#include <QPixmap>
#include <QPushButton>
#include <QWidget>

#include <array>
#include <mutex>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QStackedWidget;

namespace obrix {

class CSet;
class CSetWizPSheet;
class Prompt;

inline constexpr std::string_view kMsgInsufficientMemory =
    "Insufficient Memory to Complete This Operation";

// Runs the new-set wizard on a fresh set. After Finish the set holds what
// the pages stored and its nNewComputers computers, and is marked
// modified; false (cancelled, or a computer could not be added) means the
// caller discards the set. `lock` is the set collection lock.
bool runNewSetWizard(QWidget* parent, CSet& set, std::recursive_mutex& lock, Prompt& prompt);

// A push button that paints itself from its picture.
class CWizBitmapButton : public QPushButton {
    Q_OBJECT
public:
    explicit CWizBitmapButton(QWidget* parent = nullptr) : QPushButton(parent) {}
    void setPicture(const QPixmap& picture);
    const QPixmap& picture() const { return m_picture; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap m_picture;
};

// One step of the wizard: it paints no background of its own, so the
// sheet's picture shows behind its controls.
class CSetWizPage : public QWidget {
    Q_OBJECT
public:
    CSetWizPage(int templateId, const QString& caption, int bitmapId);
    void setSheet(CSetWizPSheet* sheet) { m_sheet = sheet; }
    const QPixmap& picture() const { return m_picture; }
    QString caption() const { return m_caption; }

    // Becoming the current step.
    virtual void onSetActive() {}
    // Moving on (Next, Back): takes the controls' values into the set.
    // False keeps the step, after its message.
    virtual bool takeData() { return true; }

protected:
    CSet& set() const;
    std::recursive_mutex& setLock() const;
    Prompt& prompt() const;
    QLineEdit* edit(int id);

private:
    CSetWizPSheet* m_sheet = nullptr;
    QString m_caption;
    QPixmap m_picture;
};

// Step 1: the set's name and the number of computers.
class CSetWizPPGeneral : public CSetWizPage {
    Q_OBJECT
public:
    CSetWizPPGeneral();
    void onSetActive() override;
    bool takeData() override;

private:
    void step(int delta);
    QLineEdit* m_name;
    QLineEdit* m_count;
    bool m_filled = false;
};

// Step 2: the base image file and what it says of itself.
class CSetWizPPBaseImage : public CSetWizPage {
    Q_OBJECT
public:
    CSetWizPPBaseImage();
    void onSetActive() override;
    bool takeData() override;
    // The file edit lost the focus.
    void fileLeft();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void clearDetails();
    void browse();
    void resize();

    QLineEdit* m_file;
    QPushButton* m_browse;
    QLabel* m_created;
    QLabel* m_driveSize;
    QPlainTextEdit* m_description;
    QPushButton* m_resize;
    bool m_filled = false;
};

// Step 3: optional settings, each in the matching property page.
class CSetWizPPMainOptions : public CSetWizPage {
    Q_OBJECT
public:
    CSetWizPPMainOptions();
    void onSetActive() override;
    // Whether the button's page was confirmed with OK.
    bool confirmed(int i) const { return m_confirmed[static_cast<std::size_t>(i)]; }

private:
    void open(int i);
    std::array<CWizBitmapButton*, 4> m_buttons{};
    std::array<QPixmap, 4> m_unset;
    std::array<QPixmap, 4> m_set;
    std::array<bool, 4> m_confirmed{};
};

// The wizard: three steps over a set owned by the caller, in a window
// without frame or title bar.
class CSetWizPSheet : public QDialog {
    Q_OBJECT
public:
    CSetWizPSheet(CSet& set, std::recursive_mutex& lock, Prompt& prompt,
                  QWidget* parent = nullptr);

    CSet& set() const { return m_set; }
    std::recursive_mutex& lock() const { return m_lock; }
    Prompt& prompt() const { return m_prompt; }
    int currentStep() const;
    CSetWizPage* step(int i) const { return m_pages[static_cast<std::size_t>(i)]; }

    // A page hands its picture over when it becomes active.
    void setPicture(const QPixmap& picture);
    void next();
    void back();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showStep(int i);

    CSet& m_set;
    std::recursive_mutex& m_lock;
    Prompt& m_prompt;
    std::array<CSetWizPage*, 3> m_pages{};
    QStackedWidget* m_stack;
    QPushButton* m_back;
    QPushButton* m_next;
    QPushButton* m_finish;
    QPushButton* m_cancel;
    QPixmap m_picture;
};

} // namespace obrix

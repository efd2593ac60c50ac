#pragma once

#include "dialogs/AliasStore.h"

#include <QDialog>
#include <QStringList>
#include <QTreeWidget>

#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;

namespace obrix {

class CZVListView;
class DragImage;
class Prompt;
class SettingsStore;

// Dialog 134: one alias, added ("Add Computer Alias") or edited ("Edit
// Computer Alias").
class CAliasEditDlg final : public QDialog {
    Q_OBJECT
public:
    enum class Mode { Add, Edit };
    CAliasEditDlg(Mode mode, const QString& text, QWidget* parent = nullptr);
    QString text() const;
    QLineEdit* field() const { return m_edit; }

private:
    QLineEdit* m_edit;
};

// The alias list control 1071; in view mode also the source of alias drags
// onto the list views.
class AliasListWidget final : public QTreeWidget {
    Q_OBJECT
public:
    explicit AliasListWidget(QWidget* parent);
    ~AliasListWidget() override;

    void setDragSource(bool on) { m_dragSource = on; }
    void beginDrag(int row, QPoint globalStart);
    void dragMoveTo(QPoint global);
    void endDragAt(QPoint global);
    bool isDragging() const { return m_dragging; }

Q_SIGNALS:
    void insertPressed();
    void deletePressed();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    CZVListView* m_target = nullptr;
    QWidget* m_windowUnderCursor = nullptr;
    std::unique_ptr<DragImage> m_image;
    bool m_dragSource = false;
    bool m_dragging = false;
    int m_sourceRow = -1;
    int m_pressRow = -1;
    QPoint m_pressPos;
};

// Dialog 130, "Computer Aliases": the process-wide alias list, either as the
// main window's tool window (view mode: add, remove, edit, drag onto the
// computers) or as the computer list's modal pick list (pick mode).
class CAliasDlg final : public QDialog {
    Q_OBJECT
public:
    CAliasDlg(AliasStore& aliases, SettingsStore& settings, Prompt* prompt, bool pickMode,
              QWidget* parent = nullptr);
    ~CAliasDlg() override;

    bool isPickMode() const { return m_pick; }
    AliasListWidget* list() const { return m_list; }
    // After OK in pick mode: the chosen aliases, in row order.
    const QStringList& result() const { return m_result; }
    const std::vector<AliasStore::Entry>& resultEntries() const { return m_resultEntries; }

    // Rebuilds the rows from the alias list (after anyone reloaded it).
    void fillRows();
    void addAlias();
    void removeSelected();
    void editSelected();

    // The owner is being closed or minimised: keep the shown state.
    void ownerClosing();
    void savePlacement(unsigned showCmd);

    void accept() override;
    void reject() override;

    // Shown at start (saved as visible) and waiting for its owner to show.
    bool waitsForOwner() const { return m_showWithOwner; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void restorePlacement();
    void showWithOwner();
    void insertRow(AliasStore::Entry entry);
    void chooseSelected();
    void updateRemoveButton();
    void reportFailedSave();
    static void refillViewWindows(const CAliasDlg* except);

    AliasStore& m_aliases;
    SettingsStore& m_settings;
    Prompt* m_prompt;
    bool m_pick;
    bool m_placementSaved = false;
    bool m_showWithOwner = false;
    AliasListWidget* m_list;
    QPushButton* m_add;
    QPushButton* m_remove;
    QPushButton* m_ok;
    QPushButton* m_cancel;
    QStringList m_result;
    std::vector<AliasStore::Entry> m_resultEntries;
};

} // namespace obrix

#pragma once

#include "base/FixedText.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <mutex>
#include <vector>

class QDialogButtonBox;
class QPushButton;
class QTabWidget;

namespace obrix {

class CSet;
struct CImageRef;
class CSetPropPage;
class Prompt;

// Which pages a sheet shows: all five, or the one a caller asks for (the
// General page when an invalid set is queued, one settings page from the
// new-set wizard).
enum class SetSheetPage { All, General, CompName, TcpIp, NwClient, Licensing };

// What the pages need from the rest of the program. The application fills
// these in once; tests set their own.
struct SetSheetServices {
    // The document's image file chooser; false when cancelled.
    std::function<bool(FixedText<260>& path)> browseImageFile;
    // The image selection and partition resize dialog on an image reference;
    // true when it was closed with OK.
    std::function<bool(QWidget* parent, CImageRef& image, bool readOnly)> resizeImage;
    // Messages and questions; the console's prompt when none is set.
    Prompt* prompt = nullptr;
};
SetSheetServices& setSheetServices();

// Shows the set property sheet modally on `set`. `lock` guards the set (the
// set collection lock, or the job queue lock for a job's set copy); the
// pages take it while they read or write the set. Read-only disables every
// input control. `title` replaces the default caption "Property Sheet".
// True when closed with OK.
bool showSetProperties(QWidget* parent, CSet& set, std::recursive_mutex& lock, bool readOnly,
                       const QString& title = {}, SetSheetPage page = SetSheetPage::All);

// The set property sheet: five tabbed pages over one set, or one page.
class CSetPropSheet : public QDialog {
    Q_OBJECT
public:
    CSetPropSheet(CSet& set, std::recursive_mutex& lock, SetSheetPage page = SetSheetPage::All,
                  QWidget* parent = nullptr);
    ~CSetPropSheet() override;

    // Set by the caller before showing.
    void setReadOnly(bool readOnly) { m_readOnly = readOnly; }
    bool readOnly() const { return m_readOnly; }

    CSet* set() const { return m_set; }
    std::recursive_mutex& lock() const { return m_lock; }
    int pageCount() const { return static_cast<int>(m_pages.size()); }
    CSetPropPage* page(int i) const { return m_pages[static_cast<std::size_t>(i)]; }
    Prompt& prompt() const;

    // A page reports an edit; Apply becomes available.
    void pageChanged();
    // OK and Apply: every page shown so far applies, in order. False keeps
    // the sheet open on the page that refused.
    bool applyPages();

    void setActivePage(int i);
    QPushButton* applyButton() const { return m_apply; }

    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void activateCurrent();

    CSet* m_set;
    std::recursive_mutex& m_lock;
    bool m_readOnly = false;
    std::vector<CSetPropPage*> m_pages;
    QTabWidget* m_tabs = nullptr;
    QDialogButtonBox* m_buttons = nullptr;
    QPushButton* m_apply = nullptr;
};

} // namespace obrix

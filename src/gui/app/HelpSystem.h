#pragma once

#include <QPointer>
#include <QString>

class QEvent;
class QTextBrowser;
class QWidget;

namespace obrix {

// Help topic keywords of the shipped help pages.
namespace help {
inline const char* const kQuickStart = "Quick Start Guide";
inline const char* const kShortList = "Short List";
inline const char* const kTechSupport = "Technical Support";
inline const char* const kClient = "Obrix Client";
inline const char* const kMaster = "Obrix Master";
inline const char* const kConfigTool = "Obrix Configuration Tool";
} // namespace help

// Where help calls end: the help window over the pages that ship with the
// program, and the help text of one dialog control.
class HelpBackend {
public:
    virtual ~HelpBackend() = default;
    // The standard help call: a topic keyword (HELP_KEY), the contents
    // (HELP_FINDER) or the help on a context number (HELP_CONTEXT).
    virtual void showHelp(const QString& keyword, int command) = 0;
    // Help on the dialog control under the focused window.
    virtual void showControlHelp(QWidget* focused, QWidget* control) = 0;
};

// The shipped help window and the controls' own "What's This?" texts.
class HelpWindowBackend final : public HelpBackend {
public:
    HelpWindowBackend();
    ~HelpWindowBackend() override;
    void showHelp(const QString& keyword, int command) override;
    void showControlHelp(QWidget* focused, QWidget* control) override;

    QWidget* window() const;
    // The control text shown last, for the tests.
    QString lastControlHelp() const { return m_lastControlHelp; }
    // Puts a window wholly on the screen of `anchor`, beside or over it.
    static void placeNear(QWidget* window, const QWidget* anchor);
    // The page shown for a keyword; the contents for an unknown one.
    static QString pageFor(const QString& keyword);

private:
    QPointer<QTextBrowser> m_browser;
    QString m_lastControlHelp;
};

// The application's help call: a focused control numbered 1000 to 32767
// gets its own help; everything else goes to the standard help.
class HelpRouter {
public:
    explicit HelpRouter(HelpBackend& backend) : m_backend(backend) {}

    static bool isContextHelpId(int id);
    // The number a widget carries as its object name, or -1.
    static int controlId(const QWidget* widget);
    // The widget itself or the nearest of its parents within its window that
    // carries a context help number (the focus may sit inside a control, as
    // in a spin button's arrows), or null.
    static QWidget* helpControl(QWidget* widget);

    // F1: on a numbered control in any window, the control's help; in a
    // modal dialog otherwise, the standard help (the main window's own Help
    // command cannot see the key there). True when the key was used.
    bool handleHelpKey(QEvent* event);

    void WinHelp(const QString& keyword, int command);
    HelpBackend& backend() { return m_backend; }

private:
    HelpBackend& m_backend;
};

} // namespace obrix

/*
 * Answers help requests either with a page in a help window or with the text of a single control.
 * HelpRouter looks at the focused widget first: when it or a parent inside the same window has a
 * context help number as its object name, the backend shows that control's text. Otherwise
 * HelpWindowBackend maps the keyword to a page and shows it in one browser window, which is reused
 * and moved under the modal dialog that is active. The pages must be registered as resources
 * before they are loaded, which the backend's constructor sees to.
 */
#include "app/HelpSystem.h"

#include "resources/ResourceIds.h"

#include <QApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QTextBrowser>
#include <QUrl>
#include <QWhatsThis>

#include <map>

// The help pages are compiled into the GUI library; a static library's
// resources are registered by hand.
static void registerHelpPages() {
    // Q_INIT_RESOURCE cannot be used inside a namespace, which is why this function stands outside
    // obrix.
    Q_INIT_RESOURCE(help);
}

namespace obrix {

namespace {

void ensureHelpPages() {
    // The static initialiser runs the registration once, however often this is called.
    static const bool registered = (registerHelpPages(), true);
    (void)registered;
}

const std::map<QString, QString>& topicPages() {
    static const std::map<QString, QString> pages{
        {QString::fromLatin1(help::kQuickStart), QStringLiteral("quickstart.html")},
        {QString::fromLatin1(help::kShortList), QStringLiteral("shortlist.html")},
        {QString::fromLatin1(help::kTechSupport), QStringLiteral("support.html")},
        {QString::fromLatin1(help::kClient), QStringLiteral("client.html")},
        {QString::fromLatin1(help::kMaster), QStringLiteral("master.html")},
        {QString::fromLatin1(help::kConfigTool), QStringLiteral("configtool.html")},
    };
    return pages;
}

} // namespace

HelpWindowBackend::HelpWindowBackend() {
    ensureHelpPages();
}

// Shrinks the window to fit the screen, then places it with an allowance for the frame. On a
// screen 1920 wide starting at 0, a window 640 wide counts as 656: an anchor ending at 1000 gets
// it at 1001, while one ending at 1500 gets it over its centre, since 2156 is past the edge.
void HelpWindowBackend::placeNear(QWidget* window, const QWidget* anchor) {
    const QScreen* screen = anchor ? anchor->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect avail = screen->availableGeometry();
    // Room for a frame the window manager adds.
    constexpr int kFrame = 32;
    QSize size = window->size().boundedTo(avail.size() - QSize(kFrame, kFrame));
    window->resize(size);
    size += QSize(kFrame / 2, kFrame);
    // Beside the anchor's right edge when it fits there, else over its centre.
    QPoint at;
    if (anchor && anchor->isVisible()) {
        const QRect a = anchor->frameGeometry();
        at = a.right() + size.width() <= avail.right()
                 ? QPoint(a.right() + 1, a.top())
                 : a.center() - QPoint(size.width() / 2, size.height() / 2);
    } else {
        at = avail.center() - QPoint(size.width() / 2, size.height() / 2);
    }
    // The size was cut by kFrame before the allowance was added, so it never exceeds the screen
    // and the upper bound stays at or above the lower, as std::clamp requires.
    at.setX(std::clamp(at.x(), avail.left(), avail.right() + 1 - size.width()));
    at.setY(std::clamp(at.y(), avail.top(), avail.bottom() + 1 - size.height()));
    window->move(at);
}

HelpWindowBackend::~HelpWindowBackend() {
    // A dialog that owned the browser may have deleted it already; the QPointer is null then and
    // the delete does nothing.
    delete m_browser.data();
}

QWidget* HelpWindowBackend::window() const {
    return m_browser.data();
}

QString HelpWindowBackend::pageFor(const QString& keyword) {
    ensureHelpPages();
    const auto& pages = topicPages();
    auto it = pages.find(keyword);
    return it == pages.end() ? QStringLiteral("index.html") : it->second;
}

void HelpWindowBackend::showHelp(const QString& keyword, int command) {
    // Help asked for in a modal dialog belongs to that dialog: a window of
    // its own would be shut out by it and could open behind it.
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == m_browser.data())
        modal = nullptr;
    // Hiding it first makes the visibility test below place it anew beside its new owner.
    // Qt::Window is passed again because a parent change would otherwise make it an embedded
    // child.
    if (m_browser && m_browser->parentWidget() != modal) {
        m_browser->hide();
        m_browser->setParent(modal, Qt::Window);
    }
    if (!m_browser) {
        m_browser = new QTextBrowser(modal);
        m_browser->setWindowFlags(Qt::Window);
        m_browser->setObjectName(QStringLiteral("HelpWindow"));
        m_browser->setWindowTitle(QStringLiteral("Obrix Management Console Help"));
        m_browser->setSearchPaths({QStringLiteral(":/help")});
        m_browser->setOpenExternalLinks(true);
        m_browser->resize(640, 520);
    }
    // A window already on view stays where the user put it.
    if (!m_browser->isVisible())
        placeNear(m_browser, modal ? modal : QApplication::activeWindow());
    const QString page = command == res::HELP_KEY ? pageFor(keyword) : QStringLiteral("index.html");
    m_browser->setSource(QUrl(QStringLiteral("qrc:/help/") + page));
    m_browser->show();
    m_browser->raise();
    m_browser->activateWindow();
}

void HelpWindowBackend::showControlHelp(QWidget* focused, QWidget* control) {
    QWidget* w = control ? control : focused;
    if (!w)
        return;
    // The "What's This?" text comes first and the tool tip stands in when there is none.
    const QString text = w->whatsThis().isEmpty() ? w->toolTip() : w->whatsThis();
    m_lastControlHelp = text;
    QWhatsThis::showText(w->mapToGlobal(w->rect().center()), text, w);
}

bool HelpRouter::isContextHelpId(int id) {
    return id >= res::kFirstContextHelpId && id <= res::kLastContextHelpId;
}

// The whole object name has to be a number: "1001" gives 1001, "HelpWindow" gives -1.
int HelpRouter::controlId(const QWidget* widget) {
    if (!widget)
        return -1;
    bool ok = false;
    const int id = widget->objectName().toInt(&ok);
    return ok ? id : -1;
}

// The number is tested before the window check, so a window that carries one itself still counts,
// but the search does not go on into its owner.
QWidget* HelpRouter::helpControl(QWidget* widget) {
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        if (isContextHelpId(controlId(w)))
            return w;
        if (w->isWindow())
            break;
    }
    return nullptr;
}

// A numbered control with the focus takes precedence over the keyword, which is then ignored, even
// when a menu command asked for a topic.
void HelpRouter::WinHelp(const QString& keyword, int command) {
    QWidget* focused = QApplication::focusWidget();
    if (QWidget* control = helpControl(focused)) {
        m_backend.showControlHelp(focused, control);
        return;
    }
    m_backend.showHelp(keyword, command);
}

bool HelpRouter::handleHelpKey(QEvent* event) {
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_F1 || key->modifiers() != Qt::NoModifier)
        return false;
    // Returning false leaves the key to the normal shortcut handling, such as the main window's
    // Help action.
    if (!helpControl(QApplication::focusWidget()) && !QApplication::activeModalWidget())
        return false;
    WinHelp(QString(), res::HELP_FINDER);
    return true;
}

} // namespace obrix

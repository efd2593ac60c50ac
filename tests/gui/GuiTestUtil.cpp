/*
 * Polls from the event loop with a zero-interval timer until a visible modal widget is active,
 * then runs the callback on it once.
 */
#include "GuiTestUtil.h"

#include <QTimer>

#include <memory>

namespace obrix::test {

void onNextModal(std::function<void(QWidget*)> act) {
    auto* timer = new QTimer(qApp);
    timer->setInterval(0);
    auto shared = std::make_shared<std::function<void(QWidget*)>>(std::move(act));
    QObject::connect(timer, &QTimer::timeout, timer, [timer, shared] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        // Stopped first, because the callback may run a nested event loop in which the timer would
        // fire again.
        timer->stop();
        timer->deleteLater();
        (*shared)(modal);
    });
    timer->start();
}

} // namespace obrix::test

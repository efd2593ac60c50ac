#pragma once

#include <QApplication>
#include <QString>
#include <QWidget>

#include <functional>

namespace obrix::test {

// Runs `act` on the next modal dialog once it is up (the dialog's exec()
// keeps running the event loop, so this needs no waiting on the clock).
void onNextModal(std::function<void(QWidget*)> act);

// A child by its resource number.
template <class T> T* byId(QObject* parent, int id) {
    return parent->findChild<T*>(QString::number(id));
}

} // namespace obrix::test

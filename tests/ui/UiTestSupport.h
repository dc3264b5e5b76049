// What the window tests share: one QApplication for the whole run (made on first use, so listing the
// tests needs no display), widget look-up by control id, and a watch on cross-thread widget warnings.
#pragma once

#include <QApplication>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

#include "resources/Resource.h"

QApplication& EnsureApplication();

// Qt's warnings about objects used from the wrong thread since the last call, then forgets them.
QStringList TakeThreadWarnings();

// Lets the event loop run until the condition holds; false after timeoutMs.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 5000);

template <class T>
T* FindControl(QObject& root, const CResourceId& id) {
    return root.findChild<T*>(QString::fromUtf8(id.name));
}

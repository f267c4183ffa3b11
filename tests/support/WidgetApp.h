#pragma once
// Test support: the QApplication of a test program that drives real widgets,
// on the offscreen platform unless QT_QPA_PLATFORM names another, so that
// widget tests run without a display. Made on first use and kept to the end
// of the process. Main thread only. Header-only; link Qt Widgets.

#include <QApplication>

#include <cerrno>

namespace tv::test {

inline QApplication& widgetApp()
{
    if (!QCoreApplication::instance()) {
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char* argv[] = {program_invocation_name, nullptr};
        new QApplication(argc, argv);
    }
    return *qobject_cast<QApplication*>(QCoreApplication::instance());
}

} // namespace tv::test

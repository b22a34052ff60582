// GoogleTest entry with a Qt application object, so timers, sockets and
// coroutines have an event loop to run on.
#include <gtest/gtest.h>

#ifdef LERNOX_GUI_TEST_MAIN
#include <QApplication>
using App = QApplication;
#else
#include <QCoreApplication>
using App = QCoreApplication;
#endif
#include <QStandardPaths>

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    App app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("LernoxTests"));
    QCoreApplication::setApplicationName(QStringLiteral("LernoxTests"));
    QStandardPaths::setTestModeEnabled(true);
    return RUN_ALL_TESTS();
}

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
    // Test discovery runs the binary at build time, outside the tests' environment and
    // possibly without a display; GUI tests must still start there.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    App app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("LernoxTests"));
    QCoreApplication::setApplicationName(QStringLiteral("LernoxTests"));
    QStandardPaths::setTestModeEnabled(true);
    return RUN_ALL_TESTS();
}

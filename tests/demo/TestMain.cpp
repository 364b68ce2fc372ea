// The demo tests run inside one QApplication (offscreen in the test command).
#include "tests/support/Process.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");  // also when the build lists the tests
    // Settings the tests' dialogs and the programs they start write go to a folder of
    // their own, never to the user's.
    const TempDirectory settings("DemoTestSettings");
    if (settings.Path.empty() || setenv("XDG_CONFIG_HOME", settings.Path.c_str(), 1) != 0)
        return 1;
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}

// The demo tests run inside one QApplication (offscreen in the test command).
#include "demo/ReceiveBudget.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");  // also when the build lists the tests
    ReturnLargeBlocksToTheSystem();  // as the program does at start-up
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}

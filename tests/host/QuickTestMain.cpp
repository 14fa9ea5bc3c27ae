// Test main of the tests that load the host's views: an application offscreen, drawing in
// software, so that they need no display and draw the same everywhere. A widget application,
// as the program runs: Qt Test's mouse helpers take the application for one.
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}

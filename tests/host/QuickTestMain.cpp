// Test main of the tests that load the host's views: a GUI application offscreen, drawing in
// software, so that they need no display and draw the same everywhere.
#include <gtest/gtest.h>

#include <QGuiApplication>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication application(argc, argv);
    return RUN_ALL_TESTS();
}

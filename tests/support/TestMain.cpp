// Test main: a Qt application object exists for every test, so that sockets, timers and
// queued calls work; tests drive its event loop with test::waitUntil.
#include <gtest/gtest.h>

#include <QCoreApplication>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}

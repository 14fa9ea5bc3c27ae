// Test main of the tests that need a real toolkit on the X display: a widget application on
// xcb (shown injected input; the clipboard as the display's CLIPBOARD selection shared with
// other programs). Without a display (listing the tests) a core application does.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>

#include <memory>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    std::unique_ptr<QCoreApplication> application;
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        application = std::make_unique<QCoreApplication>(argc, argv);
    } else {
        qputenv("QT_QPA_PLATFORM", "xcb");
        application = std::make_unique<QApplication>(argc, argv);
    }
    return RUN_ALL_TESTS();
}

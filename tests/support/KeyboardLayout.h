#pragma once

#include "Commands.h"

#include <QRegularExpression>
#include <QString>

namespace tovari::test {

// The layout of the shared display is changed for one test and put back whatever happens.
// Hold the DisplayInputLock while it lives: the keymap is every test's on the display.
class KeyboardLayout {
public:
    explicit KeyboardLayout(const QString& layout)
    {
        const QString query = runCommand(QStringLiteral("setxkbmap"), {QStringLiteral("-query")});
        const auto match = QRegularExpression(QStringLiteral(R"(^layout:\s*(\S+))"), QRegularExpression::MultilineOption).match(query);
        saved_ = match.hasMatch() ? match.captured(1) : QStringLiteral("us");
        runCommand(QStringLiteral("setxkbmap"), {QStringLiteral("-layout"), layout});
    }
    ~KeyboardLayout() { runCommand(QStringLiteral("setxkbmap"), {QStringLiteral("-layout"), saved_}); }
    KeyboardLayout(const KeyboardLayout&) = delete;
    KeyboardLayout& operator=(const KeyboardLayout&) = delete;

private:
    QString saved_;
};

}  // namespace tovari::test

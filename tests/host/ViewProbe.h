#pragma once

// Reading and pressing the controls of a host view the way a person would see them: by object
// name, their text, whether they are on screen and whether they can be pressed.

#include <QQuickItem>
#include <QQuickView>
#include <QTest>

namespace tovari::test {

inline QQuickItem* findItem(const QQuickView& view, const char* name)
{
    return view.rootObject() ? view.rootObject()->findChild<QQuickItem*>(QString::fromLatin1(name)) : nullptr;
}

inline bool shows(const QQuickView& view, const char* name)
{
    const QQuickItem* found = findItem(view, name);
    return found && found->isVisible();
}

inline QString textOf(const QQuickView& view, const char* name)
{
    const QQuickItem* found = findItem(view, name);
    return found ? found->property("text").toString() : QStringLiteral("<no %1>").arg(QLatin1String(name));
}

inline bool canPress(const QQuickView& view, const char* name)
{
    const QQuickItem* found = findItem(view, name);
    return found && found->isEnabled();
}

// A click at the middle of the item, or at `at` inside it.
inline bool click(QQuickView& view, const char* name, std::optional<QPointF> at = std::nullopt)
{
    const QQuickItem* target = findItem(view, name);
    if (!target)
        return false;
    const QPointF inside = at.value_or(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(&view, Qt::LeftButton, {}, target->mapToScene(inside).toPoint());
    return true;
}

// Shows the view offscreen and waits until it is drawn; clicks and keys need that.
inline bool showView(QQuickView& view)
{
    view.show();
    return QTest::qWaitForWindowExposed(&view);
}

}  // namespace tovari::test

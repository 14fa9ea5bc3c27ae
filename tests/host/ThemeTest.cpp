// The theme's own rules, read from the compiled interface: the hex colour constructor against
// the tokens, and the capsule button's type size, minimum width and pressed fill.
#include "HostViews.h"

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQuickItem>

namespace tovari {
namespace {

// A QML document that imports the host's module by its resource path and exposes theme values as
// properties, so the test can read them through QObject::property.
const char kProbe[] = R"(
import QtQuick
import "qrc:/qt/qml/TovariHost"
Item {
    property color accentFromHex: Tov.hex(0x8FA8F2, 1)
    property color accentHighBitsIgnored: Tov.hex(0x7F8FA8F2, 1)
    property color accent: Tov.accent
    property color muted: Tov.mut(0.4)
    property color fg: Tov.fg
    CapsuleFill { objectName: "tall"; text: "A"; capsuleHeight: 44 }
    CapsuleFill { objectName: "short"; text: "A"; capsuleHeight: 36 }
}
)";

TEST(Theme, TheHexConstructorMakesTheTokensAndTheCapsuleFollowsItsHeight)
{
    HostViews views;
    // Built on the HostViews engine so that the TovariHost import resolves against the compiled
    // module.
    QQmlComponent component(&views.engine());
    component.setData(kProbe, QUrl(QStringLiteral("qrc:/theme-probe.qml")));
    // create() returns null when compilation fails; the assertion then prints the component's
    // errors.
    std::unique_ptr<QObject> probe(component.create());
    ASSERT_NE(probe, nullptr) << component.errorString().toStdString();

    const QColor accent = probe->property("accent").value<QColor>();
    EXPECT_EQ(accent, QColor(0x8F, 0xA8, 0xF2));
    EXPECT_EQ(probe->property("accentFromHex").value<QColor>(), accent);
    // Bits above the low 24 are ignored, so 0x7F8FA8F2 gives the same colour as 0x8FA8F2.
    EXPECT_EQ(probe->property("accentHighBitsIgnored").value<QColor>(), accent);
    const QColor muted = probe->property("muted").value<QColor>();
    // mut keeps fg's RGB and only sets the alpha, here 0.4.
    EXPECT_EQ(muted.rgb(), probe->property("fg").value<QColor>().rgb());
    EXPECT_NEAR(muted.alphaF(), 0.4, 0.01);

    auto* tall = probe->findChild<QQuickItem*>(QStringLiteral("tall"));
    auto* small = probe->findChild<QQuickItem*>(QStringLiteral("short"));
    ASSERT_TRUE(tall && small);
    // Sizes are points of 1/96 inch: 0.75 typographic points each.
    EXPECT_DOUBLE_EQ(tall->property("font").value<QFont>().pointSizeF() / 0.75, 14.5);
    // A 44-high capsule uses 14.5-pixel type and a 36-high one uses 13, for example 9.75 points /
    // 0.75 = 13.
    EXPECT_DOUBLE_EQ(small->property("font").value<QFont>().pointSizeF() / 0.75, 13);
    EXPECT_EQ(tall->height(), 44);
    // The minimum width applies even when the text is much narrower.
    EXPECT_GE(small->width(), 64) << "a one-letter label still makes a capsule 64 wide";

    auto* fill = small->property("background").value<QQuickItem*>();
    auto* label = small->property("contentItem").value<QQuickItem*>();
    ASSERT_TRUE(fill && label);
    EXPECT_EQ(fill->opacity(), 1);
    small->setProperty("down", true);
    // Pressing dims the background fill to 0.8 while the label stays at full opacity.
    EXPECT_DOUBLE_EQ(fill->opacity(), 0.8) << "the fill while pressed";
    EXPECT_EQ(label->opacity(), 1) << "the label is not dimmed";
}

}  // namespace
}  // namespace tovari

// The status icon's drawing per state, at 1× and 2×: the glyph's colour on a dark or a light
// panel, and the status dot in the top-right corner.
#include "TrayGlyph.h"

#include <gtest/gtest.h>

#include <QColor>

namespace tovari {
namespace {

using State = HostViewModel::HostIconState;

struct GlyphCase {
    const char* name;
    State state;
    bool lightPanel;
    QColor glyph;              // the stand's colour
    std::optional<QColor> dot; // the status dot's colour, or none
};

void PrintTo(const GlyphCase& c, std::ostream* out)
{
    *out << c.name;
}

// Equal but for the rounding of premultiplied alpha.
::testing::AssertionResult near(const QColor& seen, const QColor& wanted)
{
    const int most = std::max({std::abs(seen.red() - wanted.red()), std::abs(seen.green() - wanted.green()),
                               std::abs(seen.blue() - wanted.blue()), std::abs(seen.alpha() - wanted.alpha())});
    if (most <= 2)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << seen.name(QColor::HexArgb).toStdString() << " instead of "
                                         << wanted.name(QColor::HexArgb).toStdString();
}

class TrayGlyphs : public ::testing::TestWithParam<GlyphCase> {};

const QColor kWhite(255, 255, 255);
const QColor kBlack(0, 0, 0);
const QColor kDimWhite = QColor::fromRgbF(1, 1, 1, 0.85f);

TEST_P(TrayGlyphs, DrawTheirColoursAtBothScales)
{
    const GlyphCase& c = GetParam();
    for (const int scale : {1, 2}) {
        SCOPED_TRACE(scale);
        const QImage image = TrayGlyph::draw(c.state, scale, c.lightPanel);
        ASSERT_EQ(image.size(), QSize(21 * scale, 18 * scale));
        EXPECT_EQ(image.devicePixelRatio(), scale);
        // In points from the top-left: the middle of the stand, and the middle of the dot.
        const auto pixel = [&](qreal x, qreal y) { return image.pixelColor(int(x * scale), int(y * scale)); };
        const QColor stand = pixel(8, 14.4);
        EXPECT_TRUE(near(stand, c.glyph)) << "the stand";
        const QColor dot = pixel(18, 3);
        if (c.dot)
            EXPECT_TRUE(near(dot, *c.dot)) << "the dot";
        else
            EXPECT_EQ(dot.alpha(), 0);
        EXPECT_EQ(pixel(1, 16.5).alpha(), 0) << "outside the glyph";
    }
    EXPECT_EQ(TrayGlyph::isTemplate(c.state), c.state != State::approval && c.state != State::streaming);
}

INSTANTIATE_TEST_SUITE_P(
    Tray, TrayGlyphs,
    ::testing::Values(GlyphCase{"IdleOnADarkPanel", State::idle, false, kWhite, std::nullopt},
                      GlyphCase{"IdleOnALightPanel", State::idle, true, kBlack, std::nullopt},
                      GlyphCase{"WaitingDotInTheGlyphColour", State::waiting, false, kWhite, kWhite},
                      GlyphCase{"WaitingOnALightPanel", State::waiting, true, kBlack, kBlack},
                      GlyphCase{"ApprovalAmberOnAnyPanel", State::approval, true, kDimWhite, QColor(0xE9, 0xB8, 0x72)},
                      GlyphCase{"ConnectedWithoutDot", State::connected, false, kWhite, std::nullopt},
                      GlyphCase{"StreamingAccent", State::streaming, false, kDimWhite, QColor(0x8F, 0xA8, 0xF2)}),
    [](const ::testing::TestParamInfo<GlyphCase>& glyph) { return std::string(glyph.param.name); });

}  // namespace
}  // namespace tovari

#include "TrayGlyph.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace tovari {

namespace {

using State = HostViewModel::HostIconState;

const QColor kAmber(0xE9, 0xB8, 0x72);
const QColor kAccent(0x8F, 0xA8, 0xF2);

// The drawing is measured with y upwards from the image's bottom edge; Qt's y runs downwards.
constexpr qreal flip(qreal y) { return TrayGlyph::kHeight - y; }

}  // namespace

bool TrayGlyph::isTemplate(State state)
{
    return state != State::approval && state != State::streaming;
}

QImage TrayGlyph::draw(State state, int scale, bool lightPanel)
{
    QImage image(kWidth * scale, kHeight * scale, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(scale, scale);

    QColor glyph = lightPanel ? QColor(Qt::black) : QColor(Qt::white);
    if (!isTemplate(state))
        glyph = QColor::fromRgbF(1, 1, 1, 0.85f);

    // The glyph's 16 × 16 square starts one point above the bottom edge.
    const auto at = [](qreal x, qreal y) { return QPointF(x, flip(1 + y)); };
    QPen pen(glyph);
    pen.setWidthF(1.5);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The screen: from (2.2, 5.0), 11.6 × 8.4, corner radius 2.
    painter.drawRoundedRect(QRectF(at(2.2, 5.0 + 8.4), QSizeF(11.6, 8.4)), 2, 2);
    // Its lower edge line.
    pen.setWidthF(1.1);
    painter.setPen(pen);
    painter.drawLine(at(3.2, 7.8), at(12.8, 7.8));
    // The dot on it.
    painter.setPen(Qt::NoPen);
    painter.setBrush(glyph);
    painter.drawEllipse(QRectF(at(6.7, 8.8 + 2.6), QSizeF(2.6, 2.6)));
    // The stand, with round caps.
    pen.setWidthF(1.5);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.drawLine(at(5.2, 2.6), at(10.8, 2.6));

    std::optional<QColor> dot;
    if (state == State::waiting)
        dot = glyph;
    else if (state == State::approval)
        dot = kAmber;
    else if (state == State::streaming)
        dot = kAccent;
    if (dot) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(*dot);
        // From (15, 12), 6 across, in image coordinates: the top-right corner.
        painter.drawEllipse(QRectF(QPointF(15, flip(12 + 6)), QSizeF(6, 6)));
    }
    painter.end();
    image.setDevicePixelRatio(scale);
    return image;
}

QIcon TrayGlyph::icon(State state, bool lightPanel)
{
    QIcon icon;
    for (const int scale : {1, 2})
        icon.addPixmap(QPixmap::fromImage(draw(state, scale, lightPanel)));
    return icon;
}

}  // namespace tovari

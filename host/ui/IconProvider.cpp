/*
 * Serves QML image requests with ids like "name/rrggbb". It draws the named SVG from the resources
 * and replaces every drawn pixel's colour with the given one, keeping its coverage.
 */
#include "IconProvider.h"

#include <QPainter>
#include <QSvgRenderer>

namespace tovari {

IconProvider::IconProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage IconProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize)
{
    // Without a slash, both halves are the whole id, so the colour is unlikely to parse and an
    // empty image results.
    const qsizetype slash = id.lastIndexOf(QLatin1Char('/'));
    const QString name = id.left(slash);
    const QColor colour(QLatin1Char('#') + id.mid(slash + 1));
    QSvgRenderer drawing(QStringLiteral(":/qt/qml/TovariHost/icons/%1.svg").arg(name));
    if (!drawing.isValid() || !colour.isValid())
        return {};
    QSize target = drawing.defaultSize();
    // A requested size is used only when both sides are positive; otherwise the drawing's own size
    // is used.
    if (requestedSize.width() > 0 && requestedSize.height() > 0)
        target = requestedSize;
    QImage image(target, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    drawing.render(&painter);
    // The SourceIn mode keeps the icon's alpha and paints the colour only where the icon was
    // drawn.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), colour);
    painter.end();
    if (size)
        *size = image.size();
    return image;
}

}  // namespace tovari

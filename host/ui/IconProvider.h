#pragma once

#include <QQuickImageProvider>

namespace tovari {

// The symbols of the views in any colour: "image://tovicon/NAME/AARRGGBB" is the icon set's
// NAME drawn in that colour at the requested size (device pixels). The set's drawings are
// one-colour shapes, so the shape is drawn and then filled with the colour.
class IconProvider : public QQuickImageProvider {
public:
    IconProvider();
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

}  // namespace tovari

/*
 * Renders the built-in SVG resources into pixmaps and icons. Each public function first calls
 * InitImages, whose static flag registers the resources only once. Render draws at the logical
 * size times the device pixel ratio, on a transparent background.
 */
#include "screens/images.h"

#include <QPainter>
#include <QSvgRenderer>

namespace {

QPixmap Render(const QString& path, QSize size, qreal dpr) {
  QSvgRenderer svg(path);
  // An empty size, as Backdrop passes, means the SVG's own default size.
  if (size.isEmpty()) size = svg.defaultSize();
  // Example: 32×32 at ratio 2.0 gives a 64×64 pixmap that paints as 32×32 logical pixels.
  QPixmap pixmap(size * dpr);
  pixmap.setDevicePixelRatio(dpr);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  svg.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
  return pixmap;
}

}  // namespace

void InitImages() {
  static const bool done = [] {
    Q_INIT_RESOURCE(resources);
    return true;
  }();
  (void)done;
}

QIcon BarIcon(const char* name) {
  InitImages();
  const QString base = QStringLiteral(":/images/%1").arg(QLatin1String(name));
  QIcon icon;
  for (qreal dpr : {1.0, 2.0}) {
    icon.addPixmap(Render(base + QStringLiteral(".svg"), QSize(32, 32), dpr), QIcon::Normal);
    const QPixmap hot = Render(base + QStringLiteral("-hot.svg"), QSize(32, 32), dpr);
    icon.addPixmap(hot, QIcon::Active);
    icon.addPixmap(hot, QIcon::Selected);
  }
  return icon;
}

QIcon AppIcon() {
  InitImages();
  QIcon icon;
  for (int size : {16, 32, 48, 64}) icon.addPixmap(Render(QStringLiteral(":/images/app.svg"), QSize(size, size), 1.0));
  return icon;
}

QPixmap Backdrop(qreal device_pixel_ratio) {
  InitImages();
  return Render(QStringLiteral(":/images/backdrop.svg"), QSize(), device_pixel_ratio);
}

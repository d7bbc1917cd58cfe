/*
 * Tints a template pixmap to one colour. It draws the pixmap into an offscreen pixmap sized in
 * device pixels, then fills it with SourceIn, which keeps the template's alpha and replaces its
 * colour. The result is drawn centred in the box at logical size.
 */
#include "app/TemplateImage.h"

#include <QPaintDevice>
#include <QPainter>

void DrawTemplateImage(QPainter& painter, const QPixmap& image, const QRectF& box, const QColor& colour) {
  if (image.isNull() || box.isEmpty()) return;
  // Example: a 64x32 image in a 20x20 box fits to 20x10.
  const QSizeF fitted = QSizeF(image.size()).scaled(box.size(), Qt::KeepAspectRatio);
  const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  // Keeps at least one pixel when the fitted size rounds down to zero.
  const QSize pixels = (fitted * ratio).toSize().expandedTo(QSize(1, 1));

  // The template's alpha over a plain colour.
  QPixmap tinted(pixels);
  tinted.fill(Qt::transparent);
  {
    QPainter tint(&tinted);
    tint.setRenderHint(QPainter::SmoothPixmapTransform);
    tint.drawPixmap(QRect(QPoint(0, 0), pixels), image);
    tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tint.fillRect(QRect(QPoint(0, 0), pixels), colour);
  }
  tinted.setDevicePixelRatio(ratio);
  // For the 20x10 example in a 20x20 box, the offset is 0 across and 5 down.
  const QPointF topLeft(box.x() + (box.width() - fitted.width()) / 2, box.y() + (box.height() - fitted.height()) / 2);
  painter.drawPixmap(QRectF(topLeft, fitted), tinted, QRectF(QPointF(0, 0), QSizeF(pixels)));
}

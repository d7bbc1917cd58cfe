/*
 * Fits an image proportionally into a transparent canvas of a requested size, and keeps a template
 * flag in the image's text metadata. ScaleProportionallyToSize works out a float draw rectangle,
 * paints the source into a new premultiplied ARGB canvas, and copies the flag across, so icons
 * built from the result stay masks.
 */
#include "app/StatusIconScaling.h"

#include <QPainter>
#include <QRectF>

#include <algorithm>

namespace {

const QString kTemplateKey = QStringLiteral("template");

}  // namespace

bool IsTemplateImage(const QImage& image) { return image.text(kTemplateKey) == QLatin1String("1"); }

void SetTemplateImage(QImage& image, bool isTemplate) {
  // Clearing stores an empty text, so IsTemplateImage then reads false.
  image.setText(kTemplateKey, isTemplate ? QStringLiteral("1") : QString());
}

QImage ScaleProportionallyToSize(const QImage& source, QSizeF target) {
  // The canvas uses the target rounded to whole pixels, while the draw rectangle keeps the
  // unrounded float target.
  const QSize canvas = target.toSize();
  if (source.isNull() || canvas.isEmpty()) return QImage();
  const float width = static_cast<float>(source.width());
  const float height = static_cast<float>(source.height());
  const float targetWidth = static_cast<float>(target.width());
  const float targetHeight = static_cast<float>(target.height());
  QRectF drawn(0.0, 0.0, targetWidth, targetHeight);
  // Example: a 32x16 source into 22x22 gives width factor 0.6875 and height factor 1.375. The
  // factor is 0.6875, so the drawn size is 22x11, and the height has room, so y = (22 - 11) / 2 =
  // 5.5 and x = 0.
  if (width != targetWidth || height != targetHeight) {
    const float widthFactor = targetWidth / width;
    const float heightFactor = targetHeight / height;
    const float factor = std::min(widthFactor, heightFactor);
    const float drawnWidth = width * factor;
    const float drawnHeight = height * factor;
    float x = 0.0f;
    float y = 0.0f;
    if (heightFactor > widthFactor) y = (targetHeight - drawnHeight) / 2.0f;
    if (widthFactor > heightFactor) x = (targetWidth - drawnWidth) / 2.0f;
    drawn = QRectF(x, y, drawnWidth, drawnHeight);
  }
  // The canvas starts fully transparent, so areas outside the drawn rectangle stay clear.
  QImage scaled(canvas, QImage::Format_ARGB32_Premultiplied);
  scaled.fill(Qt::transparent);
  {
    QPainter painter(&scaled);
    // Edges between pixels are drawn with their coverage, as the menu bar does.
    painter.setRenderHints(QPainter::SmoothPixmapTransform | QPainter::Antialiasing);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(drawn, source, QRectF(source.rect()));
  }
  // A new QImage carries no text, so the flag has to be copied from the source.
  SetTemplateImage(scaled, IsTemplateImage(source));
  return scaled;
}

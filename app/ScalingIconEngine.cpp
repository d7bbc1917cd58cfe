/*
 * Wraps one source image in a QIcon engine that makes each pixmap on demand, fitting the source to
 * the requested size with ScaleProportionallyToSize. Painting requests a pixmap in device pixels
 * and tags it with the device's ratio, so the painter draws it at logical size.
 */
#include "app/ScalingIconEngine.h"

#include <QPainter>
#include <QPaintDevice>
#include <QPixmap>

#include <utility>

#include "app/StatusIconScaling.h"

CScalingIconEngine::CScalingIconEngine(QImage source) : m_Source(std::move(source)) {}

QPixmap CScalingIconEngine::pixmap(const QSize& size, QIcon::Mode, QIcon::State) {
  return QPixmap::fromImage(ScaleProportionallyToSize(m_Source, QSizeF(size)));
}

void CScalingIconEngine::paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) {
  const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
  // On a device with ratio 2, a 22x22 rect requests a 44x44 pixmap, which then fills the 22x22
  // rect.
  QPixmap drawn = pixmap((QSizeF(rect.size()) * ratio).toSize(), mode, state);
  drawn.setDevicePixelRatio(ratio);
  painter->drawPixmap(rect, drawn);
}

QIconEngine* CScalingIconEngine::clone() const { return new CScalingIconEngine(m_Source); }

QIcon ScalingIcon(const QImage& source) {
  QIcon icon(new CScalingIconEngine(source));
  // The template text on the source decides whether the icon is a mask.
  icon.setIsMask(IsTemplateImage(source));
  return icon;
}

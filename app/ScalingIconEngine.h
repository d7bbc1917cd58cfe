#pragma once
// The tray icon: one source image, fitted (ScaleProportionallyToSize) to every
// size the tray asks for.
#include <QIcon>
#include <QIconEngine>
#include <QImage>

class CScalingIconEngine : public QIconEngine {
 public:
  explicit CScalingIconEngine(QImage source);

  // Null for a null source.
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
  QIconEngine* clone() const override;

 private:
  QImage m_Source;
};

// An icon on that engine; a template source makes a mask icon.
QIcon ScalingIcon(const QImage& source);

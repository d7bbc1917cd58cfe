// Draws the application's images from simple shapes:
//   zuno_image_gen <folder> <file name>...
// writes each named picture into the folder.
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <cstdio>
#include <functional>
#include <map>

namespace {

const QColor kInk(0x0A, 0x08, 0x3A);
const QColor kBlue(0x4C, 0x6E, 0xF5);

QImage Transparent(int width, int height) {
  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

// A camera with two waves above its right shoulder, in a 100 x 100 box: the
// body with the lens cut out, and the waves as filled strokes. (Path algebra
// flattens curves to fixed-size steps, so the box is large.)
constexpr qreal kGlyphBox = 100;

QPainterPath CameraGlyph() {
  QPainterPath body;
  body.addRoundedRect(QRectF(6, 40, 66, 50), 10, 10);
  QPainterPath lens;
  lens.addEllipse(QPointF(39, 65), 14, 14);
  QPainterPath waves;
  for (const qreal radius : {18, 32}) {
    const QRectF circle(62 - radius, 40 - radius, 2 * radius, 2 * radius);
    waves.arcMoveTo(circle, 8);
    waves.arcTo(circle, 8, 74);
  }
  QPainterPathStroker stroker;
  stroker.setWidth(8);
  stroker.setCapStyle(Qt::RoundCap);
  return body.subtracted(lens).united(stroker.createStroke(waves)).simplified();
}

QPainterPath Placed(const QPainterPath& glyph, const QRectF& box) {
  return QTransform::fromTranslate(box.x(), box.y())
      .scale(box.width() / kGlyphBox, box.height() / kGlyphBox)
      .map(glyph);
}

// The tray icon: a white glyph in a dark outline reads on light and dark panels.
QImage TrayIcon() {
  QImage image = Transparent(44, 44);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const QPainterPath glyph = Placed(CameraGlyph(), QRectF(3, 3, 38, 38));
  p.strokePath(glyph, QPen(QColor(0x1E, 0x1E, 0x28, 230), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.fillPath(glyph, Qt::white);
  return image;
}

QImage AppIcon() {
  QImage image = Transparent(256, 256);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient background(0, 8, 0, 248);
  background.setColorAt(0, kBlue);
  background.setColorAt(1, kInk);
  QPainterPath square;
  square.addRoundedRect(QRectF(8, 8, 240, 240), 52, 52);
  p.fillPath(square, background);
  p.fillPath(Placed(CameraGlyph(), QRectF(44, 44, 168, 168)), Qt::white);
  return image;
}

// A battery outline for a 28 x 9 slot at twice its points, filled to `level`.
QImage Battery(qreal level) {
  QImage image = Transparent(56, 18);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Qt::white, 2));
  p.drawRoundedRect(QRectF(1, 1, 48, 16), 3.5, 3.5);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawRoundedRect(QRectF(51, 5.5, 4, 7), 1.5, 1.5);
  p.drawRoundedRect(QRectF(4, 4, 42 * level, 10), 1.5, 1.5);
  return image;
}

// A padlock for a 12 x 9 slot at twice its points.
QImage Lock() {
  QImage image = Transparent(24, 18);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath shackle;
  shackle.moveTo(8, 9);
  shackle.lineTo(8, 5);
  shackle.arcTo(QRectF(8, 1, 8, 8), 180, -180);
  shackle.lineTo(16, 9);
  p.strokePath(shackle, QPen(Qt::white, 2.2));
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawRoundedRect(QRectF(5, 8, 14, 10), 2, 2);
  p.setCompositionMode(QPainter::CompositionMode_Clear);
  p.drawEllipse(QPointF(12, 12.5), 1.5, 1.5);
  return image;
}

// The first-run picture. The window writes two lines on the left half (40-px
// text on the baselines y 268 and 318 from x 57), so that half stays plain;
// the shapes keep to the right of x 620.
QImage FirstRun() {
  QImage image(1024, 600, QImage::Format_RGB32);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient background(0, 0, 0, 600);
  background.setColorAt(0, QColor(0xF7, 0xF8, 0xFC));
  background.setColorAt(1, QColor(0xEC, 0xEF, 0xF9));
  p.fillRect(image.rect(), background);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xE0, 0xE6, 0xF8));
  p.drawEllipse(QPointF(830, 310), 200, 200);
  p.setBrush(QColor(0xD4, 0xDC, 0xF6));
  p.drawEllipse(QPointF(960, 90), 60, 60);
  p.drawEllipse(QPointF(700, 520), 34, 34);
  p.setBrush(kBlue);
  p.drawRect(QRectF(57, 352, 120, 6));
  p.drawRoundedRect(QRectF(650, 250, 240, 160), 28, 28);
  p.setBrush(Qt::white);
  p.drawEllipse(QPointF(770, 330), 56, 56);
  p.setBrush(kInk);
  p.drawEllipse(QPointF(770, 330), 36, 36);
  p.setBrush(Qt::white);
  p.drawEllipse(QPointF(756, 316), 9, 9);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(kBlue, 14, Qt::SolidLine, Qt::RoundCap));
  for (const qreal radius : {40, 75, 110})
    p.drawArc(QRectF(890 - radius, 250 - radius, 2 * radius, 2 * radius), 10 * 16, 70 * 16);
  return image;
}

const std::map<QString, std::function<QImage()>> kImages = {
    {QStringLiteral("icon-dark.png"), TrayIcon},
    {QStringLiteral("icon-macos.png"), AppIcon},
    {QStringLiteral("statusBatteryLowWhite.png"), [] { return Battery(1.0 / 3); }},
    {QStringLiteral("statusBatteryMidWhite.png"), [] { return Battery(2.0 / 3); }},
    {QStringLiteral("statusBatteryFullWhite.png"), [] { return Battery(1.0); }},
    {QStringLiteral("lock_icon.png"), Lock},
    {QStringLiteral("zuno cam - mac.png"), FirstRun},
};

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <folder> <file name>...\n", argv[0]);
    return 2;
  }
  for (int i = 2; i < argc; ++i) {
    const QString name = QString::fromLocal8Bit(argv[i]);
    const auto image = kImages.find(name);
    if (image == kImages.end()) {
      std::fprintf(stderr, "no picture named %s\n", argv[i]);
      return 2;
    }
    const QString file = QString::fromLocal8Bit(argv[1]) + QLatin1Char('/') + name;
    if (!image->second().save(file, "PNG")) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
      return 1;
    }
  }
  return 0;
}

/*
 * Lays out and paints one source entry of the tray menu: a checkmark column, an optional lock, the
 * title, a battery icon and its percentage on the top row, and a status line below. Each rectangle
 * is computed on demand from fixed pixel measures and the current fonts, so painting and the
 * fitting size work from the same numbers. Status and lock changes relay the entry out; a battery
 * change only repaints it.
 */
#include "app/ZunoItemView.h"

#include <QFontMetrics>
#include <QPainter>

#include "app/ItemMetrics.h"
#include "app/TemplateImage.h"
#include "app/WriteLog.h"

using namespace item_metrics;

namespace {

constexpr int kEntryCheckmarkHeight = 28;
constexpr int kLockGap = 3;  // checkmark column to the lock
constexpr int kLockWidth = 12;
constexpr int kLockHeight = 9;
constexpr int kIconTop = 8;  // lock and battery icon
constexpr int kLockTitleGap = 2;
constexpr int kTitleIconGap = 4;
constexpr int kBatteryIconWidth = 28;
constexpr int kBatteryIconHeight = 9;
constexpr int kIconFieldGap = 2;
constexpr int kBatteryFieldWidth = 32;
// Font sizes in the same device-independent pixels as every other measure of
// the entry (a desktop point at 72 dpi), so that title and status line share
// the checkmark's 28 pixels and "100%" about fits the battery field.
constexpr int kTitleSize = 12;
constexpr int kStatusSize = 10;
constexpr int kBatterySize = 12;

QFont WithSize(QFont font, int pixels) {
  font.setPixelSize(pixels);
  return font;
}

}  // namespace

NSZunoItemView::NSZunoItemView(const QString& title, const QString& subtitle, int battery, bool locked, bool disabled,
                               NSItem* observer, bool checkable)
    : NSBaseItemView(title, disabled, observer, checkable), m_Subtitle(subtitle), m_Battery(battery), m_Locked(locked) {
  if (title.isEmpty())
    WriteLog(QStringLiteral("Title may not be nil - otherwise, use an ordinary NSMenuItem without .view instead"), 2);
  if (subtitle.isEmpty())
    WriteLog(QStringLiteral("Subtitle may not be nil - otherwise, use an ordinary NSMenuItem without .view instead"),
             2);
}

void NSZunoItemView::ChangeStatus(const QString& status) {
  m_Subtitle = status;
  // A new status may change the fitting width, so the entry is laid out again.
  Relayout();
}

void NSZunoItemView::ChangeBattery(int level) {
  m_Battery = level;
  // The battery field has a fixed width, so a new level only needs a repaint.
  update();
}

void NSZunoItemView::SetLockShow(bool show) {
  if (show == m_Locked) return;
  m_Locked = show;
  Relayout();
}

QString NSZunoItemView::BatteryText() const { return QStringLiteral("%1%").arg(m_Battery); }

EMenuPixmap NSZunoItemView::BatteryImage() const {
  // Thresholds: 75 and up is full, 45 to 74 is mid, and anything lower, negative included, is low.
  if (m_Battery >= 75) return BatteryFull;
  if (m_Battery >= 45) return BatteryMid;
  return BatteryLow;
}

QString NSZunoItemView::ActionText() const {
  return Title() + QStringLiteral(" \u2014 ") + m_Subtitle + QStringLiteral(" \u2014 ") + BatteryText();
}

QFont NSZunoItemView::TitleFont() const { return WithSize(font(), kTitleSize); }
QFont NSZunoItemView::StatusFont() const { return WithSize(font(), kStatusSize); }
QFont NSZunoItemView::BatteryFont() const { return WithSize(font(), kBatterySize); }

int NSZunoItemView::LockWidth() const { return m_Locked ? kLockWidth : 0; }

QRect NSZunoItemView::CheckmarkRect() const {
  return QRect(kLeading, kCheckmarkMargin, CheckmarkWidth(), height() - 2 * kCheckmarkMargin);
}

QRect NSZunoItemView::LockRect() const {
  // With the lock hidden the width is 0, but the rectangle still starts after kLockGap.
  return QRect(kLeading + CheckmarkWidth() + kLockGap, kIconTop, LockWidth(), kLockHeight);
}

QRect NSZunoItemView::BatteryFieldRect() const {
  // Anchored to the right edge at the top margin, one battery-font line tall.
  return QRect(width() - kTrailing - kBatteryFieldWidth, kCheckmarkMargin, kBatteryFieldWidth,
               QFontMetrics(BatteryFont()).height());
}

QRect NSZunoItemView::BatteryIconRect() const {
  return QRect(BatteryFieldRect().left() - kIconFieldGap - kBatteryIconWidth, kIconTop, kBatteryIconWidth,
               kBatteryIconHeight);
}

QRect NSZunoItemView::TitleRect() const {
  // The title fills the space between the lock and the battery icon; a hidden lock adds no width,
  // but kLockTitleGap still applies.
  const int left = LockRect().left() + LockWidth() + kLockTitleGap;
  const int right = BatteryIconRect().left() - kTitleIconGap;
  return QRect(left, kCheckmarkMargin, right - left, QFontMetrics(TitleFont()).height());
}

QRect NSZunoItemView::StatusRect() const {
  const int left = kLeading + CheckmarkWidth() + kTitleGap;
  const int lineHeight = QFontMetrics(StatusFont()).height();
  // The status line sits on the bottom margin and runs under the battery icon to the trailing
  // edge.
  return QRect(left, height() - kCheckmarkMargin - lineHeight, width() - kTrailing - left, lineHeight);
}

int NSZunoItemView::FittingWidth() const {
  // The result is the wider of the two rows; the top row counts every fixed piece plus the title's
  // measured width.
  const int title = kLeading + CheckmarkWidth() + kLockGap + LockWidth() + kLockTitleGap +
                    QFontMetrics(TitleFont()).horizontalAdvance(Title()) + kTitleIconGap + kBatteryIconWidth +
                    kIconFieldGap + kBatteryFieldWidth + kTrailing;
  const int status =
      kLeading + CheckmarkWidth() + kTitleGap + QFontMetrics(StatusFont()).horizontalAdvance(m_Subtitle) + kTrailing;
  return qMax(title, status);
}

int NSZunoItemView::FittingHeight() const {
  // The title and the status line stand beside the checkmark; a font taller
  // than the checkmark makes the entry taller.
  const int lines = QFontMetrics(TitleFont()).height() + QFontMetrics(StatusFont()).height();
  // Lines of 15 and 12 pixels give 27, so the checkmark's 28 decides; lines of 16 and 14 give 30,
  // which wins.
  return 2 * kCheckmarkMargin + qMax(kEntryCheckmarkHeight, lines);
}

void NSZunoItemView::PaintExtras(QPainter& painter, const QColor& colour) {
  const QColor dim = DimColour();
  // The lock takes the colour passed in; the battery icon and both texts use the dim colour.
  if (m_Locked) DrawTemplateImage(painter, MenuPixmap(Lock), LockRect(), colour);
  DrawTemplateImage(painter, MenuPixmap(BatteryImage()), BatteryIconRect(), dim);

  painter.setPen(dim);
  const QRect status = StatusRect();
  painter.setFont(StatusFont());
  painter.drawText(status, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   painter.fontMetrics().elidedText(m_Subtitle, Qt::ElideRight, status.width()));
  painter.setFont(BatteryFont());
  // Not clipped: a percentage wider than the 32-pixel field draws past it into the trailing
  // margin.
  painter.drawText(BatteryFieldRect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip,
                   BatteryText());
}

/*
 * Draws a tray-menu entry from the shared metrics and turns a click into delayed steps. Size comes
 * from the title's font metrics and the checkmark column, which exists only while the offset is
 * on. Any size change goes through Relayout, which makes the owning QMenu measure the entry again.
 * A click hides the menu after 20 ms; 10 ms later it flips the checkmark if the view is checkable
 * and reports the state to the observer item.
 */
#include "app/ItemView.h"

#include <QActionEvent>
#include <QApplication>
#include <QFontMetrics>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QWidgetAction>

#include "app/ItemMetrics.h"
#include "app/NSItem.h"

using namespace item_metrics;

namespace {

constexpr int kCheckmarkHeight = 14;
constexpr int kTitleMargin = 2;  // above and below the title
constexpr int kCloseDelayMs = 20;
constexpr int kReportDelayMs = 30;

// A tick in a square of at most 10 pixels, centred in the box.
void DrawCheckmark(QPainter& painter, const QRectF& box, const QColor& colour) {
  // In the 12x14 checkmark rectangle the tick is 10 pixels square; a narrower box shrinks it.
  const qreal side = qMin<qreal>(10, qMin(box.width(), box.height()));
  const QRectF square(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
  QPainterPath tick;
  tick.moveTo(square.left() + 0.05 * side, square.top() + 0.55 * side);
  tick.lineTo(square.left() + 0.38 * side, square.top() + 0.88 * side);
  tick.lineTo(square.left() + 0.95 * side, square.top() + 0.12 * side);
  painter.save();
  painter.setPen(QPen(colour, 1.7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(tick);
  painter.restore();
}

}  // namespace

NSBaseItemView::NSBaseItemView(const QString& title, bool disabled, NSItem* observer, bool checkable)
    : m_Observer(observer), m_Title(title), m_Disabled(disabled), m_Checkable(checkable) {
  // A disabled view swallows the mouse: the menu must neither close nor
  // trigger the action under it.
  setAttribute(Qt::WA_NoMousePropagation);
  setMaximumWidth(kMaxWidth);
}

void NSBaseItemView::SetDisabledItem(bool disabled) {
  if (disabled == m_Disabled) return;
  m_Disabled = disabled;
  update();
}

void NSBaseItemView::SetOffset(bool on) {
  // Returns early when nothing changed, since Relayout sends the menu an event every time it runs.
  if (on == m_Offset) return;
  m_Offset = on;
  Relayout();
}

void NSBaseItemView::ChangeTitle(const QString& title) {
  m_Title = title;
  Relayout();
}

void NSBaseItemView::SetItemChecked(bool checked) {
  m_Checked = checked;
  update();
}

int NSBaseItemView::CheckmarkWidth() const { return m_Offset ? kCheckmarkWidth : 0; }

QRect NSBaseItemView::CheckmarkRect() const {
  // Centred vertically: in a 24-pixel row, the 14-pixel column starts at y 5.
  return QRect(kLeading, (height() - kCheckmarkHeight) / 2, CheckmarkWidth(), kCheckmarkHeight);
}

QRect NSBaseItemView::TitleRect() const {
  // The title starts 27 pixels from the left with the offset on, and 15 with it off.
  const int left = kLeading + CheckmarkWidth() + kTitleGap;
  return QRect(left, kTitleMargin, width() - kTrailing - left, height() - 2 * kTitleMargin);
}

int NSBaseItemView::FittingWidth() const {
  // For example, a 100-pixel title with the offset on gives 10+12+5+100+8 = 135, which sizeHint
  // raises to the 240 minimum.
  return kLeading + CheckmarkWidth() + kTitleGap + QFontMetrics(TitleFont()).horizontalAdvance(m_Title) + kTrailing;
}

int NSBaseItemView::FittingHeight() const {
  // At least 22 pixels (14 plus two 4-pixel margins); a 20-pixel-high font makes it 24.
  return qMax(kCheckmarkHeight + 2 * kCheckmarkMargin, QFontMetrics(TitleFont()).height() + 2 * kTitleMargin);
}

QSize NSBaseItemView::sizeHint() const { return QSize(qBound(kMinWidth, FittingWidth(), kMaxWidth), FittingHeight()); }

QColor NSBaseItemView::StateColour() const {
  // Disabled wins over hover, so a hovered disabled entry stays dim.
  if (m_Disabled) return DimColour();
  return palette().color(QPalette::Active, m_Focused ? QPalette::HighlightedText : QPalette::WindowText);
}

QColor NSBaseItemView::DimColour() const { return palette().color(QPalette::Disabled, QPalette::WindowText); }

void NSBaseItemView::Relayout() {
  updateGeometry();
  update();
  // The menu sizes its entries only when told that one changed.
  auto* menu = qobject_cast<QMenu*>(parentWidget());
  if (!menu) return;
  // Stops at the first action whose default widget is this view; a view outside a QMenu only
  // updates its own geometry.
  for (QAction* action : menu->actions()) {
    auto* widgetAction = qobject_cast<QWidgetAction*>(action);
    if (widgetAction && widgetAction->defaultWidget() == this) {
      QActionEvent changed(QEvent::ActionChanged, action);
      QApplication::sendEvent(menu, &changed);
      return;
    }
  }
}

void NSBaseItemView::PaintExtras(QPainter&, const QColor&) {}

void NSBaseItemView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (m_Focused && !m_Disabled) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().color(QPalette::Active, QPalette::Highlight));
    painter.drawRoundedRect(QRectF(kHighlightInset, 0, width() - 2 * kHighlightInset, height()), kHighlightRadius,
                            kHighlightRadius);
  }
  const QColor colour = StateColour();
  if (m_Checked && CheckmarkWidth() > 0) DrawCheckmark(painter, CheckmarkRect(), colour);

  const QRect title = TitleRect();
  painter.setFont(TitleFont());
  painter.setPen(colour);
  // Titles wider than the title rectangle end in an ellipsis instead of running into the trailing
  // margin.
  painter.drawText(title, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   painter.fontMetrics().elidedText(m_Title, Qt::ElideRight, title.width()));
  PaintExtras(painter, colour);
}

void NSBaseItemView::enterEvent(QEvent*) {
  m_Focused = true;
  update();
}

void NSBaseItemView::leaveEvent(QEvent*) {
  m_Focused = false;
  update();
}

// Accepting the press keeps the menu from acting on it, so the release alone decides the click.
void NSBaseItemView::mousePressEvent(QMouseEvent* event) { event->accept(); }

void NSBaseItemView::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  // Releasing outside the view, for example after dragging off it, or with another button, clicks
  // nothing.
  if (event->button() == Qt::LeftButton && rect().contains(event->pos())) Click();
}

void NSBaseItemView::Click() {
  // Hover is cleared before the disabled check.
  m_Focused = false;
  if (m_Disabled) return;
  // The steps are bound to the view: a view deleted meanwhile takes them along.
  QTimer::singleShot(kCloseDelayMs, this, [this] {
    if (auto* menu = qobject_cast<QMenu*>(parentWidget())) menu->hide();
  });
  update();
  QTimer::singleShot(kReportDelayMs, this, [this] {
    // Runs after the menu has had its 20 ms to hide; the observer gets the state after the flip,
    // and a non-checkable view reports its unchanged state.
    if (m_Checkable) SetItemChecked(!m_Checked);
    if (m_Observer) m_Observer->OnViewClicked(m_Checked);
  });
}

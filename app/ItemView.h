#pragma once
// The view of a plain tray-menu entry: checkmark column, title, hover
// highlight, and the click that closes the menu and reports to the entry's
// item. It sits in the menu as the default widget of the item's QWidgetAction.
#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>
#include <QWidget>

class NSItem;

class NSBaseItemView : public QWidget {
  Q_OBJECT

 public:
  NSBaseItemView(const QString& title, bool disabled, NSItem* observer, bool checkable);

  // The item told of clicks; null detaches the view (a pending click then
  // reports nothing).
  void SetObserver(NSItem* observer) { m_Observer = observer; }

  void SetDisabledItem(bool disabled);
  void SetOffset(bool on);
  void ChangeTitle(const QString& title);
  void SetItemChecked(bool checked);
  void SetCheckable(bool checkable) { m_Checkable = checkable; }

  const QString& Title() const { return m_Title; }
  bool IsDisabled() const { return m_Disabled; }
  bool IsFocused() const { return m_Focused; }
  bool IsCheckable() const { return m_Checkable; }
  bool IsChecked() const { return m_Checked; }
  bool HasOffset() const { return m_Offset; }

  // What a menu host that shows plain actions instead of our views displays.
  virtual QString ActionText() const { return m_Title; }

  virtual QRect CheckmarkRect() const;
  virtual QRect TitleRect() const;
  QSize sizeHint() const override;

  // A click: from the mouse, or from the action when a host triggers it.
  void Click();

 protected:
  virtual QFont TitleFont() const { return font(); }
  virtual int FittingWidth() const;
  virtual int FittingHeight() const;
  // Draws what the plain view does not have; the title and the checkmark are drawn.
  virtual void PaintExtras(QPainter& painter, const QColor& colour);

  int CheckmarkWidth() const;
  // The state's colour: normal, hovered and enabled, or disabled.
  QColor StateColour() const;
  // The colour of what always looks disabled (status, battery).
  QColor DimColour() const;
  // Recomputes the size and asks the menu to lay out again.
  void Relayout();

  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  NSItem* m_Observer;
  QString m_Title;
  bool m_Disabled;
  bool m_Focused = false;
  bool m_Checkable;
  bool m_Checked = false;
  bool m_Offset = false;
};

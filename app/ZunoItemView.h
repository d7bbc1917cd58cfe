#pragma once
// The view of a source entry: checkmark column, lock, title, status line and
// battery level.
#include "app/ItemView.h"
#include "app/MenuPixmap.h"

class NSZunoItemView : public NSBaseItemView {
  Q_OBJECT

 public:
  // An empty title or status is logged as an error; the entry is built anyway.
  NSZunoItemView(const QString& title, const QString& subtitle, int battery, bool locked, bool disabled,
                 NSItem* observer, bool checkable);

  void ChangeStatus(const QString& status);
  void ChangeBattery(int level);
  void SetLockShow(bool show);

  const QString& Status() const { return m_Subtitle; }
  QString BatteryText() const;
  // The battery icon for the level.
  EMenuPixmap BatteryImage() const;
  bool IsLockShown() const { return m_Locked; }

  QString ActionText() const override;

  QRect CheckmarkRect() const override;
  QRect TitleRect() const override;
  QRect LockRect() const;
  QRect StatusRect() const;
  QRect BatteryIconRect() const;
  QRect BatteryFieldRect() const;

 protected:
  QFont TitleFont() const override;
  int FittingWidth() const override;
  int FittingHeight() const override;
  void PaintExtras(QPainter& painter, const QColor& colour) override;

 private:
  QFont StatusFont() const;
  QFont BatteryFont() const;
  int LockWidth() const;

  QString m_Subtitle;
  int m_Battery = 0;
  bool m_Locked = false;
};

#pragma once
// The tray icon's menu: fixed entries and one entry per video source, each a
// view in a QWidgetAction. Turns clicks into signals, keeps the checkmark
// column aligned and shows "Debug window" only while Alt is held as it opens.
// Main thread only.
#include <QMenu>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>

#include "app/NSItem.h"

class QZunoMenu : public QMenu, public NSItem::IObserver {
  Q_OBJECT

 public:
  explicit QZunoMenu(QWidget* parent);
  ~QZunoMenu() override;

  void AddOrUpdateCameraItem(const QString& id, const QString& title, const QString& status, int battery, bool locked,
                             bool disabled);
  void AddCameraItem(const QString& id, const QString& title, const QString& status, int battery, bool locked,
                     bool disabled);
  void RemoveCameraItem(const QString& id);
  void SetCameraStatus(const QString& id, const QString& status);
  void SetCameraChecked(const QString& id, bool checked);
  void DisableOtherCameras(const QString& id);
  void EnableDialogItems();
  void DisableDialogItems();
  void EnableUpdateItem();
  void DisableUpdateItem();
  QStringList CameraIds() const;
  void SetAutorunChecked(bool checked);

  void OnItemAction(const QString& id, bool checked, bool isCameraItem) override;

  // Where the modifiers held as the menu opens come from; the platform's query
  // answers truly only on some platforms.
  void SetModifiersQuery(std::function<Qt::KeyboardModifiers()> query);

  // The entries, for those who draw or check the menu.
  NSItem* FixedItem(const QString& id) const;
  NSZunoItem* CameraItem(const QString& id) const;

 signals:
  void zunoActionToggled(QString id, bool checked);
  void updateActionTriggered();
  void helpActionTriggered();
  void aboutActionTriggered();
  void autorunActionTriggered(bool checked);
  void licenseActionTriggered();
  void reportActionTriggered();
  void debugActionTriggered();
  void exitActionTriggered();

 public slots:
  void OnMenuABoutToShow();

 private:
  void AddFixedItem(const QString& id, const QString& title, bool disabled, int position);
  void AddSeparator(int position);
  void SetFixedDisabled(const QStringList& ids, bool disabled);
  void UpdateItemOffsets();

  std::map<QString, std::shared_ptr<NSBaseItem>> m_FixedItems;
  std::map<QString, std::shared_ptr<NSZunoItem>> m_CameraItems;
  std::function<Qt::KeyboardModifiers()> m_QueryModifiers;
};

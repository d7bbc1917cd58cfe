#pragma once
// A tray-menu entry: the item the menu owns and talks to, and its view, which
// stands in the menu inside a QWidgetAction (the native item). The action
// mirrors the view (text, checked, enabled), so that a host drawing the menu
// from plain actions shows the same entry, and its trigger is a click.
// Main thread only.
#include <QMenu>
#include <QPointer>
#include <QString>
#include <QWidgetAction>

#include "app/ItemView.h"

class NSZunoItemView;

// Inserts the action before the one now at `position` (at the end past the last).
void InsertMenuAction(QMenu* menu, QAction* action, int position);

class NSItem {
 public:
  class IObserver {
   public:
    virtual void OnItemAction(const QString& id, bool checked, bool isCameraItem) = 0;

   protected:
    ~IObserver() = default;
  };

  // Takes the native item out of its menu; the action and the view go with the
  // next event loop turn, since a click may still be running in the view.
  virtual ~NSItem();
  NSItem(const NSItem&) = delete;
  NSItem& operator=(const NSItem&) = delete;

  void SetDisabled(bool disabled);
  void SetChecked(bool checked);
  void SetCheckable(bool checkable);
  void SetOffset(bool on);
  void SetHidden(bool hidden);
  bool IsCheckable() const { return m_Checkable; }
  bool IsChecked() const { return m_Checkable && m_Checked; }

  const QString& Id() const { return m_Id; }
  QWidgetAction* NativeItem() const { return m_NativeItem; }
  NSBaseItemView* View() const { return m_View; }

  // The view's report of a click, with its new checked state.
  void OnViewClicked(bool checked);

 protected:
  NSItem(const QString& id, const QString& title, bool disabled, bool isCameraItem, bool checkable,
         IObserver* observer);

  virtual void CreateNativeItem(QMenu* menu, int position) = 0;
  // Puts the view into a new action, named after the id, at the position.
  void InsertNativeItem(QMenu* menu, int position, NSBaseItemView* view);
  // Copies the view's state onto the action.
  void Mirror();

  QString m_Title;
  bool m_Disabled;

 private:
  // Both go with the menu, should it go before the item.
  QPointer<NSBaseItemView> m_View;
  QPointer<QWidgetAction> m_NativeItem;
  QPointer<QMenu> m_Menu;
  IObserver* m_Observer;
  QString m_Id;
  bool m_IsCameraItem;
  bool m_Checkable;
  bool m_Checked = false;
};

// A plain entry.
class NSBaseItem : public NSItem {
 public:
  NSBaseItem(QMenu* menu, const QString& id, const QString& title, bool disabled, int position, bool isCameraItem,
             IObserver* observer);

 private:
  void CreateNativeItem(QMenu* menu, int position) override;
};

// A source entry: checkable, with status line, battery level and lock.
class NSZunoItem : public NSItem {
 public:
  NSZunoItem(QMenu* menu, const QString& id, const QString& title, const QString& status, int battery, bool locked,
             bool disabled, int position, IObserver* observer);

  // An empty status keeps the old one.
  void Update(const QString& title, const QString& status, int battery, bool locked, bool disabled);
  void SetStatus(const QString& status);

  NSZunoItemView* ZunoView() const;

 private:
  void CreateNativeItem(QMenu* menu, int position) override;

  QString m_Status;
  int m_Battery;
  bool m_Locked;
};

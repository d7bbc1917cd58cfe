/*
 * Builds tray-menu entries. Each item pairs with a view wrapped in a QWidgetAction. A derived
 * constructor makes its view and calls InsertNativeItem, which creates the action, routes the
 * action's trigger to the view's click and copies the view's state onto it with Mirror. The
 * setters change the view first and then call Mirror, since Mirror reads the view and not the
 * item's fields. A click on the view comes back through OnViewClicked and goes on to the observer.
 */
#include "app/NSItem.h"

#include <QMenu>
#include <QWidgetAction>

#include "app/ItemView.h"
#include "app/MainThread.h"
#include "app/ZunoItemView.h"

void InsertMenuAction(QMenu* menu, QAction* action, int position) {
  // Example: with three actions, position 1 inserts before the second one, and position 5 finds no
  // action and appends.
  menu->insertAction(menu->actions().value(position, nullptr), action);
}

NSItem::NSItem(const QString& id, const QString& title, bool disabled, bool isCameraItem, bool checkable,
               IObserver* observer)
    : m_Title(title),
      m_Disabled(disabled),
      m_Observer(observer),
      m_Id(id),
      m_IsCameraItem(isCameraItem),
      m_Checkable(checkable) {
  AssertMainThread();
}

NSItem::~NSItem() {
  // The view was given this item when it was made; clearing the link stops it from reporting to a
  // destroyed item.
  if (m_View) m_View->SetObserver(nullptr);
  if (!m_NativeItem) return;
  if (m_Menu) m_Menu->removeAction(m_NativeItem);
  m_NativeItem->deleteLater();
}

void NSItem::InsertNativeItem(QMenu* menu, int position, NSBaseItemView* view) {
  m_View = view;
  m_Menu = menu;
  // The menu owns the action (and the action its view) should it go first.
  m_NativeItem = new QWidgetAction(menu);
  m_NativeItem->setObjectName(m_Id);
  m_NativeItem->setDefaultWidget(view);
  // Triggering the plain action acts like a click on the view, so both paths end in OnViewClicked.
  QObject::connect(m_NativeItem, &QAction::triggered, view, &NSBaseItemView::Click);
  Mirror();
  InsertMenuAction(menu, m_NativeItem, position);
}

void NSItem::Mirror() {
  QString text = m_View->ActionText();
  // Ampersands are doubled so the menu shows them as text instead of taking them as shortcut
  // markers: "A & B" becomes "A && B".
  m_NativeItem->setText(text.replace(QLatin1Char('&'), QStringLiteral("&&")));
  m_NativeItem->setCheckable(m_View->IsCheckable());
  m_NativeItem->setChecked(m_View->IsChecked());
  m_NativeItem->setEnabled(!m_View->IsDisabled());
}

void NSItem::SetDisabled(bool disabled) {
  m_Disabled = disabled;
  m_View->SetDisabledItem(disabled);
  Mirror();
}

void NSItem::SetChecked(bool checked) {
  // An entry that is not checkable is always stored and shown as unchecked.
  const bool state = m_Checkable && checked;
  m_View->SetItemChecked(state);
  m_Checked = state;
  Mirror();
}

void NSItem::SetCheckable(bool checkable) {
  m_Checkable = checkable;
  // Turning off checkability also clears the check, so a later SetCheckable(true) starts
  // unchecked.
  if (!checkable) m_Checked = false;
  m_View->SetCheckable(m_Checkable);
  m_View->SetItemChecked(m_Checked);
  Mirror();
}

void NSItem::SetOffset(bool on) { m_View->SetOffset(on); }

// Hiding works on the action alone, so it also hides the view it holds.
void NSItem::SetHidden(bool hidden) { m_NativeItem->setVisible(!hidden); }

void NSItem::OnViewClicked(bool checked) {
  m_Checked = checked;
  Mirror();
  // The observer may remove this entry: only copies are used from here on.
  IObserver* observer = m_Observer;
  const QString id = m_Id;
  const bool isCameraItem = m_IsCameraItem;
  if (observer) observer->OnItemAction(id, checked, isCameraItem);
}

NSBaseItem::NSBaseItem(QMenu* menu, const QString& id, const QString& title, bool disabled, int position,
                       bool isCameraItem, IObserver* observer)
    : NSItem(id, title, disabled, isCameraItem, false, observer) {
  // The view is made here, not in the base constructor, because a virtual call made during base
  // construction would not reach this class's override.
  CreateNativeItem(menu, position);
}

void NSBaseItem::CreateNativeItem(QMenu* menu, int position) {
  InsertNativeItem(menu, position, new NSBaseItemView(m_Title, m_Disabled, this, IsCheckable()));
}

NSZunoItem::NSZunoItem(QMenu* menu, const QString& id, const QString& title, const QString& status, int battery,
                       bool locked, bool disabled, int position, IObserver* observer)
    : NSItem(id, title, disabled, true, true, observer), m_Status(status), m_Battery(battery), m_Locked(locked) {
  CreateNativeItem(menu, position);
}

void NSZunoItem::CreateNativeItem(QMenu* menu, int position) {
  InsertNativeItem(menu, position,
                   new NSZunoItemView(m_Title, m_Status, m_Battery, m_Locked, m_Disabled, this, IsCheckable()));
}

// The cast holds because this class's CreateNativeItem always makes an NSZunoItemView.
NSZunoItemView* NSZunoItem::ZunoView() const { return static_cast<NSZunoItemView*>(View()); }

void NSZunoItem::Update(const QString& title, const QString& status, int battery, bool locked, bool disabled) {
  m_Title = title;
  if (!status.isEmpty()) m_Status = status;
  m_Battery = battery;
  m_Locked = locked;
  m_Disabled = disabled;
  NSZunoItemView* view = ZunoView();
  // The view is updated field by field and Mirror runs last, so the action copies the finished
  // state.
  view->ChangeTitle(title);
  if (!status.isEmpty()) view->ChangeStatus(status);
  view->ChangeBattery(battery);
  view->SetDisabledItem(disabled);
  view->SetLockShow(locked);
  Mirror();
}

void NSZunoItem::SetStatus(const QString& status) {
  m_Status = status;
  ZunoView()->ChangeStatus(status);
  Mirror();
}

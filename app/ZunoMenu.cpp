/*
 * Builds the tray menu: fixed entries created once by id and position, plus source entries that
 * are added, updated and removed by id. Every entry sits behind a shared pointer in one of two
 * maps. A click comes back through OnItemAction, which either emits zunoActionToggled for a source
 * or later invokes the fixed entry's own signal through the event loop. Whenever a check state
 * changes, UpdateItemOffsets shifts every entry so that they share one checkmark column.
 */
#include "app/ZunoMenu.h"

#include <QGuiApplication>
#include <QMetaObject>

#include "app/MainThread.h"

namespace {

const QString kLooking = QStringLiteral("looking");
const QString kAutorun = QStringLiteral("autorun");
const QString kUpdate = QStringLiteral("update");
const QString kHelp = QStringLiteral("help");
const QString kAbout = QStringLiteral("about");
const QString kLicense = QStringLiteral("license");
const QString kReport = QStringLiteral("report");
const QString kDebug = QStringLiteral("debug");
const QString kExit = QStringLiteral("exit");

}  // namespace

// The modifier query defaults to Qt's live keyboard state; SetModifiersQuery can replace it.
QZunoMenu::QZunoMenu(QWidget* parent) : QMenu(parent), m_QueryModifiers(&QGuiApplication::queryKeyboardModifiers) {
  AssertMainThread();
  // Room for the frame line left and right, and the padding of a native menu
  // above and below its entries.
  setContentsMargins(1, 5, 1, 5);
  // Fixed entries and separators take positions 0 to 10 in build order; only this first one starts
  // disabled.
  AddFixedItem(kLooking, QStringLiteral("Looking for Zuno cameras..."), true, 0);
  AddSeparator(1);
  AddFixedItem(kAutorun, QStringLiteral("Launch on startup"), false, 2);
  m_FixedItems[kAutorun]->SetCheckable(true);
  AddFixedItem(kUpdate, QStringLiteral("Check for updates..."), false, 3);
  AddFixedItem(kHelp, QStringLiteral("Help"), false, 4);
  AddFixedItem(kAbout, QStringLiteral("About..."), false, 5);
  AddFixedItem(kLicense, QStringLiteral("Open Source Licenses"), false, 6);
  AddFixedItem(kReport, QStringLiteral("Report problem"), false, 7);
  AddSeparator(8);
  AddFixedItem(kDebug, QStringLiteral("Debug window"), false, 9);
  // Hidden until the menu opens with Alt held, also for hosts that draw the
  // menu from the actions.
  m_FixedItems[kDebug]->SetHidden(true);
  AddFixedItem(kExit, QStringLiteral("Exit"), false, 10);
  // Sets the initial offsets once all fixed entries exist.
  UpdateItemOffsets();
  connect(this, &QMenu::aboutToShow, this, &QZunoMenu::OnMenuABoutToShow);
}

QZunoMenu::~QZunoMenu() {
  // Emptying the maps first destroys the entries while the menu still exists.
  m_CameraItems.clear();
  m_FixedItems.clear();
  // The separators too leave by removal: a tray that exports the menu (a
  // StatusNotifierItem host) frees an action's exported entry only then.
  clear();
}

void QZunoMenu::AddFixedItem(const QString& id, const QString& title, bool disabled, int position) {
  m_FixedItems[id] = std::make_shared<NSBaseItem>(this, id, title, disabled, position, false, this);
}

void QZunoMenu::AddSeparator(int position) {
  // The menu owns the separator as its parent; no map holds it.
  auto* separator = new QAction(this);
  separator->setSeparator(true);
  InsertMenuAction(this, separator, position);
}

void QZunoMenu::AddOrUpdateCameraItem(const QString& id, const QString& title, const QString& status, int battery,
                                      bool locked, bool disabled) {
  AssertMainThread();
  auto found = m_CameraItems.find(id);
  // An existing id is updated in place and keeps its position; only a new id is added.
  if (found != m_CameraItems.end())
    found->second->Update(title, status, battery, locked, disabled);
  else
    AddCameraItem(id, title, status, battery, locked, disabled);
}

void QZunoMenu::AddCameraItem(const QString& id, const QString& title, const QString& status, int battery, bool locked,
                              bool disabled) {
  AssertMainThread();
  // Placed after the entries already present: the first source gets position 1 and the third gets
  // 3.
  const int position = 1 + static_cast<int>(m_CameraItems.size());
  // A second entry under one id replaces the first, which leaves the menu.
  m_CameraItems[id] = std::make_shared<NSZunoItem>(this, id, title, status, battery, locked, disabled, position, this);
  // A new entry below a checked one needs the checkmark column too.
  UpdateItemOffsets();
}

void QZunoMenu::RemoveCameraItem(const QString& id) {
  AssertMainThread();
  // An unknown id erases nothing, but the offsets are still recomputed.
  m_CameraItems.erase(id);
  UpdateItemOffsets();
}

void QZunoMenu::SetCameraStatus(const QString& id, const QString& status) {
  AssertMainThread();
  // An id with no entry is ignored.
  if (NSZunoItem* item = CameraItem(id)) item->SetStatus(status);
}

void QZunoMenu::SetCameraChecked(const QString& id, bool checked) {
  AssertMainThread();
  if (NSZunoItem* item = CameraItem(id)) item->SetChecked(checked);
  UpdateItemOffsets();
}

void QZunoMenu::DisableOtherCameras(const QString& id) {
  AssertMainThread();
  // Every other source is disabled and the given one enabled; an id that is not in the menu
  // disables them all.
  for (auto& [itemId, item] : m_CameraItems) item->SetDisabled(itemId != id);
}

void QZunoMenu::SetFixedDisabled(const QStringList& ids, bool disabled) {
  AssertMainThread();
  for (const QString& id : ids) m_FixedItems[id]->SetDisabled(disabled);
}

// About, Launch on startup, Open Source Licenses and Exit are switched together.
void QZunoMenu::EnableDialogItems() { SetFixedDisabled({kAbout, kAutorun, kLicense, kExit}, false); }
void QZunoMenu::DisableDialogItems() { SetFixedDisabled({kAbout, kAutorun, kLicense, kExit}, true); }
void QZunoMenu::EnableUpdateItem() { SetFixedDisabled({kUpdate}, false); }
void QZunoMenu::DisableUpdateItem() { SetFixedDisabled({kUpdate}, true); }

QStringList QZunoMenu::CameraIds() const {
  AssertMainThread();
  QStringList ids;
  for (const auto& entry : m_CameraItems) ids << entry.first;
  return ids;
}

void QZunoMenu::SetAutorunChecked(bool checked) {
  AssertMainThread();
  m_FixedItems[kAutorun]->SetChecked(checked);
  UpdateItemOffsets();
}

void QZunoMenu::OnItemAction(const QString& id, bool checked, bool isCameraItem) {
  AssertMainThread();
  if (isCameraItem) {
    UpdateItemOffsets();
    // A source click goes out as zunoActionToggled straight away, after the offsets have followed
    // its new check state.
    emit zunoActionToggled(id, checked);
    return;
  }
  NSItem* item = FixedItem(id);
  if (!item) return;
  // The fixed entry's id names its signal: "update" calls updateActionTriggered, and "autorun"
  // calls autorunActionTriggered with the checked state.
  const QByteArray signal = (id + QStringLiteral("ActionTriggered")).toLatin1();
  if (item->IsCheckable()) {
    UpdateItemOffsets();
    // Queued, so the slot runs from the event loop after the handling of this click has returned.
    QMetaObject::invokeMethod(this, signal.constData(), Qt::QueuedConnection, Q_ARG(bool, checked));
  } else {
    QMetaObject::invokeMethod(this, signal.constData(), Qt::QueuedConnection);
  }
}

void QZunoMenu::SetModifiersQuery(std::function<Qt::KeyboardModifiers()> query) { m_QueryModifiers = std::move(query); }

NSItem* QZunoMenu::FixedItem(const QString& id) const {
  auto found = m_FixedItems.find(id);
  return found == m_FixedItems.end() ? nullptr : found->second.get();
}

NSZunoItem* QZunoMenu::CameraItem(const QString& id) const {
  auto found = m_CameraItems.find(id);
  return found == m_CameraItems.end() ? nullptr : found->second.get();
}

void QZunoMenu::OnMenuABoutToShow() {
  AssertMainThread();
  // Decided again at each opening: holding Alt shows the debug entry, otherwise it is hidden.
  m_FixedItems[kDebug]->SetHidden(!(m_QueryModifiers() & Qt::AltModifier));
}

void QZunoMenu::UpdateItemOffsets() {
  // A single checked entry anywhere, fixed or source, gives every entry the offset; ticking Launch
  // on startup shifts every source title too.
  bool anyChecked = false;
  for (const auto& entry : m_FixedItems) anyChecked = anyChecked || entry.second->IsChecked();
  for (const auto& entry : m_CameraItems) anyChecked = anyChecked || entry.second->IsChecked();
  for (const auto& entry : m_FixedItems) entry.second->SetOffset(anyChecked);
  for (const auto& entry : m_CameraItems) entry.second->SetOffset(anyChecked);
}

#pragma once
// A tray host on the session bus, as a desktop panel is one: it offers the
// StatusNotifierWatcher, shows one item at a time (the first that registers;
// when it leaves, the next), reads the item's tool tip, status and icon and its
// com.canonical.dbusmenu menu, follows the menu's changes, clicks its entries
// and activates the item as a left click on the icon does. Main thread; it
// works while the thread runs its events (Wait, test_common::WaitFor with
// Events()).
//
//   test_common::CSecretService bus;            // the private session bus
//   bus.Start(test_common::CSecretService::EKind::Keyring, &error);
//   tray_test::CTrayHost host;
//   host.Start(&error);                         // before the program starts
//   ... start the program (QT_QPA_PLATFORM=xcb on the test's X server) ...
//   host.Wait();
//   host.Click("Zuno Crest (Kitchen) — Ready — 80%", &error);
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <chrono>

#include "tests/tray/DbusMenuLayout.h"
#include "tests/tray/StatusNotifierWatcher.h"

namespace tray_test {

class CTrayHost : public QObject {
  Q_OBJECT

 public:
  // Takes the watcher's name on the session bus the environment names; false
  // with the reason when it cannot.
  bool Start(QString* error);

  // Runs events until an item has registered and its menu shows entries; false
  // when none did in time.  After the item has left, waits for the next one.
  bool Wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));

  // Whether an item is registered (its program may have left since Wait).
  bool HasItem() const { return !m_Service.isEmpty(); }
  // The item as last read; all empty once it has left.
  QString ToolTip() const { return m_ToolTip; }
  QString Status() const { return m_Status; }
  QImage Icon() const { return m_Icon; }
  // The menu's entries as last read, hidden ones included.
  QList<STrayEntry> Items() const { return m_Entries; }

  // Opens the menu as a host does before showing it (AboutToShow) and reads its
  // entries again; false with the reason when the item refuses.
  bool Open(QString* error);
  // Opens the menu (Open), then clicks
  // the visible entry with this label; false with the reason when there is no
  // such entry or the item refuses.
  bool Click(const QString& label, QString* error);
  // A left click on the icon (Activate); false with the reason when refused.
  bool Activate(QString* error);

 private slots:
  void OnItemRegistered(const QString& item);
  void OnItemUnregistered(const QString& item);
  void OnItemChanged();
  void OnMenuChanged();

 private:
  void ReadItem();

  CStatusNotifierWatcher m_Watcher;
  QString m_Service;
  QString m_ItemPath;
  QString m_MenuPath;
  QString m_ToolTip;
  QString m_Status;
  QImage m_Icon;
  QList<STrayEntry> m_Entries;
};

}  // namespace tray_test

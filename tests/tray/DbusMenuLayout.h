#pragma once
// The entries of a menu exported over com.canonical.dbusmenu, read from its
// GetLayout reply: the layout's tree flattened, depth first.
#include <QDBusArgument>
#include <QList>
#include <QString>

namespace tray_test {

struct STrayEntry {
  int id = 0;
  int depth = 0;  // 1 for the menu's own entries
  QString label;  // mnemonic markers removed
  bool separator = false;
  bool enabled = true;
  bool visible = true;
  bool checkable = false;
  bool checked = false;
};

// The root's children and their children; the root itself is left out.
QList<STrayEntry> ReadLayout(const QDBusArgument& layout);

// "Save __as" -> "Save _as", "_Open" -> "Open".
QString LabelWithoutMnemonic(const QString& label);

}  // namespace tray_test

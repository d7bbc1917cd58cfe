/*
 * Flattens a dbusmenu GetLayout tree into a depth-first list of entries. ReadLayout starts
 * ReadNode at depth 0. ReadNode reads a node's id and property map and appends its entry unless
 * the node is the root. It then recurses into each child variant at depth + 1, so a child directly
 * follows its parent. Labels pass through LabelWithoutMnemonic.
 */
#include "tests/tray/DbusMenuLayout.h"

#include <QDBusVariant>
#include <QVariantMap>

namespace tray_test {

namespace {

// One node (ia{sv}av): its entry, then its children's.
void ReadNode(const QDBusArgument& node, int depth, QList<STrayEntry>* entries) {
  STrayEntry entry;
  QVariantMap properties;
  node.beginStructure();
  node >> entry.id >> properties;
  entry.depth = depth;
  entry.label = LabelWithoutMnemonic(properties.value(QStringLiteral("label")).toString());
  entry.separator = properties.value(QStringLiteral("type")).toString() == QLatin1String("separator");
  // A missing "enabled" or "visible" property counts as true, and a missing "toggle-state" counts
  // as unchecked.
  entry.enabled = properties.value(QStringLiteral("enabled"), true).toBool();
  entry.visible = properties.value(QStringLiteral("visible"), true).toBool();
  entry.checkable = !properties.value(QStringLiteral("toggle-type")).toString().isEmpty();
  entry.checked = properties.value(QStringLiteral("toggle-state")).toInt() == 1;
  // The root (depth 0) is read but not kept, so the menu's own entries come out at depth 1.
  if (depth > 0) entries->append(entry);
  node.beginArray();
  while (!node.atEnd()) {
    QDBusVariant child;
    node >> child;
    ReadNode(child.variant().value<QDBusArgument>(), depth + 1, entries);
  }
  node.endArray();
  node.endStructure();
}

}  // namespace

QList<STrayEntry> ReadLayout(const QDBusArgument& layout) {
  QList<STrayEntry> entries;
  ReadNode(layout, 0, &entries);
  return entries;
}

QString LabelWithoutMnemonic(const QString& label) {
  QString text;
  for (int i = 0; i < label.size(); ++i) {
    if (label[i] == QLatin1Char('_')) {
      // A lone or trailing underscore is dropped, while a doubled one keeps its second. For
      // "a___b", the first underscore sees another, so i skips ahead and one "_" is appended; the
      // third is followed by "b" and is dropped, which gives "a_b".
      if (i + 1 == label.size() || label[i + 1] != QLatin1Char('_')) continue;
      ++i;
    }
    text += label[i];
  }
  return text;
}

}  // namespace tray_test

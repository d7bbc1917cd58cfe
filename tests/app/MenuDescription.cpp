/*
 * Reads a menu back as tokens and checks each action against its item view along the way. Each
 * non-separator action is expected to carry an NSBaseItemView as its default widget. The check and
 * enabled states are compared through gtest expectations, so a mismatch fails the calling test
 * without stopping the walk. The offset of every view is gathered and must be the same for all of
 * them.
 */
#include "tests/app/MenuDescription.h"

#include <gtest/gtest.h>

#include <QMenu>
#include <QWidgetAction>

#include "app/ItemView.h"

namespace menu_test {

QStringList Describe(const QMenu& menu) {
  QStringList tokens;
  QStringList columns;
  for (QAction* action : menu.actions()) {
    if (action->isSeparator()) {
      tokens << QStringLiteral("-");
      continue;
    }
    auto* view = qobject_cast<NSBaseItemView*>(qobject_cast<QWidgetAction*>(action)->defaultWidget());
    EXPECT_NE(view, nullptr) << action->objectName().toStdString();
    if (!view) continue;
    // A hidden action counts as disabled.
    if (action->isVisible()) {
      // The enabled check runs only for visible actions, because a hidden action counts as
      // disabled whatever its view says.
      EXPECT_EQ(view->IsDisabled(), !action->isEnabled()) << action->objectName().toStdString();
    }
    EXPECT_EQ(view->IsChecked(), action->isChecked()) << action->objectName().toStdString();
    tokens << (action->isVisible() ? QString() : QStringLiteral("~")) + action->objectName() +
                  (view->IsDisabled() ? QStringLiteral("!") : QString()) +
                  (action->isChecked() ? QStringLiteral("*") : QString());
    columns << (view->HasOffset() ? QStringLiteral("col") : QStringLiteral("nocol"));
  }
  // After duplicates are removed, aligned views leave one value. For example, col col nocol leaves
  // col nocol, which has size 2 and fails. An empty menu leaves no value, and the last token is
  // then an empty string.
  columns.removeDuplicates();
  EXPECT_EQ(columns.size(), 1) << "the checkmark column is not aligned: " << columns.join(' ').toStdString();
  tokens << columns.value(0);
  return tokens;
}

}  // namespace menu_test

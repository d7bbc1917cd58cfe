// Reads a dialog as a person does: by position on the window, not by creation
// order, so that a button row laid out right to left is read left to right.
#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QVariant>
#include <algorithm>

#include "tests/ui/UiHarness.h"

namespace ui_test {
namespace {

template <typename T>
QList<T*> VisibleByPosition(const QWidget* window) {
  QList<T*> widgets;
  for (T* w : window->findChildren<T*>())
    if (w->isVisibleTo(window)) widgets.append(w);
  std::stable_sort(widgets.begin(), widgets.end(), [window](const T* a, const T* b) {
    const QPoint pa = a->mapTo(window, QPoint(0, 0));
    const QPoint pb = b->mapTo(window, QPoint(0, 0));
    return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
  });
  return widgets;
}

}  // namespace

SDialogSeen DescribeDialog(const QWidget* window) {
  SDialogSeen seen;
  seen.windowTitle = window->windowTitle();
  for (const QLabel* label : VisibleByPosition<QLabel>(window))
    if (!label->text().isEmpty()) seen.texts.append(label->text());
  QList<QAbstractButton*> buttons = VisibleByPosition<QAbstractButton>(window);
  std::stable_sort(buttons.begin(), buttons.end(), [window](const QAbstractButton* a, const QAbstractButton* b) {
    return a->mapTo(window, QPoint(0, 0)).x() < b->mapTo(window, QPoint(0, 0)).x();
  });
  for (const QAbstractButton* button : buttons) {
    const auto* push = qobject_cast<const QPushButton*>(button);
    seen.buttons.append({button->text(), push && push->isDefault(), button->property("btn_style").toString()});
  }
  return seen;
}

std::function<void(QWidget*)> RecordInto(QList<SDialogSeen>* seen) {
  return [seen](QWidget* window) { seen->append(DescribeDialog(window)); };
}

}  // namespace ui_test

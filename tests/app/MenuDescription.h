#pragma once
// The tray menu as the tests read it: one token per action, top to bottom.
#include <QStringList>

class QMenu;

namespace menu_test {

// "-" for a separator, else the entry's id with "~" before it when hidden,
// "!" after it when disabled and "*" when checked; a last token "col" or
// "nocol" tells whether the views leave room for checkmarks. Fails the test
// when an action and its view disagree.
QStringList Describe(const QMenu& menu);

}  // namespace menu_test

// The tray menu on an X server: what it shows, where, and how it looks.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QWidgetAction>

#include "app/ZunoItemView.h"
#include "app/ZunoMenu.h"
#include "tests/app/MenuSamples.h"
#include "tests/ui/Settle.h"
#include "tests/ui/UiHarness.h"

namespace {

using namespace ui_test;

class MenuScreen : public ::testing::Test {
 protected:
  // Pops the menu up as the tray would, with or without Alt held.
  void PopUp(bool alt) {
    m_Menu.SetModifiersQuery([alt] { return alt ? Qt::KeyboardModifiers(Qt::AltModifier) : Qt::NoModifier; });
    m_Menu.popup(QPoint(40, 40));
    ShowAndSettle(&m_Menu);
  }

  // The shown entries' views, top to bottom; fails when they are not stacked
  // in one column of one width between 240 and 315.
  QList<NSBaseItemView*> ShownViews() {
    QList<NSBaseItemView*> views;
    for (QAction* action : m_Menu.actions()) {
      if (action->isSeparator() || !action->isVisible()) continue;
      auto* view = qobject_cast<NSBaseItemView*>(static_cast<QWidgetAction*>(action)->defaultWidget());
      EXPECT_TRUE(view && view->isVisible() && view->parentWidget() == &m_Menu) << action->objectName().toStdString();
      if (!view) continue;
      if (!views.isEmpty()) {
        EXPECT_EQ(view->x(), views.first()->x());
        EXPECT_EQ(view->width(), views.first()->width());
        EXPECT_GE(view->y(), views.last()->geometry().bottom() + 1) << view->Title().toStdString();
      }
      EXPECT_GE(view->width(), 240);
      EXPECT_LE(view->width(), 315);
      EXPECT_TRUE(m_Menu.rect().contains(view->geometry()));
      views << view;
    }
    return views;
  }

  QStringList Titles(const QList<NSBaseItemView*>& views) {
    QStringList titles;
    for (NSBaseItemView* view : views) titles << view->Title();
    return titles;
  }

  // The server shows each view as the view paints itself.
  void ExpectViewsOnScreen(const QList<NSBaseItemView*>& views) {
    const QImage screen = GrabFromScreen(&m_Menu);
    for (NSBaseItemView* view : views) {
      const QRect area(view->pos() * Scale(), view->size() * Scale());
      EXPECT_TRUE(SimilarImages(screen.copy(area), Render(view))) << view->Title().toStdString();
    }
  }

  // The application comes before any widget.
  QApplication* m_App = ScreenApp();
  QZunoMenu m_Menu{nullptr};
};

const QStringList kFixedTitles = {"Launch on startup", "Check for updates...", "Help",
                                  "About...",          "Open Source Licenses", "Report problem"};

TEST_F(MenuScreen, EmptyMenu) {
  PopUp(false);
  const QList<NSBaseItemView*> views = ShownViews();
  EXPECT_EQ(Titles(views), QStringList{"Looking for Zuno cameras..."} + kFixedTitles + QStringList{"Exit"});
  ExpectViewsOnScreen(views);
  EXPECT_TRUE(MatchesReference(GrabFromScreen(&m_Menu), "traymenu-empty"));
}

TEST_F(MenuScreen, EmptyMenuWithAlt) {
  PopUp(true);
  const QList<NSBaseItemView*> views = ShownViews();
  const QStringList last = {"Debug window", "Exit"};
  EXPECT_EQ(Titles(views), QStringList{"Looking for Zuno cameras..."} + kFixedTitles + last);
  ExpectViewsOnScreen(views);
  EXPECT_TRUE(MatchesReference(GrabFromScreen(&m_Menu), "traymenu-empty-alt"));
}

TEST_F(MenuScreen, MenuWithSources) {
  menu_test::AddSampleSources(m_Menu);
  PopUp(false);
  QList<NSBaseItemView*> views = ShownViews();
  QStringList expected{"Looking for Zuno cameras..."};
  for (const SSampleSource& source : SampleSources()) expected << source.title;
  EXPECT_EQ(Titles(views), expected + kFixedTitles + QStringList{"Exit"});
  for (NSBaseItemView* view : views) EXPECT_TRUE(view->HasOffset()) << view->Title().toStdString();

  // The long title is cut to the widest entry the menu allows.
  auto* longest = qobject_cast<NSZunoItemView*>(views.value(3));
  ASSERT_NE(longest, nullptr);
  EXPECT_EQ(longest->width(), 315);
  EXPECT_GT(QFontMetrics(longest->font()).horizontalAdvance(longest->Title()), longest->TitleRect().width());

  // The pointer rests on the first source.
  QEvent enter(QEvent::Enter);
  QApplication::sendEvent(views.value(1), &enter);
  Settle();
  ExpectViewsOnScreen(views);
  EXPECT_TRUE(MatchesReference(GrabFromScreen(&m_Menu), "traymenu-sources"));
}

}  // namespace

// Answers modal windows for a test that cannot, being stuck in their exec().
// Each answer polls on a timer of its own, so that one given while another's
// action runs a nested loop (a box that opens the next box) is still served.
// Answers take the windows in the order they were asked for. An answer waits
// however long its window takes (a program's start may take long on a busy
// machine, and a box no one answers would hang its exec()): one still waiting
// when its test ends fails that test.
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <QtTest/QTest>
#include <deque>

#include "tests/ui/Settle.h"
#include "tests/ui/UiHarness.h"

namespace ui_test {
namespace {

constexpr int kPollMs = 20;

using Windows = QList<QPointer<QWidget>>;

// The modal windows shown now: the active one first, then window-modal boxes
// opened with open().
QList<QWidget*> ModalWindows() {
  QList<QWidget*> windows;
  if (QWidget* active = QApplication::activeModalWidget()) windows.append(active);
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->windowModality() != Qt::NonModal && !windows.contains(w)) windows.append(w);
  return windows;
}

Windows Pointers(const QList<QWidget*>& windows) {
  Windows pointers;
  for (QWidget* w : windows) pointers.append(w);
  return pointers;
}

QString WithoutMnemonic(QString text) {
  text.replace(QLatin1String("&&"), QStringLiteral("\x01"));
  text.remove(QLatin1Char('&'));
  return text.replace(QStringLiteral("\x01"), QStringLiteral("&"));
}

class CModalAnswer;
std::deque<CModalAnswer*> g_Waiting;  // main thread only
Windows g_Answered;
void WatchTestEnds();

class CModalAnswer : public QObject {
 public:
  CModalAnswer(std::function<void(QWidget*)> before, std::function<void(QWidget*)> act)
      : QObject(QCoreApplication::instance()),
        m_Before(std::move(before)),
        m_Act(std::move(act)),
        m_Known(Pointers(ModalWindows())) {
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    WatchTestEnds();
    g_Waiting.push_back(this);
    connect(&m_Timer, &QTimer::timeout, this, &CModalAnswer::Poll);
    m_Timer.start(kPollMs);
  }

 private:
  void Poll() {
    if (g_Waiting.front() != this) return;
    QWidget* window = NewModal();
    if (!window) return;
    // Done before acting: the action may run the next box's loop, where the
    // next answer's turn has come.
    m_Timer.stop();
    g_Waiting.pop_front();
    // Settling deletes this answer; what it still needs it keeps here.
    const auto before = std::move(m_Before);
    const auto act = std::move(m_Act);
    deleteLater();
    g_Answered.append(window);
    QPointer<QWidget> alive(window);
    QApplication::setActiveWindow(window);
    Settle();
    if (before && alive) before(window);
    if (alive) act(window);
  }

  QWidget* NewModal() const {
    for (QWidget* w : ModalWindows()) {
      if (m_Known.contains(w) || g_Answered.contains(w)) continue;
      if (w->windowHandle() && w->windowHandle()->isExposed()) return w;
    }
    return nullptr;
  }

  std::function<void(QWidget*)> m_Before;
  std::function<void(QWidget*)> m_Act;
  const Windows m_Known;  // open when the answer was asked for
  QTimer m_Timer;
};

// Fails a test that ends with answers no window took, and drops them: they
// must not take a later test's windows. Told before the result is printed
// (listeners hear of a test's end in the reverse order of their adding).
class CUnansweredAtTestEnd : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo&) override {
    if (g_Waiting.empty()) return;
    ADD_FAILURE() << g_Waiting.size() << " modal window(s) answered for did not appear";
    for (CModalAnswer* answer : g_Waiting) delete answer;
    g_Waiting.clear();
  }
};

void WatchTestEnds() {
  static const bool kWatching = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new CUnansweredAtTestEnd);
    return true;
  }();
  (void)kWatching;
}

// Ends the box when the test's answer cannot be given, so its exec() returns.
void GiveUp(QWidget* window) {
  if (auto* dialog = qobject_cast<QDialog*>(window))
    dialog->reject();
  else
    window->close();
}

}  // namespace

void ClickWhenModal(const QString& buttonText, std::function<void(QWidget*)> before) {
  new CModalAnswer(std::move(before), [buttonText](QWidget* window) {
    QStringList texts;
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
      if (!button->isVisible()) continue;
      if (WithoutMnemonic(button->text()) == WithoutMnemonic(buttonText)) return button->click();
      texts.append(button->text());
    }
    ADD_FAILURE() << "no button \"" << buttonText.toStdString() << "\" in \""
                  << window->windowTitle().toStdString() << "\"; its buttons: "
                  << texts.join(QStringLiteral(", ")).toStdString();
    GiveUp(window);
  });
}

void KeyWhenModal(int key, std::function<void(QWidget*)> before) {
  new CModalAnswer(std::move(before), [key](QWidget* window) {
    QWidget* focus = window->focusWidget();
    QTest::keyClick(focus ? focus : window, static_cast<Qt::Key>(key));
  });
}

void CloseWhenModal(std::function<void(QWidget*)> before) {
  new CModalAnswer(std::move(before), [](QWidget* window) { window->close(); });
}

}  // namespace ui_test

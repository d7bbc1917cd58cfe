// Answers modal windows for a test that cannot, being stuck in their exec().
// Each answer polls on a timer of its own, so that one given while another's
// action runs a nested loop (a box that opens the next box) is still served.
// Answers take the windows in the order they were asked for.
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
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
constexpr qint64 kGiveUpMs = 10000;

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

class CModalAnswer : public QObject {
 public:
  CModalAnswer(std::function<void(QWidget*)> before, std::function<void(QWidget*)> act)
      : QObject(QCoreApplication::instance()),
        m_Before(std::move(before)),
        m_Act(std::move(act)),
        m_Known(Pointers(ModalWindows())) {
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    if (g_Waiting.empty()) m_Since.start();
    g_Waiting.push_back(this);
    connect(&m_Timer, &QTimer::timeout, this, &CModalAnswer::Poll);
    m_Timer.start(kPollMs);
  }

 private:
  void Poll() {
    if (g_Waiting.front() != this) return;
    QWidget* window = NewModal();
    if (!window && m_Since.hasExpired(kGiveUpMs))
      ADD_FAILURE() << "no modal window appeared within " << kGiveUpMs / 1000 << " s";
    else if (!window)
      return;
    // Done before acting: the action may run the next box's loop, where the
    // next answer's turn has come.
    m_Timer.stop();
    g_Waiting.pop_front();
    if (!g_Waiting.empty()) g_Waiting.front()->m_Since.start();
    // Settling deletes this answer; what it still needs it keeps here.
    const auto before = std::move(m_Before);
    const auto act = std::move(m_Act);
    deleteLater();
    if (!window) return;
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
  QElapsedTimer m_Since;  // waiting as the first in line
};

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

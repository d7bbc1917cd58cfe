#pragma once
// The workspace's will-sleep and did-wake notifications, from logind's
// PrepareForSleep signal on the system bus, delivered on the thread that starts
// the watch. While it runs it holds a "delay" inhibitor, released once
// will-sleep has been handled, so the handling comes before the sleep.
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>
#include <functional>

namespace workspace {

class CLogindSleep : public QObject {
  Q_OBJECT

 public:
  CLogindSleep(std::function<void()> willSleep, std::function<void()> didWake);
  ~CLogindSleep() override;

  // False, with the reason, when the system bus or logind is not there: then nothing fires.
  bool Start(QString* error);

 private slots:
  void PrepareForSleep(bool start);

 private:
  void TakeInhibitor();

  const std::function<void()> m_WillSleep;
  const std::function<void()> m_DidWake;
  const QString m_Connection;  // a bus connection of its own
  QDBusUnixFileDescriptor m_Inhibitor;
};

}  // namespace workspace

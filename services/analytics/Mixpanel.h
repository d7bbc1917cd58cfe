#pragma once
// Usage events for the analytics service: the application opened, a source's
// video started and stopped. Each event is one POST; its outcome is only
// signalled and logged, never repeated. A silent service gives up after a
// transfer time-out. Main thread only.
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QString>

class QMixpanel : public QObject {
  Q_OBJECT
 public:
  // Sends the open event.
  QMixpanel();

  void SendSessionStarted(const QString& firmware, const QString& serial, qint64 sourceType, const QString& sourceOs);
  // A negative duration is left out.
  void SendSessionStopped(qint64 duration, const QString& firmware, const QString& serial, qint64 sourceType,
                          const QString& sourceOs);
  void SendEvent(const QString& event, const QString& firmware, const QString& serial, qint64 sourceType,
                 const QString& sourceOs, qint64 duration);

  // "data=" + the event as indented JSON + ",ip=1"; a negative duration is left out.
  static QByteArray BuildEventBody(const QString& event, const QString& firmware, const QString& serial,
                                   qint64 sourceType, const QString& sourceOs, qint64 duration);
  // This machine's anonymous id: 32 hex digits keyed to this application, the
  // same on every run; empty without a machine id.
  static QString DistinctId();

 signals:
  void EventPosted();
  void ErrorSendingEvent(QString text);

 private slots:
  void onEventSent();
  void onNetworkError(QNetworkReply::NetworkError error);

 private:
  QNetworkAccessManager m_Network;
};

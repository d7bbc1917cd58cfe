#pragma once
// The probe's view of discovery: one browser per source kind, and each record's
// fields as one line of text.
#include <QMap>
#include <QObject>
#include <QString>

#include "bonjour/CameraServiceData.h"

namespace probe {

class CProbeDiscovery : public QObject {
  Q_OBJECT
 public:
  // Browses the three kinds on the main thread's event loop.
  explicit CProbeDiscovery(QObject* parent = nullptr);

 signals:
  void added(int kind, bonjour::QCameraService record);
  void updated(int kind, bonjour::QCameraService record);
  // `record` is null for an instance that was never stored.
  void removed(int kind, QString serviceName, bonjour::QCameraService record);
  void error(int kind, int code);

 private:
  QMap<QString, bonjour::QCameraService> m_Records[3];  // per kind, by service name
};

// "kind=… name=… display=… …": names, addresses, port, the fields read from the TXT
// record, busy and status texts, then the TXT record itself.
QString RecordText(int kind, bonjour::QCameraServiceData& record);

}  // namespace probe

#pragma once
// The probe's view of discovery: one browser per source kind, and each record's
// fields as one line of text.
#include <QMap>
#include <QObject>
#include <QString>

#include "bonjour/CameraServiceData.h"
#include "tests/peer/SourceKinds.h"

namespace probe {

class CProbeDiscovery : public QObject {
  Q_OBJECT
 public:
  explicit CProbeDiscovery(QObject* parent = nullptr) : QObject(parent) {}

  // Browses the three kinds on the main thread's event loop; a browser that
  // cannot start reports its error at once.
  void Start();

 signals:
  void added(int kind, bonjour::QCameraService record);
  void updated(int kind, bonjour::QCameraService record);
  // `record` is null for an instance that was never stored.
  void removed(int kind, QString serviceName, bonjour::QCameraService record);
  void error(int kind, int code);

 private:
  QMap<QString, bonjour::QCameraService> m_Records[peer::kSourceKindCount];  // per kind, by service name
};

// "kind=… name=… display=… …": names, addresses, port, the fields read from the TXT
// record, busy flag, status text and (for a source doing something) the warning,
// then the TXT record itself.
QString RecordText(int kind, bonjour::QCameraServiceData& record);
// "error kind=… code=…" for a browser's DNS-SD error.
QString BrowseErrorText(int kind, int code);

}  // namespace probe

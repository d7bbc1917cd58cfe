#pragma once
// The application object: builds and owns the managers, connects every source
// that discovery finds, and follows the sessions manager's reports. This build
// has no tray: a found source is connected as if the user had ticked it, with
// the password given at start for protected sources.
#include <QObject>
#include <QString>
#include <memory>

#include "app/DebugDialog.h"
#include "base/Logger.h"
#include "base/WLogManager.h"
#include "bonjour/BonjourBrowser.h"
#include "session/StreamSessionsManager.h"

class QVirtualCamera : public QObject {
  Q_OBJECT

 public:
  // Throws std::runtime_error ("SSL error", or the sessions manager's own texts).
  explicit QVirtualCamera(const QString& password);
  ~QVirtualCamera() override;

  // Starts discovery; runs once.
  void Start();
  static bool CheckH265Availability();

 private slots:
  void OnCameraAdded(QString serviceName, QString displayName);
  void OnCameraRemoved(QString serviceName);
  void OnCameraAuthorized(QString id, int code, QString message, QString password);
  void OnCameraShouldDisconnect(QString id);
  void OnCameraDisconnected(QString id);
  void OnCameraError(QString id, QString text);
  void OnCameraVideoStarted(QString firmware, QString serial, qlonglong sourceType, QString os);
  void OnCameraVideoStopped(QString firmware, QString serial, qlonglong sourceType, QString os, qlonglong duration);
  void OnExtensionInstalled(bool updated);
  void OnExtensionInstallationFailed(QString text);
  void OnExtensionNeedsUserApproval();

 private:
  void Connect(int kind, const QString& id);
  bonjour::QBonjourBrowser* Browser(int kind);
  // The source kind of one of the three browsers; -1 for anything else.
  int KindOf(const QObject* browser);

  bool m_Started = false;
  bool m_OstrelSupport = false;
  QString m_Password;
  std::shared_ptr<DebugDialog> m_DebugDialog;
  QString m_LogDirectory;
  webcam_log::CLogger m_Logger;
  utils::CWLogManager m_LogRegistration;
  QStreamSessionsManager m_Sessions;
  bonjour::QBonjourBrowser m_CameraBrowser;
  bonjour::QBonjourBrowser m_PolyloomBrowser;
  bonjour::QBonjourBrowser m_OstrelBrowser;
  bool m_HevcAvailable = false;
};

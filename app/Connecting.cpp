// Connecting the ticked source and following what its session reports.

#include "app/Alerts.h"
#include "app/MainThread.h"
#include "app/RateText.h"
#include "app/VirtualCamera.h"
#include "app/VirtualCameraLog.h"
#include "app/WriteLog.h"
#include "cameraman/CameramanProtocol.h"
#include "services/analytics/Mixpanel.h"

void QVirtualCamera::OnZunoActionToggled(QString id, bool checked) {
  AssertMainThread();
  const bool wired = m_Wired.contains(id);
  LogMethod(QStringLiteral("OnZunoActionToggled"),
            QStringLiteral("[%1] Action Toggled Checked = %2").arg(id, checked ? QStringLiteral("true") : QStringLiteral("false")));
  try {
    // Unticking removes the session only for a wireless entry. An unticked wired entry falls
    // through and is connected again through its record when it has one.
    if (!checked && !wired) {
      SetLastUsedCamera(QString());
      RemoveDevice(id);
      RefreshCameraItems();
      return;
    }
    int kind = -1;
    const bonjour::QCameraService record = FindRecord(id, &kind);
    if (record) {
      ConnectSourceOfKind(record, kind, wired);
      return;
    }
    // A wired entry with no record cannot switch to wireless. Its check mark then simply follows
    // whether it is wired.
    if (wired)
      ShowAlert(QStringLiteral("Warning!"),
                QStringLiteral("To switch to wireless mode,  please connect the Zuno to same Wi-Fi network as this device."));
    m_Menu->SetCameraChecked(id, wired);
  } catch (const std::exception& e) {
    ExitOnException(e);
  }
}

void QVirtualCamera::ConnectSourceOfKind(const bonjour::QCameraService& record, int kind, bool wired) {
  // Kinds other than camera and Polyloom take the Ostrel path.
  if (kind == bonjour::kZunoCamera)
    ConnectCamera(record, record->m_ServiceName, wired);
  else if (kind == bonjour::kPolyloom)
    ConnectPolyloomCamera(record, record->m_ServiceName);
  else
    ConnectOstrelCamera(record, record->m_ServiceName);
}

void QVirtualCamera::ConnectCamera(const bonjour::QCameraService& record, const QString&, bool wired) {
  ConnectSource(record, bonjour::kZunoCamera, wired, m_HevcAvailable, *this);
}

void QVirtualCamera::ConnectPolyloomCamera(const bonjour::QCameraService& record, const QString&) {
  // Polyloom and Ostrel sources are never treated as wired.
  ConnectSource(record, bonjour::kPolyloom, false, m_HevcAvailable, *this);
}

void QVirtualCamera::ConnectOstrelCamera(const bonjour::QCameraService& record, const QString&) {
  ConnectSource(record, bonjour::kOstrel, false, m_HevcAvailable, *this);
}

// This method and the ones below implement ISourceSteps by forwarding to the alerts, the password
// store, the tray menu and the sessions manager.
void QVirtualCamera::Alert(const QString& title, const QString& text) { ShowAlert(title, text); }

void QVirtualCamera::CriticalAlert(const QString& title, const QString& text) { ShowCriticalAlert(title, text); }

bool QVirtualCamera::Question(const QString& title, const QString& text) { return ShowQuestion(title, text); }

bool QVirtualCamera::AskPassword(QString& password) { return ::AskPassword(password); }

QString QVirtualCamera::StoredPassword(const QString& id) { return m_Passwords->GetPassword(id); }

void QVirtualCamera::SavePassword(const QString& id, const QString& password) { m_Passwords->SavePassword(id, password); }

void QVirtualCamera::DisableOtherCameras(const QString& id) { m_Menu->DisableOtherCameras(id); }

void QVirtualCamera::SetChecked(const QString& id, bool checked) { m_Menu->SetCameraChecked(id, checked); }

void QVirtualCamera::RefreshEntries() { RefreshCameraItems(); }

void QVirtualCamera::AddDevice(const SDeviceRequest& r) {
  // The camera extension makes no device before it is installed: the source waits for it.
  if (!m_ExtensionReady) {
    // Only one request is held. A later AddDevice made before the extension is ready replaces it.
    m_HeldDevice = r;
    return;
  }
  m_Sessions->AddDevice(r.serviceName, r.displayName, r.cameraAddress, r.port, r.localAddress, r.cameraType,
                        r.operatingSystem, r.password, r.interrupt, r.hevc, r.kind);
}

void QVirtualCamera::AuthorizeDevice(const QString& id, const QString& password) {
  m_Sessions->AuthorizeDevice(id, password);
}

// A held source is in use as a connected one is: its record's updates must
// not connect it again, and the other entries stay disabled.
QString QVirtualCamera::ActiveDeviceId() {
  // The held request takes precedence over the sessions manager's active id.
  return m_HeldDevice ? m_HeldDevice->serviceName : m_Sessions->GetActiveDeviceId();
}

void QVirtualCamera::RemoveDevice(const QString& id) {
  // The held request is dropped too, so a source still waiting for the extension can be cancelled.
  if (m_HeldDevice && m_HeldDevice->serviceName == id) m_HeldDevice.reset();
  m_Sessions->RemoveDevice(id);
}

void QVirtualCamera::OnCameraAuthorized(QString id, int code, QString message, QString password) {
  WriteLog(QStringLiteral("[%1] [QVirtualCamera::%2]: camera=%3, code=%4, msg=\"%5\".")
               .arg(LogTime(), QStringLiteral("OnCameraAuthorized"), id, QString::number(code), message),
           0);
  int kind = -1;
  try {
    // A null record makes HandleAuthorization return without doing anything. The kind it reports
    // is not used here.
    HandleAuthorization(id, FindRecord(id, &kind), code, password, *this);
  } catch (const std::exception& e) {
    ExitOnException(e);
  }
}

void QVirtualCamera::OnCameraShouldDisconnect(QString id) {
  WriteLog(QStringLiteral("[%1] [QVirtualCamera::%2]: camera=%3, should disconnect.")
               .arg(LogTime(), QStringLiteral("OnCameraShouldDisconnect"), id),
           0);
  // Only the active source is acted on; reports for any other id are ignored.
  if (id != ActiveDeviceId()) return;
  int kind = -1;
  const bonjour::QCameraService record = FindRecord(id, &kind);
  RemoveDevice(id);
  // Without a record the source has left discovery, so it is dropped quietly, with no alert.
  if (!record) {
    RefreshCameraItems();
    return;
  }
  const QString title =
      QStringLiteral("%1 Disconnected").arg(kind == bonjour::kPolyloom ? QStringLiteral("Polyloom") : QStringLiteral("Zuno"));
  // Last-used is cleared before the refresh, so the entries are decided without it.
  if (id == m_LastUsedCamera) SetLastUsedCamera(QString());
  RefreshCameraItems();
  // The alert comes last, after the session and entries are updated, because with a screen it runs
  // a modal loop.
  ShowCriticalAlert(title, QStringLiteral("If this is an error,  please reconnect manually or select a different video source."));
}

void QVirtualCamera::OnCameraDisconnected(QString id) {
  LogMethod(QStringLiteral("OnCameraDisconnected"), QStringLiteral("Camera \"%1\" has been disconnected.").arg(id));
}

void QVirtualCamera::OnCameraConnected(QString) {}

void QVirtualCamera::OnCameraReconnecting(QString id) {
  int kind = -1;
  // A reconnecting source that no browser knows has its entry removed, unless it is still wired.
  if (!FindRecord(id, &kind)) {
    RemoveCameraItem(id);
    return;
  }
  // Status and frame count are touched only for the active session.
  if (id != m_Sessions->GetActiveDeviceId()) return;
  m_Menu->SetCameraStatus(id, QStringLiteral("reconnecting..."));
  m_Sessions->ResetFramesReceived(id);
}

void QVirtualCamera::OnCameraError(QString id, QString text) {
  if (id != m_Sessions->GetActiveDeviceId()) return;
  // An empty error text is shown as "Unknown Error".
  m_Menu->SetCameraStatus(id, text.isEmpty() ? QStringLiteral("Unknown Error") : text);
}

void QVirtualCamera::UpdateStatistics(QString id, double rate, QString text1, QString text2) {
  // The status reads text1, then the formatted rate, then text2 in parentheses. Unlike errors and
  // reconnection, this is not limited to the active id.
  m_Menu->SetCameraStatus(id, tr("%1 %2 (%3)").arg(text1, RateText(rate), text2));
}

void QVirtualCamera::UpdateSyncStats(QString, QString text) {
  if (m_DebugDialog) m_DebugDialog->SetSyncStats(text);
  // The latest text is kept whether or not the debug dialog exists.
  m_LastSyncStats = text;
}

void QVirtualCamera::UpdateAudioStats(QString, QString text) {
  if (m_DebugDialog) m_DebugDialog->SetAudioStats(text);
  m_LastAudioStats = text;
}

void QVirtualCamera::UpdateVideoStats(QString, QString text) {
  if (m_DebugDialog) m_DebugDialog->SetVideoStats(text);
  m_LastVideoStats = text;
}

void QVirtualCamera::OnCameraVideoStarted(QString firmware, QString serial, qint64 sourceType, QString os) {
  // Analytics go out only when a Mixpanel client exists. The log line is written in every case,
  // with the source type given by name.
  if (m_Mixpanel) m_Mixpanel->SendSessionStarted(firmware, serial, sourceType, os);
  WriteLog(QStringLiteral("%1: WebcamSessionStarted fw=%2 serial=%3 source_type=%4 os=%5")
               .arg(QStringLiteral("OnCameraVideoStarted"), firmware, serial,
                    cameraman::GetCameraTypeName(uint32_t(sourceType)), os),
           0);
}

void QVirtualCamera::OnCameraVideoStopped(QString firmware, QString serial, qint64 sourceType, QString os,
                                          qint64 duration) {
  if (m_Mixpanel) m_Mixpanel->SendSessionStopped(duration, firmware, serial, sourceType, os);
  // An update check starts only when m_UpdateChecks reports that one is due after the session
  // stops.
  if (m_UpdateChecks.OnVideoStopped()) StartUpdateCheck(false);
  WriteLog(QStringLiteral("%1: WebcamSessionStopped fw=%2 serial=%3 duration=%4 source_type=%5 os=%6")
               .arg(QStringLiteral("OnCameraVideoStopped"), firmware, serial, QString::number(duration),
                    cameraman::GetCameraTypeName(uint32_t(sourceType)), os),
           0);
}

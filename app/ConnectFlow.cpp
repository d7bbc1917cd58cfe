/*
 * Holds the decisions for connecting a ticked source and for handling its authorization result.
 * Every effect goes through ISourceSteps, so no UI or session code is touched directly.
 * ConnectSource applies its gates in order: version checks for cameras, then busy state, then
 * consent to interrupt, then a stored or prompted password. Any refusal resets the entry's check
 * mark and returns. Otherwise it builds an SDeviceRequest, hands it to AddDevice and leaves only
 * this entry enabled. HandleAuthorization keeps a password that worked and, on code 2, prompts
 * again or drops the source.
 */
#include "app/ConnectFlow.h"

#include <QDebug>
#include <stdexcept>

namespace {

const QString kWarning = QStringLiteral("Warning!");
const QString kError = QStringLiteral("Error!");

QString MinimumFirmware(uint32_t cameraType) {
  // Type 0 or 1 needs 1.17.12 and type 2 needs 1.1.68. Any other type throws, and the callers
  // shown catch this and exit.
  if (cameraType < 2) return QStringLiteral("1.17.12");
  if (cameraType == 2) return QStringLiteral("1.1.68");
  throw std::runtime_error("camera type is not found");
}

QString OperatingSystem(const bonjour::QCameraService& record, int kind) {
  // The record's data is cast according to kind, so kind must match the browser the record came
  // from.
  if (kind == bonjour::kPolyloom) return static_cast<const bonjour::QPolyloomServiceData*>(record.data())->m_OperatingSystem;
  if (kind == bonjour::kOstrel) return static_cast<const bonjour::QOstrelServiceData*>(record.data())->m_OperatingSystem;
  return {};
}

// The firmware and application gates of a camera; false when one refuses.
bool PassesVersionGates(const bonjour::QCameraService& record, const QString& id, bool wired, ISourceSteps& steps) {
  // The data is read as camera data, so this is only called for records of the camera kind.
  const auto* camera = static_cast<const bonjour::QZunoServiceData*>(record.data());
  if (camera->m_FirmwareUpdateRequired) {
    const QString minimum = MinimumFirmware(record->m_CameraType);
    steps.Alert(kWarning, QStringLiteral("Update required.\nPlease open the Zuno 2.0 app on your mobile device to "
                                         "update your Zuno's firmware to version %1 or above")
                              .arg(minimum));
    // After a refusal the entry stays ticked only for a wired camera.
    steps.SetChecked(id, wired);
    return false;
  }
  if (camera->m_ApplicationUpdateRequired) {
    steps.CriticalAlert(kError, QStringLiteral("Your application is out of date. Please update it to the latest version."));
    steps.SetChecked(id, wired);
    return false;
  }
  return true;
}

}  // namespace

void ConnectSource(const bonjour::QCameraService& record, int kind, bool wired, bool hevcAvailable,
                   ISourceSteps& steps) {
  const QString id = record->m_ServiceName;
  const bool camera = kind == bonjour::kZunoCamera;
  if (camera && !PassesVersionGates(record, id, wired, steps)) return;
  // Every entry is disabled while the gates below may prompt. After AddDevice this is narrowed to
  // every entry but this one.
  steps.DisableOtherCameras(QString());

  bool interrupt = false;
  // A nonzero state means the source is in use. A busy source is refused outright; otherwise
  // consent is asked for.
  if (record->m_State != 0) {
    if (record->IsBusy()) {
      steps.CriticalAlert(kError, QStringLiteral("Unable to connect:  camera is busy."));
      steps.SetChecked(id, camera && wired);
      steps.RefreshEntries();
      return;
    }
    // A multi-camera or broadcaster source that only records goes on without asking.
    if (camera || !(record->m_State & bonjour::kRecording)) {
      // A wired camera gets the wired-mode prompt, and every other source gets the record's own
      // warning. A Polyloom or Ostrel source whose state has the recording bit is not asked at
      // all, and interrupt stays false.
      const QString text = camera && wired ? QStringLiteral("This Zuno is currently wired.  Switch to wireless mode?")
                                           : record->GetInterruptionWarning();
      interrupt = steps.Question(kWarning, text);
      if (camera) qDebug() << "Toggled zuno is busy can_start:" << (interrupt ? "true" : "false");
      // The check mark stays on if the person agreed, or for a wired camera even when they
      // declined.
      steps.SetChecked(id, interrupt || (camera && wired));
      if (!interrupt) {
        steps.RefreshEntries();
        return;
      }
    }
  }

  QString password;
  if (record->m_PasswordProtected) {
    // A stored password is used without asking; the prompt appears only when none is stored.
    password = steps.StoredPassword(id);
    if (password.isEmpty() && !steps.AskPassword(password)) {
      // A declined prompt is not asked again by the reconnection of the last used source.
      steps.SetLastUsedCamera(QString());
      if (camera) steps.SetChecked(id, wired);
      steps.RefreshEntries();
      return;
    }
  }

  SDeviceRequest request;
  request.serviceName = id;
  request.displayName = record->m_DisplayName;
  request.cameraAddress = record->m_CameraAddress;
  request.port = record->m_Port;
  request.localAddress = record->m_LocalAddress;
  request.cameraType = int(record->m_CameraType);
  request.operatingSystem = OperatingSystem(record, kind);
  request.password = password;
  request.interrupt = interrupt;
  // HEVC is requested only when both this host and the source support it.
  request.hevc = hevcAvailable && record->IsHevcCapable();
  request.kind = kind;
  steps.AddDevice(request);
  steps.DisableOtherCameras(id);
  steps.SetLastUsedCamera(id);
}

void HandleAuthorization(const QString& id, const bonjour::QCameraService& record, int code,
                         const QString& password, ISourceSteps& steps) {
  // Only password-protected sources that a browser knows are handled. Codes other than 0 and 2 do
  // nothing.
  if (!record || !record->m_PasswordProtected) return;
  if (code == 0) {
    steps.SavePassword(id, password);
    return;
  }
  if (code != 2) return;
  // With nothing stored, the password just typed failed, so the person is told. A stored password
  // that failed is deleted silently so that it is not used again.
  if (steps.StoredPassword(id).isEmpty())
    steps.CriticalAlert(QStringLiteral("Authorization failed"),
                        QStringLiteral("The password you have entered is invalid.  Please try again."));
  else
    steps.SavePassword(id, QString());
  QString typed;
  // A new password goes straight to the existing session. Declining removes the source and clears
  // last-used.
  if (steps.AskPassword(typed)) {
    steps.AuthorizeDevice(id, typed);
    return;
  }
  steps.RemoveDevice(id);
  steps.SetLastUsedCamera(QString());
  steps.RefreshEntries();
}

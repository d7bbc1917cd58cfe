#pragma once
// Whether and how a ticked source is connected, and what a session's
// authorization result asks for. The steps reach the person, the keychain, the
// tray menu and the sessions manager through ISourceSteps, so the decisions
// stand apart from those. Main thread only.
#include <QHostAddress>
#include <QString>

#include "bonjour/CameraServiceData.h"

// What the sessions manager is given for one source.
struct SDeviceRequest {
  QString serviceName;
  QString displayName;
  QHostAddress cameraAddress;
  quint16 port = 0;
  QHostAddress localAddress;
  int cameraType = 0;
  QString operatingSystem;  // empty for cameras
  QString password;         // empty for a source without one
  bool interrupt = false;
  bool hevc = false;
  int kind = bonjour::kZunoCamera;
};

class ISourceSteps {
 public:
  virtual void Alert(const QString& title, const QString& text) = 0;
  virtual void CriticalAlert(const QString& title, const QString& text) = 0;
  // true for "Ok".
  virtual bool Question(const QString& title, const QString& text) = 0;
  // true for "Ok"; the typed text in `password`.
  virtual bool AskPassword(QString& password) = 0;
  virtual QString StoredPassword(const QString& id) = 0;
  // An empty password deletes the stored one.
  virtual void SavePassword(const QString& id, const QString& password) = 0;
  // The tray menu: every source entry but `id`'s disabled (all for an empty id),
  // the ticked entry's checkmark, and every entry shown anew.
  virtual void DisableOtherCameras(const QString& id) = 0;
  virtual void SetChecked(const QString& id, bool checked) = 0;
  virtual void RefreshEntries() = 0;
  virtual void SetLastUsedCamera(const QString& id) = 0;
  // The sessions manager.
  virtual void AddDevice(const SDeviceRequest& request) = 0;
  virtual void AuthorizeDevice(const QString& id, const QString& password) = 0;
  virtual void RemoveDevice(const QString& id) = 0;

 protected:
  ~ISourceSteps() = default;
};

// Connects the ticked source of `kind` when its gates let it: firmware and
// application version (cameras), busy state, the person's consent to interrupt
// it, its password. Throws std::runtime_error("camera type is not found") for
// a camera that needs a firmware update and names no known type.
void ConnectSource(const bonjour::QCameraService& record, int kind, bool wired, bool hevcAvailable,
                   ISourceSteps& steps);

// A session's authorization result for a source with this record (null when no
// browser knows it): code 0 keeps the password, code 2 asks for another one.
void HandleAuthorization(const QString& id, const bonjour::QCameraService& record, int code,
                         const QString& password, ISourceSteps& steps);

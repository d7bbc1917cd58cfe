// The tray menu's source entries: discovery and USB events in, entries out.
#include "app/EntryDecision.h"
#include "app/MainThread.h"
#include "app/VirtualCamera.h"
#include "app/WriteLog.h"

bonjour::QBonjourBrowser& QVirtualCamera::Browser(int kind) {
  // Any other kind, -1 included, yields the camera browser.
  if (kind == bonjour::kPolyloom) return *m_PolyloomBrowser;
  if (kind == bonjour::kOstrel) return *m_OstrelBrowser;
  return *m_CameraBrowser;
}

bonjour::QCameraService QVirtualCamera::FindRecord(const QString& id, int* kind) {
  // Browsers are searched in this order, so an id known to several of them is reported as the
  // first kind found. When none knows it, kind is -1 and the record is null.
  for (int k : {bonjour::kZunoCamera, bonjour::kPolyloom, bonjour::kOstrel}) {
    if (bonjour::QCameraService record = Browser(k).GetService(id)) {
      *kind = k;
      return record;
    }
  }
  *kind = -1;
  return {};
}

void QVirtualCamera::OnCameraAdded(QString id, QString) {
  FollowRecord(id);
  UpdateCameraItem(id);
}

void QVirtualCamera::OnCameraUpdated(QString id) {
  FollowRecord(id);
  UpdateCameraItem(id);
}

void QVirtualCamera::FollowRecord(const QString& id) {
  int kind = -1;
  // Whenever discovery reports the source, the session is moved to the record's current address
  // and port.
  if (const bonjour::QCameraService record = FindRecord(id, &kind))
    m_Sessions->MoveDevice(id, record->m_CameraAddress, record->m_Port);
}

void QVirtualCamera::OnCameraRemoved(QString id) {
  // The source in use keeps its entry and its session, or its wait for the
  // camera extension, while the system is awake.
  if (id == ActiveDeviceId() && !m_Sleeping) return;
  RemoveCameraItem(id);
}

void QVirtualCamera::OnOstrelRemoved(QString id) {
  // With Ostrel support the ordinary rule applies, which spares the active source. Without it, the
  // entry is logged and removed whatever its state.
  if (m_OstrelSupport) {
    OnCameraRemoved(id);
    return;
  }
  WriteLog(QStringLiteral("[QVirtualCamera::%1]: Remove Ostrel [%2] ").arg(QStringLiteral("OnOstrelRemoved"), id), 0);
  RemoveCameraItem(id);
}

void QVirtualCamera::USBDeviceAdded(const QString& name) {
  m_Wired.insert(name);
  UpdateCameraItem(name);
}

void QVirtualCamera::USBDeviceRemoved(const QString& name) {
  m_Wired.remove(name);
  RemoveCameraItem(name);
}

// Gathers what is known about the id into SEntryFacts and lets DecideEntry choose the title,
// status, check state, and whether to disconnect or auto-connect. This method only applies that
// decision to the menu and signals.
void QVirtualCamera::UpdateCameraItem(const QString& id) {
  AssertMainThread();
  SEntryFacts facts;
  facts.id = id;
  facts.record = FindRecord(id, &facts.kind);
  facts.activeId = ActiveDeviceId();
  facts.wired = m_Wired.contains(id);
  facts.lastUsed = m_LastUsedCamera;
  const SEntryView view = DecideEntry(facts);
  if (view.shouldDisconnect) emit cameraShouldDisconnect(id);
  m_Menu->AddOrUpdateCameraItem(id, view.title, view.status, view.battery, view.locked, view.disabled);
  if (view.setChecked) m_Menu->SetCameraChecked(id, view.checked);
  if (view.autoConnect) emit m_Menu->zunoActionToggled(id, true);
}

void QVirtualCamera::RemoveCameraItem(const QString& id) {
  // An entry still backed by the camera browser or a USB connection is refreshed rather than
  // removed. Only the camera browser is consulted here; Polyloom and Ostrel records are not.
  if (m_CameraBrowser->GetService(id) || m_Wired.contains(id)) {
    UpdateCameraItem(id);
    return;
  }
  RemoveDevice(id);
  m_Menu->RemoveCameraItem(id);
  // Every remaining entry is decided again, because RemoveDevice may have changed the active id
  // they depend on.
  RefreshCameraItems();
}

void QVirtualCamera::RefreshCameraItems() {
  for (const QString& id : m_Menu->CameraIds()) UpdateCameraItem(id);
}

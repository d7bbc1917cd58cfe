/*
 * Starts one DNS-SD browser for each source kind and turns its events into added, updated, removed
 * and error signals tagged with that kind. Per kind, it keeps the latest record of each instance
 * in m_Records, keyed by service name. Added and updated store the record the browser has
 * resolved, and removed takes it back out, so the signal carries the record as it was last seen.
 * RecordText and BrowseErrorText format those records and errors as the space-separated key=value
 * lines that the probe prints and that the tests read back with Field.
 */
#include "tests/probe/ProbeDiscovery.h"

#include <QStringList>

#include "bonjour/BonjourBrowser.h"
#include "cameraman/CameramanProtocol.h"
#include "tests/peer/SourceKinds.h"
#include "tests/probe/ProbeText.h"

namespace probe {

void CProbeDiscovery::Start() {
  for (int kind = 0; kind < peer::kSourceKindCount; ++kind) {
    auto* browser = new bonjour::QBonjourBrowser(this);
    // The lambdas below capture this reference into m_Records, which lives as long as this object.
    QMap<QString, bonjour::QCameraService>& records = m_Records[kind];
    connect(browser, &bonjour::QBonjourBrowser::ServiceAdded, this, [this, browser, kind, &records](QString name) {
      const bonjour::QCameraService record = browser->GetService(name);
      // A name the browser has no record for yet is skipped, so added never carries a null record,
      // and a later removal of that name yields null from take.
      if (record.isNull()) return;
      // insert replaces any earlier record of the name, so an update keeps only the newest.
      records.insert(name, record);
      emit added(kind, record);
    });
    connect(browser, &bonjour::QBonjourBrowser::ServiceUpdated, this, [this, browser, kind, &records](QString name) {
      const bonjour::QCameraService record = browser->GetService(name);
      if (record.isNull()) return;
      records.insert(name, record);
      emit updated(kind, record);
    });
    connect(browser, &bonjour::QBonjourBrowser::ServiceRemoved, this, [this, kind, &records](QString name) {
      // QMap::take removes and returns the stored record, or a default-constructed one when the
      // name was never stored.
      emit removed(kind, name, records.take(name));
    });
    connect(browser, &bonjour::QBonjourBrowser::error, this, [this, kind](int code) { emit error(kind, code); });
    browser->Browse(QString::fromLatin1(peer::kSourceKinds[kind].serviceType), kind);
  }
}

QString RecordText(int kind, bonjour::QCameraServiceData& r) {
  QStringList f;
  // State is printed as two zero-padded hex digits, e.g. 5 prints as "state=0x05".
  f << QStringLiteral("kind=%1").arg(QLatin1String(peer::kSourceKinds[kind].name))
    << QStringLiteral("name=") + Quoted(r.m_ServiceName) << QStringLiteral("display=") + Quoted(r.m_DisplayName)
    << QStringLiteral("type=") + Quoted(r.m_ServiceType) << QStringLiteral("domain=") + Quoted(r.m_Domain)
    << QStringLiteral("interface=%1").arg(r.m_InterfaceIndex) << QStringLiteral("host=") + Quoted(r.m_HostName)
    << QStringLiteral("address=%1").arg(r.m_CameraAddress.toString())
    << QStringLiteral("local=%1").arg(r.m_LocalAddress.toString()) << QStringLiteral("port=%1").arg(r.m_Port)
    << QStringLiteral("camera_type=%1").arg(r.m_CameraType)
    << QStringLiteral("model=") + Quoted(cameraman::GetCameraTypeName(r.m_CameraType))
    << QStringLiteral("hevc=%1").arg(int(r.m_HevcCapable)) << QStringLiteral("charge=%1").arg(r.m_Charge)
    << QStringLiteral("state=0x%1").arg(r.m_State, 2, 16, QLatin1Char('0'))
    << QStringLiteral("password_protected=%1").arg(int(r.m_PasswordProtected))
    << QStringLiteral("busy=%1").arg(r.IsBusy() ? 1 : 0) << QStringLiteral("status=") + Quoted(r.GetStatusText());
  // The warning is what a user sees before interrupting a source that is doing something.
  if (r.m_State != 0) f << QStringLiteral("warning=") + Quoted(r.GetInterruptionWarning());
  // The kind-specific fields follow the record's dynamic type, not `kind`; a record of none of the
  // three types gets no extra fields.
  if (auto* camera = dynamic_cast<bonjour::QZunoServiceData*>(&r)) {
    f << QStringLiteral("firmware=%1.%2.%3").arg(camera->m_FwMajor).arg(camera->m_FwMinor).arg(camera->m_FwPatch)
      << QStringLiteral("serial=") + Quoted(camera->m_SerialNumber)
      << QStringLiteral("firmware_update_required=%1").arg(int(camera->m_FirmwareUpdateRequired))
      << QStringLiteral("application_update_required=%1").arg(int(camera->m_ApplicationUpdateRequired));
  } else if (auto* application = dynamic_cast<bonjour::QPolyloomServiceData*>(&r)) {
    f << QStringLiteral("source_id=") + Quoted(r.m_SourceId) << QStringLiteral("os=") + Quoted(application->m_OperatingSystem);
  } else if (auto* broadcaster = dynamic_cast<bonjour::QOstrelServiceData*>(&r)) {
    f << QStringLiteral("source_id=") + Quoted(r.m_SourceId) << QStringLiteral("os=") + Quoted(broadcaster->m_OperatingSystem);
  }
  for (auto it = r.m_TxtRecord.cbegin(); it != r.m_TxtRecord.cend(); ++it)
    f << QStringLiteral("txt[%1]=%2").arg(Quoted(it.key()), Quoted(it.value()));
  // Values that may hold spaces are quoted, which is what lets Field's regex split this
  // single-space join back apart.
  return f.join(QLatin1Char(' '));
}

QString BrowseErrorText(int kind, int code) {
  // The code is formatted in decimal, e.g. "error kind=zuno code=-65563" for a code of -65563.
  return QStringLiteral("error kind=%1 code=%2").arg(QLatin1String(peer::kSourceKinds[kind].name)).arg(code);
}

}  // namespace probe

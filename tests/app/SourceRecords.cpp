/*
 * Builds a service record of the kind named in the spec and fills in the fields that every kind
 * has from the spec, using fixed loopback addresses and port. It then casts the record's data to
 * the subclass for that kind to set the fields only that kind carries.
 */
#include "tests/app/SourceRecords.h"

namespace app_test {

bonjour::QCameraService MakeRecord(const SRecordSpec& spec) {
  bonjour::QCameraService record = bonjour::MakeServiceRecord(spec.kind);
  record->m_ServiceName = spec.id;
  record->m_DisplayName = QStringLiteral("Name of ") + spec.id;
  record->m_CameraAddress = QHostAddress(QHostAddress::LocalHost);
  record->m_LocalAddress = QHostAddress(QHostAddress::LocalHost);
  record->m_Port = 5000;
  record->m_State = spec.state;
  record->m_PasswordProtected = spec.locked;
  record->m_Charge = spec.charge;
  record->m_CameraType = spec.cameraType;
  record->m_HevcCapable = spec.hevc;
  const QString os = QStringLiteral("os of ") + spec.id;
  if (spec.kind == bonjour::kZunoCamera) {
    // The static cast relies on MakeServiceRecord returning data of the subclass matching
    // spec.kind; only this kind carries the update flags.
    auto* camera = static_cast<bonjour::QZunoServiceData*>(record.data());
    camera->m_FirmwareUpdateRequired = spec.firmwareUpdate;
    camera->m_ApplicationUpdateRequired = spec.applicationUpdate;
  } else if (spec.kind == bonjour::kPolyloom) {
    static_cast<bonjour::QPolyloomServiceData*>(record.data())->m_OperatingSystem = os;
  } else {
    // Every remaining kind receives the os text through this data type.
    static_cast<bonjour::QOstrelServiceData*>(record.data())->m_OperatingSystem = os;
  }
  return record;
}

}  // namespace app_test

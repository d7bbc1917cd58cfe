#pragma once
// The shared record of one discovered source: its DNS-SD names, addresses, port and
// the facts its TXT record announces, one record class per source kind.
#include <QHostAddress>
#include <QMap>
#include <QSharedPointer>
#include <QString>
#include <cstdint>

namespace bonjour {

enum EServiceKind { kZunoCamera = 0, kPolyloom = 1, kOstrel = 2 };

enum ECameraStateFlag : uint32_t {
  kRecording = 0x01,
  kStreaming = 0x02,
  kNdiMode = 0x04,
  kStudioMode = 0x08,
  kWirelessWebcamMode = 0x10,
  kUvcMode = 0x20,
  kPolyloomMode = 0x40,
  kSrtMode = 0x80,
};

class QCameraServiceData {
 public:
  // Fields from the TXT record; throws std::runtime_error when the display name is
  // missing, leaving the record as it was. On success the record keeps `txtRecord`
  // and the caller's map holds the previous one.
  virtual void UpdateTxtRecord(QMap<QString, QString>& txtRecord) = 0;
  virtual bool IsBusy() = 0;

  uint8_t IsHevcCapable() const { return m_HevcCapable; }
  QString GetStatusText() const;
  QString GetInterruptionWarning() const;

  QString m_SourceId;
  QString m_ServiceName;
  QString m_DisplayName;
  QString m_ServiceType;
  QString m_Domain;
  uint32_t m_InterfaceIndex = 0;
  QString m_HostName;
  QString m_FullName;
  QHostAddress m_CameraAddress;
  QHostAddress m_LocalAddress;
  uint16_t m_Port = 0;
  uint32_t m_CameraType = 5;  // "Unknown" until the source names its model
  uint8_t m_HevcCapable = 0;
  int32_t m_Charge = 0;
  uint32_t m_State = 0;
  uint8_t m_PasswordProtected = 0;
  QMap<QString, QString> m_TxtRecord;

 protected:
  QCameraServiceData() = default;
  QCameraServiceData(const QCameraServiceData&) = default;
  QCameraServiceData& operator=(const QCameraServiceData&) = default;
  // Records are held as QSharedPointer of their concrete class, never deleted through the base.
  ~QCameraServiceData() = default;

  // Builds the next state in a copy and commits it only when the copy's parse succeeds.
  template <class Record>
  static void Commit(Record& record, QMap<QString, QString>& txtRecord) {
    Record next(record);
    next.m_TxtRecord = txtRecord;
    next.ReadTxtFields();
    txtRecord.swap(record.m_TxtRecord);
    record = next;
  }
  QString Value(const QString& key) const { return m_TxtRecord.value(key); }
  bool IsTrue(const QString& key) const { return Value(key) == QLatin1String("true"); }
};

using QCameraService = QSharedPointer<QCameraServiceData>;

class QZunoServiceData final : public QCameraServiceData {
 public:
  void UpdateTxtRecord(QMap<QString, QString>& txtRecord) override;
  bool IsBusy() override;

  uint32_t m_FwMajor = 0;
  uint32_t m_FwMinor = 0;
  uint32_t m_FwPatch = 0;
  QString m_SerialNumber;
  uint8_t m_FirmwareUpdateRequired = 0;
  uint8_t m_ApplicationUpdateRequired = 0;

 private:
  friend class QCameraServiceData;
  void ReadTxtFields();
};

class QPolyloomServiceData final : public QCameraServiceData {
 public:
  void UpdateTxtRecord(QMap<QString, QString>& txtRecord) override;
  bool IsBusy() override;

  QString m_OperatingSystem;

 private:
  friend class QCameraServiceData;
  void ReadTxtFields();
};

class QOstrelServiceData final : public QCameraServiceData {
 public:
  void UpdateTxtRecord(QMap<QString, QString>& txtRecord) override;
  bool IsBusy() override;

  QString m_OperatingSystem;

 private:
  friend class QCameraServiceData;
  void ReadTxtFields();
};

// A new, empty record of the kind's class.
QCameraService MakeServiceRecord(int kind);

}  // namespace bonjour

Q_DECLARE_METATYPE(bonjour::QCameraService)

#include "app/VirtualCamera.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSettings>
#include <QSslSocket>
#include <QStandardPaths>
#include <stdexcept>

#include "app/Alerts.h"
#include "app/AppIdentity.h"
#include "app/WriteLog.h"
#include "cameraman/CameramanProtocol.h"
#include "platform/videotoolbox/VideoToolbox.h"

namespace {

const QString kApplicationId = QStringLiteral("com.quillrex.zuvudeduzazazirura");

QString Now() { return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd  HH:mm:ss.zzz")); }

void LogMethod(const QString& method, const QString& text) {
  WriteLog(QStringLiteral("[%1] [QVirtualCamera::%2]: %3").arg(Now(), method, text), 0);
}

QVariant Setting(const QString& key, const QVariant& absent) {
  QSettings settings(QStringLiteral("zuno-inc"), kDisplayName);
  return settings.value(key, absent);
}

// The user's generic data folder; the file logger makes it when missing.
QString LogDirectory() {
  QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (!base.endsWith(QLatin1Char('/'))) base += QLatin1Char('/');
  return QStringLiteral("%1%2/").arg(base, kApplicationId);
}

}  // namespace

QVirtualCamera::QVirtualCamera(const QString& password)
    : m_OstrelSupport(Setting(QStringLiteral("OstrelSupport"), false).toBool()),
      m_Password(password),
      m_DebugDialog(std::make_shared<DebugDialog>(false, false, 200, nullptr)),
      m_LogDirectory(LogDirectory()),
      m_Logger(m_LogDirectory, m_DebugDialog.get()),
      m_LogRegistration(&m_Logger),
      m_Sessions(this),
      m_CameraBrowser(this),
      m_PolyloomBrowser(this),
      m_OstrelBrowser(this) {
  WriteLog(QStringLiteral("%1 application dir=%2").arg(QStringLiteral("QVirtualCamera"), m_LogDirectory), 0);
  WriteLog(QStringLiteral("SSl version=%1 buildVersion=%2")
               .arg(QSslSocket::sslLibraryVersionString(), QSslSocket::sslLibraryBuildVersionString()),
           0);
  m_Sessions.SetForcedFullHD(Setting(QStringLiteral("ForcedFullHD"), false).toBool());
  m_Sessions.SetLatency(Setting(QStringLiteral("Latency"), 200).toInt());
  if (QSslSocket::sslLibraryVersionString().isEmpty()) throw std::runtime_error("SSL error");

  connect(&m_Sessions, &QStreamSessionsManager::sessionDisconnected, this, &QVirtualCamera::OnCameraDisconnected,
          Qt::QueuedConnection);
  connect(&m_Sessions, &QStreamSessionsManager::sessionError, this, &QVirtualCamera::OnCameraError,
          Qt::QueuedConnection);
  connect(&m_Sessions, &QStreamSessionsManager::sessionAuthorized, this, &QVirtualCamera::OnCameraAuthorized,
          Qt::QueuedConnection);
  connect(&m_Sessions, &QStreamSessionsManager::sessionShouldDisconnect, this,
          &QVirtualCamera::OnCameraShouldDisconnect, Qt::QueuedConnection);
  connect(&m_Sessions, &QStreamSessionsManager::sessionVideoStarted, this, &QVirtualCamera::OnCameraVideoStarted);
  connect(&m_Sessions, &QStreamSessionsManager::sessionVideoStopped, this, &QVirtualCamera::OnCameraVideoStopped);
  connect(&m_Sessions, &QStreamSessionsManager::extensionInstalled, this, &QVirtualCamera::OnExtensionInstalled,
          Qt::QueuedConnection);
  connect(&m_Sessions, &QStreamSessionsManager::extensionInstallationFailed, this,
          &QVirtualCamera::OnExtensionInstallationFailed, Qt::QueuedConnection);
  connect(&m_Sessions, &QStreamSessionsManager::extensionNeedsUserApproval, this,
          &QVirtualCamera::OnExtensionNeedsUserApproval, Qt::QueuedConnection);
}

QVirtualCamera::~QVirtualCamera() {
  const QByteArray stars(54, '*');
  utils::CWLogManager::Write(0, stars.constData(), size_t(stars.size()));
  LogMethod(QStringLiteral("~QVirtualCamera"), QStringLiteral("-"));
}

void QVirtualCamera::Start() {
  LogMethod(QStringLiteral("Start"), QStringLiteral("+"));
  if (m_Started) return;
  try {
    LogMethod(QStringLiteral("Start"), QStringLiteral("Start App..."));
    m_HevcAvailable = CheckH265Availability();
    LogMethod(QStringLiteral("Start"), QStringLiteral("hevc_available: %1").arg(m_HevcAvailable ? 1 : 0));
    const struct {
      bonjour::QBonjourBrowser* browser;
      const char* type;
      int kind;
      bool browse;
    } kinds[] = {{&m_CameraBrowser, "_vl-cameraman._tcp", bonjour::kZunoCamera, true},
                 {&m_PolyloomBrowser, "_zuno-polyloom._tcp", bonjour::kPolyloom, true},
                 {&m_OstrelBrowser, "_quil-cameraman._tcp", bonjour::kOstrel, m_OstrelSupport}};
    for (const auto& k : kinds) {
      connect(k.browser, &bonjour::QBonjourBrowser::ServiceAdded, this, &QVirtualCamera::OnCameraAdded);
      connect(k.browser, &bonjour::QBonjourBrowser::ServiceRemoved, this, &QVirtualCamera::OnCameraRemoved);
      if (k.browse) k.browser->Browse(QString::fromLatin1(k.type), k.kind);
    }
    m_Started = true;
  } catch (const std::exception&) {
    ShowCriticalAlert(kDisplayName, QStringLiteral("Cannot start"));
    QCoreApplication::exit(0);
  }
}

bool QVirtualCamera::CheckH265Availability() {
  static const uint8_t kVps[] = {0x40, 0x01, 0x0c, 0x01, 0xff, 0xff, 0x01, 0xc0, 0x00, 0x00, 0x03, 0x00,
                                 0x80, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x99, 0xac, 0x09};
  static const uint8_t kSps[] = {0x42, 0x01, 0x01, 0x01, 0xc0, 0x00, 0x00, 0x03, 0x00, 0x80, 0x00, 0x00, 0x03, 0x00,
                                 0x00, 0x03, 0x00, 0x99, 0xa0, 0x06, 0xa2, 0x01, 0xe1, 0xfe, 0x6a, 0xee, 0xd4, 0xdd,
                                 0xdc, 0x97, 0x58, 0x08, 0x08, 0x00, 0x00, 0x1f, 0x48, 0x00, 0x03, 0xa9, 0x80, 0x40};
  static const uint8_t kPps[] = {0x44, 0x01, 0xc1, 0x72, 0xb0, 0x30, 0x68, 0xd2, 0x40};
  const bool hardware = VTIsHardwareDecodeSupported(kCMVideoCodecType_HEVC);
  const uint8_t* sets[] = {kVps, kSps, kPps};
  const size_t sizes[] = {sizeof(kVps), sizeof(kSps), sizeof(kPps)};
  CMFormatDescriptionRef format = nullptr;
  OSStatus status = CMVideoFormatDescriptionCreateFromHEVCParameterSets(kCFAllocatorDefault, 3, sets, sizes, 4,
                                                                        nullptr, &format);
  if (status == 0) {
    const void* keys[] = {kVTVideoDecoderSpecification_RequireHardwareAcceleratedVideoDecoder};
    const void* values[] = {kCFBooleanTrue};
    CFDictionaryRef decoderOptions = CFDictionaryCreate(kCFAllocatorDefault, keys, values, 1,
                                                       &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    const VTDecompressionOutputCallbackRecord callback = {
        [](void*, void*, OSStatus, VTDecodeInfoFlags, CVImageBufferRef, CMTime, CMTime) {}, nullptr};
    VTDecompressionSessionRef session = nullptr;
    status = VTDecompressionSessionCreate(kCFAllocatorDefault, format, decoderOptions, nullptr, &callback, &session);
    if (session) {
      VTDecompressionSessionInvalidate(session);
      CFRelease(session);
    }
    if (decoderOptions) CFRelease(decoderOptions);
    CFRelease(format);
  }
  WriteLog(QStringLiteral("[QVirtualCamera::%1]: H265  %2 available  [hardware support : %3]")
               .arg(QStringLiteral("CheckH265Availability"), status == 0 ? QString() : QStringLiteral("not"),
                    hardware ? QStringLiteral("YES") : QStringLiteral("NO")),
           0);
  return status == 0;
}

bonjour::QBonjourBrowser* QVirtualCamera::Browser(int kind) {
  return kind == bonjour::kZunoCamera ? &m_CameraBrowser : kind == bonjour::kPolyloom ? &m_PolyloomBrowser : &m_OstrelBrowser;
}

int QVirtualCamera::KindOf(const QObject* browser) {
  for (int kind : {bonjour::kZunoCamera, bonjour::kPolyloom, bonjour::kOstrel})
    if (Browser(kind) == browser) return kind;
  return -1;
}

void QVirtualCamera::OnCameraAdded(QString serviceName, QString displayName) {
  const int kind = KindOf(sender());
  if (kind < 0) return;
  LogMethod(QStringLiteral("OnCameraAdded"), QStringLiteral("[%1] %2").arg(serviceName, displayName));
  Connect(kind, serviceName);
}

// What ticking the source would do, where nobody is there to answer a question.
void QVirtualCamera::Connect(int kind, const QString& id) {
  const bonjour::QCameraService record = Browser(kind)->GetService(id);
  if (!record) return;
  QString os;
  if (kind == bonjour::kZunoCamera) {
    const auto* camera = static_cast<const bonjour::QZunoServiceData*>(record.data());
    if (camera->m_FirmwareUpdateRequired) {
      const QString minimum = record->m_CameraType < 2 ? QStringLiteral("1.17.12") : QStringLiteral("1.1.68");
      ShowCriticalAlert(QStringLiteral("Warning!"),
                        QStringLiteral("Update required.\nPlease open the Zuno 2.0 app on your mobile device to update "
                                       "your Zuno's firmware to version %1 or above")
                            .arg(minimum));
      return;
    }
    if (camera->m_ApplicationUpdateRequired) {
      ShowCriticalAlert(QStringLiteral("Error!"),
                        QStringLiteral("Your application is out of date. Please update it to the latest version."));
      return;
    }
  } else {
    os = kind == bonjour::kPolyloom ? static_cast<const bonjour::QPolyloomServiceData*>(record.data())->m_OperatingSystem
                                    : static_cast<const bonjour::QOstrelServiceData*>(record.data())->m_OperatingSystem;
  }
  if (record->m_State != 0) {
    if (record->IsBusy()) {
      ShowCriticalAlert(QStringLiteral("Error!"), QStringLiteral("Unable to connect:  camera is busy."));
      return;
    }
    // Interrupting the source's own activity needs the user's consent.
    if (kind == bonjour::kZunoCamera || !(record->m_State & bonjour::kRecording)) {
      ShowCriticalAlert(QStringLiteral("Warning!"), record->GetInterruptionWarning());
      return;
    }
  }
  m_Sessions.AddDevice(record->m_ServiceName, record->m_DisplayName, record->m_CameraAddress, record->m_Port,
                       record->m_LocalAddress, int(record->m_CameraType), os,
                       record->m_PasswordProtected ? m_Password : QString(), false,
                       m_HevcAvailable && record->IsHevcCapable(), kind);
}

void QVirtualCamera::OnCameraRemoved(QString serviceName) {
  if (KindOf(sender()) < 0) return;
  m_Sessions.RemoveDevice(serviceName);
}

void QVirtualCamera::OnCameraAuthorized(QString id, int code, QString message, QString) {
  WriteLog(QStringLiteral("[%1] [QVirtualCamera::%2]: camera=%3, code=%4, msg=\"%5\".")
               .arg(Now(), QStringLiteral("OnCameraAuthorized"), id, QString::number(code), message),
           0);
  if (code != 2) return;
  // No one to ask for another password.
  ShowCriticalAlert(QStringLiteral("Authorization failed"),
                    QStringLiteral("The password you have entered is invalid.  Please try again."));
  m_Sessions.RemoveDevice(id);
}

void QVirtualCamera::OnCameraShouldDisconnect(QString id) {
  WriteLog(QStringLiteral("[%1] [QVirtualCamera::%2]: camera=%3, should disconnect.")
               .arg(Now(), QStringLiteral("OnCameraShouldDisconnect"), id),
           0);
  if (id != m_Sessions.GetActiveDeviceId()) return;
  const bool polyloom = m_PolyloomBrowser.GetService(id) && !m_CameraBrowser.GetService(id);
  m_Sessions.RemoveDevice(id);
  ShowCriticalAlert(QStringLiteral("%1 Disconnected").arg(polyloom ? QStringLiteral("Polyloom") : QStringLiteral("Zuno")),
                    QStringLiteral("If this is an error,  please reconnect manually or select a different video source."));
}

void QVirtualCamera::OnCameraDisconnected(QString id) {
  WriteLog(QStringLiteral("[QVirtualCamera::%1]: Camera \"%2\" has been disconnected.")
               .arg(QStringLiteral("OnCameraDisconnected"), id),
           0);
}

void QVirtualCamera::OnCameraError(QString id, QString text) {
  LogMethod(QStringLiteral("OnCameraError"),
            QStringLiteral("[%1] %2").arg(id, text.isEmpty() ? QStringLiteral("Unknown Error") : text));
}

void QVirtualCamera::OnCameraVideoStarted(QString firmware, QString serial, qlonglong sourceType, QString os) {
  WriteLog(QStringLiteral("%1: WebcamSessionStarted fw=%2 serial=%3 source_type=%4 os=%5")
               .arg(QStringLiteral("OnCameraVideoStarted"), firmware, serial,
                    cameraman::GetCameraTypeName(uint32_t(sourceType)), os),
           0);
}

void QVirtualCamera::OnCameraVideoStopped(QString firmware, QString serial, qlonglong sourceType, QString os,
                                          qlonglong duration) {
  WriteLog(QStringLiteral("%1: WebcamSessionStopped fw=%2 serial=%3 duration=%4 source_type=%5 os=%6")
               .arg(QStringLiteral("OnCameraVideoStopped"), firmware, serial, QString::number(duration),
                    cameraman::GetCameraTypeName(uint32_t(sourceType)), os),
           0);
}

// Sources reach the camera extension only once it is active: discovery starts then.
void QVirtualCamera::OnExtensionInstalled(bool updated) {
  if (!updated) {
    Start();
    return;
  }
  ShowCriticalAlert(QStringLiteral("Extension Updated"), QStringLiteral("Please reboot your Mac to update Virtual Camera."));
  QCoreApplication::exit(0);
}

void QVirtualCamera::OnExtensionInstallationFailed(QString text) {
  ShowCriticalAlert(QStringLiteral("Extension installation failed!"), text);
  QCoreApplication::exit(0);
}

void QVirtualCamera::OnExtensionNeedsUserApproval() {
  ShowCriticalAlert(QStringLiteral("Extension installation"), QStringLiteral("Please allow an extension in System Preferences."));
}

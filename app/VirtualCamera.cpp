/*
 * Builds and runs the tray application object. The constructor makes the logging, session, menu,
 * USB and Bonjour helpers, wires their signals, starts the first update check and a daily timer,
 * then returns to the event loop. Start is reached from OnUpdateFinished when a check ends without
 * quitting. It makes the tray icon, probes HEVC decoding, and starts browsing and USB watching,
 * and it runs its body only once through m_Started. While m_Constructing is true, exits and update
 * results are recorded instead of acted on, and queued calls at the end of the constructor replay
 * them.
 */
#include "app/VirtualCamera.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QImage>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTimer>
#include <stdexcept>
#include <vector>

#include "app/Alerts.h"
#include "app/AppIdentity.h"
#include "app/MainThread.h"
#include "app/MessageWindow.h"
#include "app/ScalingIconEngine.h"
#include "app/StatusIconScaling.h"
#include "app/VirtualCameraLog.h"
#include "app/WriteLog.h"
#include "platform/cmio/CameraSide.h"
#include "platform/videotoolbox/VideoToolbox.h"
#include "services/ServerConfig.h"
#include "services/Updater.h"
#include "services/analytics/Mixpanel.h"

namespace {

const QString kApplicationId = QStringLiteral("com.quillrex.zuvudeduzazazirura");
const QString kVersion = QStringLiteral("1.0.18");
// 24 h x 60 min x 60 s x 1000 ms = 86400000, one day.
constexpr int kDayMs = 86400000;

// The writable generic data folder of the user, with the application's own
// folder in it, made when missing.
QString MakeLogDirectory() {
  QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  // A trailing slash is ensured, so base and id join as base/id/.
  if (!base.endsWith(QLatin1Char('/'))) base += QLatin1Char('/');
  const QString folder = QStringLiteral("%1%2/").arg(base, kApplicationId);
  // mkpath also makes missing parent folders and succeeds when the folder already exists.
  QDir().mkpath(folder);
  return folder;
}

// The updaters are never deleted (a check may still answer after the
// application object is gone); they stay reachable for the whole process,
// also after static objects are destroyed, when the leak check runs.
std::vector<QUpdater*>& ProcessUpdaters() {
  static auto* updaters = new std::vector<QUpdater*>;
  return *updaters;
}

}  // namespace

QVirtualCamera::QVirtualCamera()
    : QDialog(nullptr),
      m_InstanceClaim(vdevice::MainBundleId()),
      m_ForcedFullHD(GetForcedFullHD()),
      m_OstrelSupport(GetOstrelSupport()),
      m_Latency(GetLatency()),
      m_ExtensionReady(cmio::CameraSide() == cmio::ECameraSide::Dal) {
  AssertMainThread();
  // The debug dialog comes first because the logger is given a pointer to it.
  m_DebugDialog = std::make_shared<DebugDialog>(m_ForcedFullHD, m_OstrelSupport, m_Latency, nullptr);
  // The log folder must exist before the logger and the log sender are made with it.
  m_LogDirectory = MakeLogDirectory();
  m_Logger = std::make_unique<webcam_log::CLogger>(m_LogDirectory, m_DebugDialog.get());
  m_LogSender = std::make_unique<QLogSender>(m_LogDirectory, QStringLiteral("webcam.log"));
  m_LogRegistration = std::make_unique<utils::CWLogManager>(m_Logger.get());
  m_Sessions = std::make_unique<QStreamSessionsManager>(this);
  m_Passwords = std::make_unique<QPasswordStorage>(kApplicationId, nullptr);
  m_UsbNotifier = std::make_unique<QUsbDeviceNotifier>();
  m_Menu = std::make_unique<QZunoMenu>(nullptr);
  m_CameraBrowser = std::make_unique<bonjour::QBonjourBrowser>(this);
  m_PolyloomBrowser = std::make_unique<bonjour::QBonjourBrowser>(this);
  m_OstrelBrowser = std::make_unique<bonjour::QBonjourBrowser>(this);
  m_LastUsedCamera = GetLastUsedCamera();
  WriteLog(QStringLiteral("%1 application dir=%2").arg(QStringLiteral("QVirtualCamera"), m_LogDirectory), 0);
  WriteLog(QStringLiteral("SSl version=%1 buildVersion=%2")
               .arg(QSslSocket::sslLibraryVersionString(), QSslSocket::sslLibraryBuildVersionString()),
           0);
  m_Sessions->SetForcedFullHD(m_ForcedFullHD);
  m_Sessions->SetLatency(m_Latency);
  // Throws before the updater exists, so a missing SSL library means no update check is ever
  // started.
  if (QSslSocket::sslLibraryVersionString().isEmpty()) throw std::runtime_error("SSL error");
  CreateUpdater();
  // Everything is connected before the first check and the consent question:
  // their nested event loops may already deliver results.
  MakeConnections();
  // Starts at once and marks a check running, so a timer firing before it finishes is told
  // InProgress.
  StartUpdateCheck(false);
  StartUpdateTimer(kDayMs);
  if (IsAnalyticsAllowed()) m_Mixpanel = std::make_shared<QMixpanel>();
  hide();
  StartWatching();

  // From here, exits and update finishes act directly instead of being recorded.
  m_Constructing = false;
  // QCoreApplication::exit does nothing before the event loop runs, so quit is queued and runs
  // once the loop starts. A recorded exit wins over a recorded finish.
  if (m_DeferredExit) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), "quit", Qt::QueuedConnection);
  } else if (m_DeferredFinish) {
    const bool quit = *m_DeferredFinish;
    // Example: a finish with quit true during construction is replayed here as
    // OnUpdateFinished(true), which then quits.
    QMetaObject::invokeMethod(this, [this, quit] { OnUpdateFinished(quit); }, Qt::QueuedConnection);
  }
}

QVirtualCamera::~QVirtualCamera() {
  // A line of 54 asterisks is written straight to the log manager as a separator.
  const QByteArray stars(54, '*');
  utils::CWLogManager::Write(0, stars.constData(), size_t(stars.size()));
  LogTimed(QStringLiteral("~QVirtualCamera"), QStringLiteral("-"));
  delete m_UpdateTimer;
  m_UpdateTimer = nullptr;
  // The icon, a child of this dialog, outlives the menu.
  if (m_TrayIcon) m_TrayIcon->setContextMenu(nullptr);
}

void QVirtualCamera::CreateUpdater() {
  m_Updater = new QUpdater(services::ServerUrl(services::EServer::Update, QStringLiteral("/webcam/webcam.json")),
                           kVersion, m_Starting, nullptr);
  ProcessUpdaters().push_back(m_Updater);
}

void QVirtualCamera::MakeConnections() {
  QStreamSessionsManager* sessions = m_Sessions.get();
  // Queued: the slot runs later from this object's event loop, never inside the emitting call.
  connect(sessions, &QStreamSessionsManager::sessionDisconnected, this, &QVirtualCamera::OnCameraDisconnected,
          Qt::QueuedConnection);
  connect(sessions, &QStreamSessionsManager::sessionConnected, this, &QVirtualCamera::OnCameraConnected,
          Qt::QueuedConnection);
  connect(sessions, &QStreamSessionsManager::sessionReconnecting, this, &QVirtualCamera::OnCameraReconnecting,
          Qt::QueuedConnection);
  connect(sessions, &QStreamSessionsManager::sessionError, this, &QVirtualCamera::OnCameraError, Qt::QueuedConnection);
  connect(sessions, &QStreamSessionsManager::sessionAuthorized, this, &QVirtualCamera::OnCameraAuthorized,
          Qt::QueuedConnection);
  connect(sessions, &QStreamSessionsManager::sessionShouldDisconnect, this, &QVirtualCamera::OnCameraShouldDisconnect,
          Qt::QueuedConnection);
  connect(sessions, &QStreamSessionsManager::sessionSyncStats, this, &QVirtualCamera::UpdateSyncStats,
          Qt::QueuedConnection);
  connect(sessions, &QStreamSessionsManager::sessionAudioStats, this, &QVirtualCamera::UpdateAudioStats,
          Qt::QueuedConnection);
  connect(sessions, &QStreamSessionsManager::sessionVideoStats, this, &QVirtualCamera::UpdateVideoStats,
          Qt::QueuedConnection);
  // These three use the default connection, which calls the slot at once when the signal is
  // emitted on this object's thread.
  connect(sessions, &QStreamSessionsManager::sessionUserStats, this, &QVirtualCamera::UpdateStatistics);
  connect(sessions, &QStreamSessionsManager::sessionVideoStarted, this, &QVirtualCamera::OnCameraVideoStarted);
  connect(sessions, &QStreamSessionsManager::sessionVideoStopped, this, &QVirtualCamera::OnCameraVideoStopped);
  connect(sessions, &QStreamSessionsManager::extensionInstalled, this, &QVirtualCamera::OnExtensionInstalled,
          Qt::QueuedConnection);
  connect(sessions, &QStreamSessionsManager::extensionInstallationFailed, this,
          &QVirtualCamera::OnExtensionInstallationFailed, Qt::QueuedConnection);
  connect(sessions, &QStreamSessionsManager::extensionNeedsUserApproval, this,
          &QVirtualCamera::OnExtensionNeedsUserApproval, Qt::QueuedConnection);
  // A queued self-connection: the disconnect runs after the current handler returns.
  connect(this, &QVirtualCamera::cameraShouldDisconnect, this, &QVirtualCamera::OnCameraShouldDisconnect,
          Qt::QueuedConnection);

  DebugDialog* debug = m_DebugDialog.get();
  connect(debug, &DebugDialog::resetStatistics, sessions, &QStreamSessionsManager::ResetDebugInfo);
  connect(debug, &DebugDialog::setUpdateInterval, this, &QVirtualCamera::OnChangeUpdateInterval);
  connect(debug, &DebugDialog::setStreamStopDelay, this, &QVirtualCamera::OnChangeStreamStopDelay);
  connect(debug, &DebugDialog::setForce1080, this, &QVirtualCamera::OnForce1080Changed);
  connect(debug, &DebugDialog::enableOstrelSupport, this, &QVirtualCamera::OnOstrelSupportChanged);
  connect(debug, &DebugDialog::latencyChanged, this, &QVirtualCamera::OnLatencyChanged);

  QZunoMenu* menu = m_Menu.get();
  connect(menu, &QZunoMenu::zunoActionToggled, this, &QVirtualCamera::OnZunoActionToggled);
  connect(menu, &QZunoMenu::updateActionTriggered, this, &QVirtualCamera::CheckForUpdate);
  connect(menu, &QZunoMenu::aboutActionTriggered, this, &QVirtualCamera::About);
  connect(menu, &QZunoMenu::licenseActionTriggered, this, &QVirtualCamera::Licenses);
  connect(menu, &QZunoMenu::reportActionTriggered, this, &QVirtualCamera::ReportProblem);
  connect(menu, &QZunoMenu::debugActionTriggered, this, &QVirtualCamera::ShowDbgWindow);
  connect(menu, &QZunoMenu::exitActionTriggered, this, &QVirtualCamera::OnClosing);
  connect(menu, &QZunoMenu::helpActionTriggered, this, &QVirtualCamera::Help);
  connect(menu, &QZunoMenu::autorunActionTriggered, this, &QVirtualCamera::AutoRun);
}

void QVirtualCamera::Start() {
  AssertMainThread();
  LogTimed(QStringLiteral("Start"), QStringLiteral("+"));
  // The guard comes after the log line, so repeat calls are logged but do nothing else.
  if (m_Started) return;
  try {
    LogTimed(QStringLiteral("Start"), QStringLiteral("Start App..."));
    m_Starting = false;
    // The updater was made in startup mode, and it leaves that mode here.
    if (m_Updater) m_Updater->SetStartupMode(false);
    // The icon is made first; the catch below deletes it if a later step throws.
    CreateTrayIcon();
    m_HevcAvailable = CheckH265Availability();
    LogTimed(QStringLiteral("Start"), QStringLiteral("hevc_available: %1").arg(m_HevcAvailable ? 1 : 0));
    connect(this, &QVirtualCamera::CloseApp, QCoreApplication::instance(), &QCoreApplication::quit);
    const struct {
      bonjour::QBonjourBrowser* browser;
      const char* type;
      int kind;
    } kinds[] = {{m_CameraBrowser.get(), "_vl-cameraman._tcp", bonjour::kZunoCamera},
                 {m_PolyloomBrowser.get(), "_zuno-polyloom._tcp", bonjour::kPolyloom},
                 {m_OstrelBrowser.get(), "_quil-cameraman._tcp", bonjour::kOstrel}};
    for (const auto& k : kinds) {
      connect(k.browser, &bonjour::QBonjourBrowser::ServiceAdded, this, &QVirtualCamera::OnCameraAdded);
      connect(k.browser, &bonjour::QBonjourBrowser::ServiceRemoved, this,
              k.kind == bonjour::kOstrel ? &QVirtualCamera::OnOstrelRemoved : &QVirtualCamera::OnCameraRemoved);
      connect(k.browser, &bonjour::QBonjourBrowser::ServiceUpdated, this, &QVirtualCamera::OnCameraUpdated);
      // USB watching starts together with the camera browser, and the USB signals are connected
      // before Start so no report is missed.
      if (k.kind == bonjour::kZunoCamera) {
        connect(m_UsbNotifier.get(), &QUsbDeviceNotifier::UsbDeviceAdded, this, &QVirtualCamera::USBDeviceAdded);
        connect(m_UsbNotifier.get(), &QUsbDeviceNotifier::UsbDeviceRemoved, this, &QVirtualCamera::USBDeviceRemoved);
        m_UsbNotifier->Start();
      }
      // The Ostrel browser's signals are connected in every case, but it browses only when support
      // is enabled.
      if (k.kind != bonjour::kOstrel || m_OstrelSupport) k.browser->Browse(QString::fromLatin1(k.type), k.kind);
    }
    // Set only after every step succeeded, so a throw leaves Start able to run again.
    m_Started = true;
    ShowFirstRunExplanation();
  } catch (const std::exception&) {
    // The icon is made before the steps that can fail; a start that failed shows none.
    delete m_TrayIcon;
    m_TrayIcon = nullptr;
    QVLMessageWindow window(nullptr, QStringLiteral("Cannot start"), 6, Qt::RichText, Qt::Dialog, QSize(-1, -1));
    window.setWindowTitle(kDisplayName);
    window.Exec();
    // exit leaves the running event loop with code 0.
    QCoreApplication::exit(0);
  }
}

void QVirtualCamera::CreateTrayIcon() {
  QImage image(QStringLiteral(":/images/icon-dark.png"));
  // The tray icon is flagged as a template, so ScalingIcon makes it a mask icon.
  SetTemplateImage(image, true);
  m_TrayIcon = new QSystemTrayIcon(this);
  m_TrayIcon->setIcon(ScalingIcon(image));
  m_TrayIcon->setToolTip(kDisplayName);
  m_TrayIcon->setContextMenu(m_Menu.get());
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    m_TrayIcon->setVisible(true);
  } else {
    // Showing an icon with no tray to take it fails on some platforms: it is
    // shown once a tray host runs.
    WriteLog(QStringLiteral("No system tray: the icon shows once a tray host runs"), 2);
    // The timer is a child of the icon, so it goes with the icon. It polls every 2000 ms and stops
    // once a tray is available.
    auto* watch = new QTimer(m_TrayIcon);
    connect(watch, &QTimer::timeout, m_TrayIcon, [icon = m_TrayIcon, watch] {
      if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
      watch->stop();
      icon->setVisible(true);
    });
    watch->start(2000);
  }
  // The autorun menu item is checked from the result of SyncAutoLaunch.
  m_Menu->SetAutorunChecked(SyncAutoLaunch());
  connect(m_TrayIcon, &QSystemTrayIcon::activated, this, &QVirtualCamera::TrayIconActivated);
}

void QVirtualCamera::TrayIconActivated(QSystemTrayIcon::ActivationReason reason) {
  // A status notifier host leaves the left click to the application: it opens
  // the menu, as clicking the icon does in a menu bar.
  if (reason == QSystemTrayIcon::Trigger) m_Menu->popup(QCursor::pos());
}

// Builds a format description from fixed HEVC parameter sets, then tries to create a decompression
// session that requires hardware decoding; success of both means HEVC is available. The separate
// hardware query only feeds the log line.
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
  // 4 is the byte length of each NAL unit's length prefix.
  OSStatus status = CMVideoFormatDescriptionCreateFromHEVCParameterSets(kCFAllocatorDefault, 3, sets, sizes, 4,
                                                                        nullptr, &format);
  if (status == 0) {
    // Requiring hardware acceleration makes session creation fail when no hardware HEVC decoder
    // exists.
    const void* keys[] = {kVTVideoDecoderSpecification_RequireHardwareAcceleratedVideoDecoder};
    const void* values[] = {kCFBooleanTrue};
    CFDictionaryRef decoderOptions = CFDictionaryCreate(kCFAllocatorDefault, keys, values, 1,
                                                       &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    const VTDecompressionOutputCallbackRecord callback = {
        [](void*, void*, OSStatus, VTDecodeInfoFlags, CVImageBufferRef, CMTime, CMTime) {}, nullptr};
    VTDecompressionSessionRef session = nullptr;
    status = VTDecompressionSessionCreate(kCFAllocatorDefault, format, decoderOptions, nullptr, &callback, &session);
    if (session) {
      // The session is invalidated before its last reference is released.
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
  // 0 is noErr: both the format and the session were created.
  return status == 0;
}

void QVirtualCamera::OnClosing() { emit CloseApp(); }

void QVirtualCamera::ExitApplication() {
  // During construction the exit is only recorded, because QCoreApplication::exit would do nothing
  // yet; the constructor queues a quit at its end.
  if (m_Constructing) {
    m_DeferredExit = true;
    return;
  }
  QCoreApplication::exit(0);
}

void QVirtualCamera::ExitOnException(const std::exception& e) {
  // Shows the exception text under the application's display name before exiting.
  ShowCriticalAlert(kDisplayName, QString::fromUtf8(e.what()));
  ExitApplication();
}

void QVirtualCamera::systemWillSleep() {
  WriteLog(QStringLiteral("[QVirtualCamera::%1]").arg(QStringLiteral("systemWillSleep")), 0);
  // Records that the system is asleep until systemDidWake clears the flag.
  m_Sleeping = true;
}

void QVirtualCamera::systemDidWake() {
  WriteLog(QStringLiteral("[QVirtualCamera::%1]").arg(QStringLiteral("systemDidWake")), 0);
  m_Sleeping = false;
}

void QVirtualCamera::spaceChanged() {}

void QVirtualCamera::notifyMenuBarVisible(bool) {}

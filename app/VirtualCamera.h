#pragma once
// The application object: builds and owns every manager, shows the tray icon
// once the first update check lets the application start, turns discovery and
// USB events into tray menu entries, connects the source the user ticks and
// follows what the sessions manager reports. A dialog that is never shown.
// Main thread only.
#include <QDialog>
#include <QSet>
#include <QString>
#include <QSystemTrayIcon>
#include <memory>
#include <optional>

#include "app/ConnectFlow.h"
#include "app/DebugDialog.h"
#include "app/NotificationObserver.h"
#include "app/PasswordStorage.h"
#include "app/UpdateChecks.h"
#include "app/UsbDeviceNotifier.h"
#include "app/ZunoMenu.h"
#include "base/Logger.h"
#include "base/WLogManager.h"
#include "bonjour/BonjourBrowser.h"
#include "services/report/LogSender.h"
#include "session/StreamSessionsManager.h"
#include "vdevice/SingleInstance.h"

class QMixpanel;
class QTimer;
class QUpdater;

class QVirtualCamera : public QDialog, public INSNotificationObserver, private ISourceSteps {
  Q_OBJECT

 public:
  // Throws std::runtime_error with a text for the user: "Another instance is
  // already running", "SSL error" or the sessions manager's own.
  QVirtualCamera();
  ~QVirtualCamera() override;

  // Shows the tray icon and starts discovery; its body runs once.
  void Start();
  void CreateTrayIcon();
  static bool CheckH265Availability();

  // Settings; each opens its own store.
  static bool GetForcedFullHD();
  static bool GetOstrelSupport();
  static int GetLatency();
  static QString GetLastUsedCamera();
  // Asks once; the answer stays.
  static bool IsAnalyticsAllowed();
  // The launch-at-login entry's state, the stored choice brought in line with the real one.
  static bool SyncAutoLaunch();
  void SetLastUsedCamera(const QString& id) override;
  void SetLatency(int ms);
  void ShowFirstRunExplanation();

  // Camera entries.
  void UpdateCameraItem(const QString& id);
  void RemoveCameraItem(const QString& id);
  void RefreshCameraItems();

  // Connecting a ticked source, by kind.
  void ConnectCamera(const bonjour::QCameraService& record, const QString& id, bool wired);
  void ConnectPolyloomCamera(const bonjour::QCameraService& record, const QString& id);
  void ConnectOstrelCamera(const bonjour::QCameraService& record, const QString& id);

  void StartUpdateTimer(int ms);

  // What the object drives, for those who look at it.
  QZunoMenu& Menu() { return *m_Menu; }
  bonjour::QBonjourBrowser& Browser(int kind);
  QSystemTrayIcon* TrayIcon() const { return m_TrayIcon; }
  QStreamSessionsManager& Sessions() { return *m_Sessions; }
  DebugDialog& DebugWindow() { return *m_DebugDialog; }
  const CUpdateChecks& UpdateChecks() const { return m_UpdateChecks; }
  bool Started() const { return m_Started; }

  // INSNotificationObserver
  void systemWillSleep() override;
  void systemDidWake() override;
  void spaceChanged() override;
  void notifyMenuBarVisible(bool visible) override;

 signals:
  void CloseApp();
  void cameraShouldDisconnect(const QString& id);

 public slots:
  void OnClosing();
  void TrayIconActivated(QSystemTrayIcon::ActivationReason reason);

  // Camera entries.
  void OnCameraAdded(QString id, QString name);
  void OnCameraUpdated(QString id);
  void OnCameraRemoved(QString id);
  void OnOstrelRemoved(QString id);
  void USBDeviceAdded(const QString& name);
  void USBDeviceRemoved(const QString& name);

  // Connecting and the sessions' reports.
  void OnZunoActionToggled(QString id, bool checked);
  void OnCameraAuthorized(QString id, int code, QString message, QString password);
  void OnCameraShouldDisconnect(QString id);
  void OnCameraDisconnected(QString id);
  void OnCameraConnected(QString id);
  void OnCameraReconnecting(QString id);
  void OnCameraError(QString id, QString text);
  void UpdateStatistics(QString id, double rate, QString text1, QString text2);
  void UpdateSyncStats(QString id, QString text);
  void UpdateAudioStats(QString id, QString text);
  void UpdateVideoStats(QString id, QString text);
  void OnCameraVideoStarted(QString firmware, QString serial, qint64 sourceType, QString os);
  void OnCameraVideoStopped(QString firmware, QString serial, qint64 sourceType, QString os, qint64 duration);

  // Update, debug window, extension and menu hooks.
  void On_CheckUpdateTimerEvent();
  void CheckForUpdate();
  void OnUpdateFinished(bool quit);
  void OnChangeUpdateInterval(int ms);
  void OnChangeStreamStopDelay(int ms);
  void OnForce1080Changed(bool on);
  void OnOstrelSupportChanged(bool on);
  void OnLatencyChanged(int ms);
  void OnExtensionInstalled(bool updated);
  void OnExtensionInstallationFailed(QString text);
  void OnExtensionNeedsUserApproval();
  void About();
  void Licenses();
  void Help();
  void ReportProblem();
  void ShowDbgWindow();
  void AutoRun(bool checked);

 private:
  void CreateUpdater();
  void MakeConnections();
  // Marks a check running and asks the updater (`manual`: the user asked).
  void StartUpdateCheck(bool manual);
  // Ends the event loop with code 0; asked for during construction, once the loop runs.
  void ExitApplication();
  // A std::exception out of a slot: shown as the entry shows it, then the program ends with 0.
  void ExitOnException(const std::exception& e);
  void ConnectSourceOfKind(const bonjour::QCameraService& record, int kind, bool wired);
  // The first record of the id, in the order camera, multi-camera, broadcaster; kind -1 without one.
  bonjour::QCameraService FindRecord(const QString& id, int* kind);
  // The source in use follows its record: its next connection attempt goes
  // where the record now says it listens.
  void FollowRecord(const QString& id);
  // The source in use: the one waiting for the camera extension, else the
  // sessions manager's active device; empty when none.
  QString ActiveDeviceId();

  // ISourceSteps: the person, the keychain, the menu and the sessions manager.
  void Alert(const QString& title, const QString& text) override;
  void CriticalAlert(const QString& title, const QString& text) override;
  bool Question(const QString& title, const QString& text) override;
  bool AskPassword(QString& password) override;
  QString StoredPassword(const QString& id) override;
  void SavePassword(const QString& id, const QString& password) override;
  void DisableOtherCameras(const QString& id) override;
  void SetChecked(const QString& id, bool checked) override;
  void RefreshEntries() override;
  void AddDevice(const SDeviceRequest& request) override;
  void AuthorizeDevice(const QString& id, const QString& password) override;
  void RemoveDevice(const QString& id) override;

  // Taken before anything opens the log: a refused second instance leaves the first one's log alone.
  vdevice::CInstanceClaim m_InstanceClaim;
  QSystemTrayIcon* m_TrayIcon = nullptr;
  QUpdater* m_Updater = nullptr;
  bool m_Started = false;
  bool m_Starting = true;
  bool m_ForcedFullHD;
  bool m_OstrelSupport;
  int m_Latency;
  bool m_AboutOpen = false;
  bool m_LicensesOpen = false;
  std::shared_ptr<DebugDialog> m_DebugDialog;
  QString m_LogDirectory;
  std::unique_ptr<webcam_log::CLogger> m_Logger;
  std::unique_ptr<QLogSender> m_LogSender;
  std::unique_ptr<utils::CWLogManager> m_LogRegistration;
  std::shared_ptr<QMixpanel> m_Mixpanel;
  std::unique_ptr<QStreamSessionsManager> m_Sessions;
  std::unique_ptr<QPasswordStorage> m_Passwords;
  QString m_LastSyncStats;
  QString m_LastAudioStats;
  QString m_LastVideoStats;
  std::unique_ptr<QUsbDeviceNotifier> m_UsbNotifier;
  std::unique_ptr<QZunoMenu> m_Menu;
  std::unique_ptr<bonjour::QBonjourBrowser> m_CameraBrowser;
  std::unique_ptr<bonjour::QBonjourBrowser> m_PolyloomBrowser;
  std::unique_ptr<bonjour::QBonjourBrowser> m_OstrelBrowser;
  bool m_HevcAvailable = false;
  QString m_LastUsedCamera;
  CUpdateChecks m_UpdateChecks;
  bool m_Sleeping = false;
  QSet<QString> m_Wired;
  QTimer* m_UpdateTimer = nullptr;

  // Until construction ends, a start or an exit asked for waits for the event loop.
  bool m_Constructing = true;
  std::optional<bool> m_DeferredFinish;
  bool m_DeferredExit = false;
  // On the camera extension's side a device can be made only once the extension
  // is installed: a connection made earlier waits here.
  bool m_ExtensionReady;
  std::optional<SDeviceRequest> m_HeldDevice;
};

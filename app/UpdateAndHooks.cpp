// The update checks, the debug window's settings, the camera extension's
// installation results and the tray menu's fixed entries.
#include <QCoreApplication>
#include <QDesktopServices>
#include <QTimer>
#include <QUrl>

#include "app/AboutDialog.h"
#include "app/Alerts.h"
#include "app/LicenseWnd.h"
#include "app/VirtualCamera.h"
#include "app/WriteLog.h"
#include "services/Updater.h"

// The check is marked running before the request goes out, so a timer firing in between gets
// InProgress.
void QVirtualCamera::StartUpdateCheck(bool manual) {
  m_UpdateChecks.Started();
  // One connection for the updater's life: each finish runs the slot once.
  connect(m_Updater, &QUpdater::finished, this, &QVirtualCamera::OnUpdateFinished, Qt::UniqueConnection);
  m_Updater->CheckUpdate(manual);
}

void QVirtualCamera::StartUpdateTimer(int ms) {
  // The new timer replaces the old one, which is deleted so only one timer fires; deleting null
  // does nothing.
  auto* timer = new QTimer(this);
  delete m_UpdateTimer;
  m_UpdateTimer = timer;
  connect(timer, &QTimer::timeout, this, &QVirtualCamera::On_CheckUpdateTimerEvent);
  timer->setInterval(ms);
  timer->start();
  // Keeps the debug window showing the interval in force.
  m_DebugDialog->SetUpdateInterval(ms);
}

void QVirtualCamera::On_CheckUpdateTimerEvent() {
  // Any started camera client counts as streaming. A deferred check waits for OnVideoStopped to
  // report that the video has stopped.
  switch (m_UpdateChecks.OnTimer(m_Sessions->HasStartedClients())) {
    case CUpdateChecks::ETimer::InProgress:
      WriteLog(QStringLiteral("Another update in progress"), 0);
      return;
    case CUpdateChecks::ETimer::Deferred:
      return;
    case CUpdateChecks::ETimer::Start:
      // The menu item stays disabled while the check runs, and OnUpdateFinished enables it again.
      m_Menu->DisableUpdateItem();
      StartUpdateCheck(false);
      return;
  }
}

void QVirtualCamera::CheckForUpdate() {
  m_Menu->DisableUpdateItem();
  // A manual check skips the streaming and in-progress tests that the timer path applies.
  StartUpdateCheck(true);
}

void QVirtualCamera::OnUpdateFinished(bool quit) {
  // Nothing starts or ends inside the constructor: the event loop runs it afterwards.
  if (m_Constructing) {
    // Once any deferred finish asks to quit, the flag stays true; finishes false then true record
    // true.
    m_DeferredFinish = m_DeferredFinish.value_or(false) || quit;
    return;
  }
  WriteLog(QStringLiteral("[%1] +").arg(QStringLiteral("OnUpdateFinished")), 0);
  m_UpdateChecks.Finished();
  // When quit is false, Start runs. The first time, it starts the application; later calls return
  // at once through m_Started.
  if (quit) {
    QCoreApplication::quit();
  } else {
    m_Menu->EnableUpdateItem();
    Start();
    m_UpdateChecks.Finished();
    m_Menu->EnableUpdateItem();
  }
  WriteLog(QStringLiteral("[%1] -").arg(QStringLiteral("OnUpdateFinished")), 0);
}

void QVirtualCamera::OnChangeUpdateInterval(int ms) {
  StartUpdateTimer(ms);
  WriteLog(QStringLiteral("[%1]: Setting update interval to %2").arg(QStringLiteral("OnChangeUpdateInterval")).arg(ms), 0);
}

void QVirtualCamera::OnChangeStreamStopDelay(int ms) { m_Sessions->SetStreamStopDelay(ms); }

void QVirtualCamera::OnLatencyChanged(int ms) {
  SetLatency(ms);
  m_Sessions->SetLatency(ms);
}

void QVirtualCamera::OnExtensionInstalled(bool updated) {
  if (updated) {
    // An updated extension needs a reboot, so the application ends after the alert.
    ShowCriticalAlert(QStringLiteral("Extension Updated"), QStringLiteral("Please reboot your Mac to update Virtual Camera."));
    ExitApplication();
    return;
  }
  // A source ticked before the extension was there gets its devices now.
  m_ExtensionReady = true;
  if (m_HeldDevice) {
    // The request is copied out and cleared before adding, so a throw does not leave it held for
    // another attempt.
    const SDeviceRequest held = *m_HeldDevice;
    m_HeldDevice.reset();
    try {
      AddDevice(held);
    } catch (const std::exception& e) {
      // Shows the error and exits, or defers the exit while the constructor runs.
      ExitOnException(e);
      return;
    }
    RefreshCameraItems();
  }
}

void QVirtualCamera::OnExtensionInstallationFailed(QString text) {
  ShowCriticalAlert(QStringLiteral("Extension installation failed!"), text);
  ExitApplication();
}

void QVirtualCamera::OnExtensionNeedsUserApproval() {
  ShowCriticalAlert(QStringLiteral("Extension installation"), QStringLiteral("Please allow an extension in System Preferences."));
}

void QVirtualCamera::About() {
  // exec runs a nested event loop in which the menu can fire again, so this flag drops a second
  // request.
  if (m_AboutOpen) return;
  m_AboutOpen = true;
  m_Menu->DisableDialogItems();
  m_Menu->DisableUpdateItem();
  AboutDialog dialog(nullptr);
  dialog.SetAppName(QStringLiteral("Zuno Wireless Webcam"));
  dialog.SetVersion(QStringLiteral("Version %1").arg(QStringLiteral("1.0.18")));
  dialog.exec();
  m_Menu->EnableDialogItems();
  // While a check runs, its finish enables the item, so it is left disabled here.
  if (!m_UpdateChecks.InProgress()) m_Menu->EnableUpdateItem();
  m_AboutOpen = false;
}

void QVirtualCamera::Licenses() {
  // The same guard as About: exec's nested loop could otherwise open a second window.
  if (m_LicensesOpen) return;
  m_LicensesOpen = true;
  m_Menu->DisableDialogItems();
  QVirtualCamLicenseWnd window(nullptr);
  window.exec();
  m_Menu->EnableDialogItems();
  m_LicensesOpen = false;
}

void QVirtualCamera::Help() {
  QDesktopServices::openUrl(QUrl(QStringLiteral(ZUNO_HELP_CENTRE) +
                                     QStringLiteral("/hc/en-us/articles/4404028025236-Wireless-Webcam-Tutorial-"),
                                 QUrl::TolerantMode));
}

void QVirtualCamera::ReportProblem() {
  // The latest statistics go into the log first, so the report that is sent includes them.
  WriteLog(m_LastSyncStats, 0);
  WriteLog(m_LastAudioStats, 0);
  WriteLog(m_LastVideoStats, 0);
  m_LogSender->ShowReportDialog();
}

void QVirtualCamera::ShowDbgWindow() { m_DebugDialog->show(); }

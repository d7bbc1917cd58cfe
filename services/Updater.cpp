/*
 * Runs one update sequence. CheckUpdate fetches the manifest into memory, and onJsonDownloaded
 * compares versions and shows the proposal or the forced dialog. StartUpdateDownload then fetches
 * the installer into the Downloads folder under a waiting dialog, and OnInstallStart opens it. The
 * downloader's signals are rewired at each phase, so a failure reaches only that phase's handler.
 * m_Running guards against a second sequence, and each path ends in Finish, which clears it and
 * emits finished(quit); m_Forced, set from the last manifest, decides whether backing out of a
 * download quits.
 */
#include "services/Updater.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>

#include "app/AppIdentity.h"
#include "app/MainThread.h"
#include "app/WriteLog.h"
#include "platform/bundle/Foundation.h"
#include "services/FileDownloader.h"
#include "services/ServerConfig.h"
#include "services/ThreadId.h"
#include "services/UpdateDialog.h"
#include "services/UpdateManifest.h"
#include "services/WaitingDialog.h"

namespace {

// Passed as the downloader's inactivity time-out for both the manifest and the installer.
constexpr int kTimeoutMs = 15000;
const QString kForcedRefusal = QStringLiteral("Please update upp before using");

void Log(const QString& text) { WriteLog(text, 0); }

QString Tag(const char* method) { return QStringLiteral("[QUpdater::%1]").arg(QLatin1String(method)); }

QString Translated(const QString& text) {
  return QCoreApplication::translate("QUpdater", text.toUtf8().constData());
}

// A missing setting reads as an empty string, and so as a null version.
QVersionNumber GetSkippedVersion() {
  return QVersionNumber::fromString(AppSettings().value(QStringLiteral("SkippedVersion")).toString());
}

void SetSkippedVersion(const QVersionNumber& version) {
  AppSettings().setValue(QStringLiteral("SkippedVersion"), version.toString());
}

// Runs one of the updater's boxes; `accepted` tells whether a button closed it.
QUpdateDialogState RunDialog(const QString& title, const QString& text, int buttonSet, bool* accepted = nullptr) {
  // The dialog is parentless, so it stays on top. accepted is false when the window was closed
  // rather than a button pressed, because reject leaves result() at 0.
  QUpdateDialog dialog(nullptr, title, text, buttonSet, Qt::RichText, Qt::Dialog, QSize(-1, -1));
  dialog.setWindowTitle(kDisplayName);
  const QUpdateDialogState state = dialog.Exec();
  if (accepted) *accepted = dialog.result() != 0;
  return state;
}

}  // namespace

QUpdater::QUpdater(const QUrl& manifestUrl, const QString& installedVersion, bool startup, QObject* parent)
    : QObject(parent),
      m_Downloader(new QFileDownloader(this)),
      m_ManifestUrl(manifestUrl),
      m_InstalledVersion(QVersionNumber::fromString(installedVersion)),
      m_Startup(startup) {
  AssertMainThread();
}

// m_WaitingDialog has no parent, so nothing else deletes it; the QPointer is null once it is gone.
QUpdater::~QUpdater() { delete m_WaitingDialog; }

void QUpdater::SetStartupMode(bool startup) { m_Startup = startup; }

void QUpdater::CheckUpdate(bool manual) {
  AssertMainThread();
  Log(QStringLiteral("%1: +, thr=%2").arg(Tag("CheckUpdate"), CurrentThreadIdHex()));
  if (m_Running) {
    // Modal dialogs run nested loops, so a timer or the menu can get here
    // while a check or an install is under way.
    Log(Tag("CheckUpdate") + QStringLiteral(": - ignored, an update check is running"));
    return;
  }
  m_Running = true;
  m_Manual = manual;
  // Connections a download left would answer the manifest's failure twice.
  disconnect(m_Downloader, nullptr, this, nullptr);
  connect(m_Downloader, SIGNAL(finished(QByteArray)), this, SLOT(onJsonDownloaded(QByteArray)),
          Qt::UniqueConnection);
  connect(m_Downloader, SIGNAL(error(QString)), this, SLOT(onJsonDownloadError(QString)), Qt::UniqueConnection);
  m_Downloader->start(m_ManifestUrl, QString(), kTimeoutMs);
  Log(Tag("CheckUpdate") + QStringLiteral(": -"));
}

void QUpdater::Finish(bool quit) {
  // m_Running clears before the signal, so a handler may start a new check at once.
  m_Running = false;
  emit finished(quit);
}

void QUpdater::onJsonDownloaded(QByteArray body) {
  SUpdateManifest manifest;
  QString parseError;
  const bool parsed = ParseUpdateManifest(body, &manifest, &parseError);
  // Cuts every connection from the downloader, not only this object's, before any dialog runs a
  // nested loop.
  disconnect(m_Downloader, nullptr, nullptr, nullptr);
  if (!parsed) {
    // Not a manifest (a portal's page, a cut body): the check failed, it did
    // not find the application up to date.
    onJsonDownloadError(QStringLiteral("Invalid manifest: ") + parseError);
    return;
  }
  Log(Tag("onJsonDownloaded") + QStringLiteral(": +"));
  Log(QStringLiteral("\ninstalled version: %1\nmin required version: %2\nlatest version: %3\nurl: %4")
          .arg(m_InstalledVersion.toString(), manifest.minimum.toString(), manifest.latest.toString(), manifest.url));
  // The update is forced when the minimum required version is above the installed one, e.g.
  // minimum 2.1 against installed 2.0.
  m_Forced = QVersionNumber::compare(manifest.minimum, m_InstalledVersion) > 0;
  // A latest version no newer than the installed one ends the check; only a manual check says so.
  if (QVersionNumber::compare(manifest.latest, m_InstalledVersion) <= 0) {
    if (m_Manual) ShowUpToDate();
    Finish(false);
    return;
  }
  // A skipped version silences only automatic checks; a manual check proposes it again.
  if (manifest.latest == GetSkippedVersion() && !m_Manual) {
    Finish(false);
    return;
  }
  if (m_Forced) {
    // Only the OK button accepts; closing the window is a refusal, which shows the error and asks
    // to quit.
    if (ShowMessage_ForceUpdateProposition()) {
      Log(Tag("onJsonDownloaded") + QStringLiteral(": start update."));
      StartUpdateDownload(QUrl(manifest.url));
    } else {
      Log(Tag("onJsonDownloaded") + QStringLiteral(": force update closed."));
      ShowMessage_Error(QStringLiteral("Error!"), kForcedRefusal);
      Finish(true);
    }
  } else {
    QUpdateDialogState state = QUpdateDialogState::CANCEL;
    // accepted separates Skip This Version, whose state is CANCEL, from closing the window, which
    // also emits CANCEL.
    if (ShowMessage_UpdateProposition(manifest.latest, &state)) {
      Log(QStringLiteral("%1: dlg=%2").arg(Tag("onJsonDownloaded")).arg(static_cast<int>(state)));
      if (state == QUpdateDialogState::OK) {
        Log(Tag("onJsonDownloaded") + QStringLiteral(": start update."));
        StartUpdateDownload(QUrl(manifest.url));
      } else if (state == QUpdateDialogState::CANCEL) {
        Log(Tag("onJsonDownloaded") + QStringLiteral(": skip this version."));
        SetSkippedVersion(manifest.latest);
        Finish(false);
      } else {
        // Remind Me Later (NO) clears any earlier skip by storing 0.0.0.
        SetSkippedVersion(QVersionNumber(0, 0, 0));
        Finish(false);
      }
    } else {
      // Closing the window also clears any earlier skip.
      SetSkippedVersion(QVersionNumber(0, 0, 0));
      Finish(false);
    }
  }
  Log(Tag("onJsonDownloaded") + QStringLiteral(": -"));
}

void QUpdater::onJsonDownloadError(QString text) {
  Log(QStringLiteral("%1: + Error: \"%2\", thr=%3").arg(Tag("onJsonDownloadError"), text, CurrentThreadIdHex()));
  // Only a manual check outside startup shows the network error; every failure ends with
  // finished(false).
  if (!m_Startup && m_Manual)
    ShowMessage_Error(QStringLiteral("Network Error"), QStringLiteral("Check your internet connection and try again."));
  Finish(false);
}

void QUpdater::ShowUpToDate() {
  RunDialog(QStringLiteral("You’re up-to-date!"),
            QStringLiteral("%1 %2 is currently the latest version available.")
                .arg(kDisplayName, m_InstalledVersion.toString()),
            6);
}

bool QUpdater::ShowMessage_ForceUpdateProposition() {
  Log(QStringLiteral("[%1]: +").arg(QLatin1String("ShowMessage_ForceUpdateProposition")));
  bool accepted = false;
  RunDialog(QStringLiteral("A new version of %1 available!").arg(kDisplayName),
            Translated(QStringLiteral("A new update of %1 is available. Please press OK to download and install it.")
                           .arg(kDisplayName)),
            6, &accepted);
  return accepted;
}

bool QUpdater::ShowMessage_UpdateProposition(const QVersionNumber& latest, QUpdateDialogState* state) {
  bool accepted = false;
  *state = RunDialog(QStringLiteral("A new version of %1 available!").arg(kDisplayName),
                     Translated(QStringLiteral("%1 %2 is now available - you have %3. Would you like to download it now?")
                                    .arg(kDisplayName, latest.toString(), m_InstalledVersion.toString())),
                     9, &accepted);
  return accepted;
}

void QUpdater::ShowMessage_Error(const QString& title, const QString& text) { RunDialog(title, text, 6); }

void QUpdater::StartUpdateDownload(const QUrl& url) {
  Log(Tag("StartUpdateDownload") + QStringLiteral(": +"));
  if (!services::IsHttpsOrLoopback(url)) {
    // The installer is started as it comes: only over TLS.
    onUpdateDownloadError(QStringLiteral("Refused installer URL \"%1\": not https").arg(url.toString()));
    return;
  }
  // The installer lands in the user's Downloads folder, created if missing, under the URL's
  // decoded file name.
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  QDir().mkpath(folder);
  m_DownloadedFilePath = folder + QLatin1Char('/') + url.fileName(QUrl::FullyDecoded);
  m_WaitingDialog = new QWaitingDialog(QStringLiteral("Updating Zuno Wireless Webcam"), nullptr, true);
  m_WaitingDialog->SetMessage(QStringLiteral("Downloading update..."));
  // During the download, closing the waiting dialog and clicking its button both abort.
  connect(m_Downloader, SIGNAL(downloadProgress(qint64, qint64)), m_WaitingDialog, SLOT(setProgress(qint64, qint64)),
          Qt::UniqueConnection);
  connect(m_WaitingDialog, SIGNAL(closed()), this, SLOT(OnAbortDownloading()), Qt::UniqueConnection);
  connect(m_WaitingDialog, SIGNAL(clicked()), this, SLOT(OnAbortDownloading()), Qt::UniqueConnection);
  // finished() without arguments is the completion signal for a file target.
  connect(m_Downloader, SIGNAL(finished()), this, SLOT(onUpdateDownloaded()), Qt::UniqueConnection);
  connect(m_Downloader, SIGNAL(error(QString)), this, SLOT(onUpdateDownloadError(QString)), Qt::UniqueConnection);
  m_WaitingDialog->show();
  m_Downloader->start(url, m_DownloadedFilePath, kTimeoutMs);
  Log(Tag("StartUpdateDownload") + QStringLiteral(": -"));
}

void QUpdater::onUpdateDownloaded() {
  Log(QStringLiteral("[%1]: +").arg(QLatin1String("onUpdateDownloaded")));
  if (m_WaitingDialog) {
    m_WaitingDialog->SetMessage(QStringLiteral("Ready to Install"));
    m_WaitingDialog->SetButtonText(QStringLiteral("Install"));
    // Rewires the dialog: its button now installs, while closing it still ends the sequence. The
    // downloader's progress connection is not one of the dialog's signals, so it stays.
    disconnect(m_WaitingDialog, nullptr, nullptr, nullptr);
    connect(m_WaitingDialog, SIGNAL(closed()), this, SLOT(OnAbortDownloading()), Qt::UniqueConnection);
    connect(m_WaitingDialog, SIGNAL(clicked()), this, SLOT(OnInstallStart()), Qt::UniqueConnection);
  }
  Log(QStringLiteral("[%1]: -").arg(QLatin1String("onUpdateDownloaded")));
}

void QUpdater::DropDialog() {
  if (!m_WaitingDialog) return;
  // Disconnecting before close() keeps the closed() signal from re-entering OnAbortDownloading.
  // deleteLater is used because this may run inside one of the dialog's own signals.
  disconnect(m_WaitingDialog, nullptr, nullptr, nullptr);
  m_WaitingDialog->close();
  m_WaitingDialog->deleteLater();
  m_WaitingDialog = nullptr;
}

void QUpdater::OnInstallStart() {
  Log(Tag("OnInstallStart"));
  DropDialog();
  // Opens the downloaded file with the system's default handler, then asks to quit.
  NSWorkspace::sharedWorkspace().openFile(m_DownloadedFilePath.toStdString());
  Finish(true);
}

void QUpdater::onUpdateDownloadError(QString text) {
  Log(QStringLiteral("%1: Error: %2").arg(Tag("onUpdateDownloadError"), text));
  DropDialog();
  Finish(false);
}

void QUpdater::OnAbortDownloading() {
  Log(Tag("OnAbortDownloading") + QStringLiteral(": +"));
  // When the update is forced, backing out quits after the refusal message, whichever phase the
  // dialog was in.
  if (m_Forced) {
    Log(QStringLiteral("%1: Error: %2").arg(Tag("OnAbortDownloading"), kForcedRefusal));
    // The aborted request's failure must not answer finished(false) first:
    // the refused version would start before it quits.
    disconnect(m_Downloader, nullptr, this, nullptr);
    m_Downloader->Abort();
    DropDialog();
    // The refusal box runs before finished(true), so quitting waits for it.
    ShowMessage_Error(QStringLiteral("Error!"), kForcedRefusal);
    Finish(true);
  } else if (m_Downloader->IsBusy()) {
    // The sequence stays running until the aborted request's failure ends it
    // with the second finished(false).
    emit finished(false);
    m_Downloader->Abort();
  } else {
    // Closed when ready to install: nothing is in flight.
    DropDialog();
    Finish(false);
  }
  Log(Tag("OnAbortDownloading") + QStringLiteral(": -"));
}

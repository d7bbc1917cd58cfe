#pragma once
// The update check against the content server's manifest, the proposal or
// forced update, and the installer's download and opening. finished(false):
// go on; finished(true): quit now. Main thread only; its dialogs are modal.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVersionNumber>

#include "services/UpdateDialogState.h"

class QFileDownloader;
class QWaitingDialog;

class QUpdater : public QObject {
  Q_OBJECT

 public:
  QUpdater(const QUrl& manifestUrl, const QString& installedVersion, bool startup, QObject* parent);
  // Takes a waiting window still open with it: the window has no parent.
  ~QUpdater() override;

  // Starts one check. While a check or an install is running, a further one
  // is ignored (logged): the running sequence's finished() answers it.
  void CheckUpdate(bool manual);
  void SetStartupMode(bool startup);

  bool ShowMessage_ForceUpdateProposition();
  // Whether the proposal was accepted; then `state` holds its button's state.
  bool ShowMessage_UpdateProposition(const QVersionNumber& latest, QUpdateDialogState* state);
  void ShowMessage_Error(const QString& title, const QString& text);

 signals:
  void finished(bool quit);

 public slots:
  void onJsonDownloaded(QByteArray body);
  void onJsonDownloadError(QString text);
  void onUpdateDownloaded();
  void onUpdateDownloadError(QString text);
  void OnAbortDownloading();
  void OnInstallStart();

 private:
  void StartUpdateDownload(const QUrl& url);
  void ShowUpToDate();
  // Closes and lets go of the waiting dialog, cutting its connections first.
  void DropDialog();
  void Finish(bool quit);

  QFileDownloader* m_Downloader;
  const QUrl m_ManifestUrl;
  const QVersionNumber m_InstalledVersion;
  QString m_DownloadedFilePath;
  QPointer<QWaitingDialog> m_WaitingDialog;
  bool m_Manual = false;
  bool m_Forced = false;
  bool m_Startup;
  bool m_Running = false;  // from CheckUpdate until its sequence's finished()
};

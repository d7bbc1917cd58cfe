#pragma once
// The hidden service window: the sessions' statistics texts, the last DEBUG log
// lines and a settings page. It only shows and emits; the application object
// applies each change.
#include <QDialog>
#include <QString>

#include "app/DebugLineQueue.h"
#include "base/Logger.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QWidget;

class DebugDialog : public QDialog, public webcam_log::IDebugObserver {
  Q_OBJECT

 public:
  // Main thread only, as is everything but AddDebugMessage.
  DebugDialog(bool forced1080, bool ostrelSupport, int latencyMs, QWidget* parent);
  ~DebugDialog() override;

  // Dropped while "Paused" is checked.
  void SetSyncStats(const QString& text);
  void SetAudioStats(const QString& text);
  void SetVideoStats(const QString& text);
  // Shown in whole minutes.
  void SetUpdateInterval(int ms);

  // Any thread, under the log manager's mutex: queues the line (only the newest
  // 20 wait) and leaves the list to the main thread, which shows the newest 20
  // rows in log order. Never blocks on the window and never logs.
  void AddDebugMessage(const QString& text) override;

 signals:
  void resetStatistics();
  void setUpdateInterval(const int ms);
  void setStreamStopDelay(const int ms);
  void setForce1080(bool on);
  void enableOstrelSupport(bool on);
  void latencyChanged(int ms);

 private slots:
  void on_periodicalUpdateEdit_returnPressed();
  void on_streamStopDelayValue_returnPressed();
  void on_force1080_stateChanged(int state);
  void on_ostrel_enable_stateChanged(int state);
  void on_latency_valueChanged(int value);
  void on_secret_toggled(bool checked);
  void on_crashMeButton_released();

 private:
  void BuildForm();
  QWidget* BuildStatsTab(const QString& name, QLabel*& label);
  QWidget* BuildSettingsTab();
  void SetStats(QLabel* label, const QString& text);
  void ShowQueuedLines();

  CDebugLineQueue m_Queue;

  QTabWidget* tabWidget;
  QLabel* sync_label;
  QLabel* audio_label;
  QLabel* video_label;
  QLineEdit* periodicalUpdateEdit;
  QCheckBox* force1080;
  QLabel* streamStopDelayLabel;
  QLineEdit* streamStopDelayValue;
  QCheckBox* ostrel_enable;
  QSpinBox* latency;
  QListWidget* msg_list;
  QCheckBox* paused;
  QCheckBox* secret;
  QPushButton* reset_btn;
  QPushButton* crashMeButton;
};

/*
 * Builds the debug window: five tabs (Sync, Audio and Video statistics labels, a settings page,
 * and a list of recent log lines) above a row with Paused, a hidden checkbox, Reset and a button
 * that only writes a log line. Each widget gets an object name so that connectSlotsByName wires
 * its on_<name>_<signal> slot. Those slots turn edits into the dialog's signals and apply nothing
 * themselves. Log lines arrive from any thread through the line queue and are drawn in batches by
 * a queued call on the main thread.
 */
#include "app/DebugDialog.h"

#include <QCheckBox>
#include <QFont>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMetaObject>
#include <QPushButton>
#include <QSpacerItem>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/MainThread.h"
#include "app/WriteLog.h"

namespace {

// Used twice: as the queue's capacity and as the row limit of the message list, so a batch never
// holds more lines than the list keeps.
constexpr int kMaxDebugLines = 20;
constexpr int kFieldWidth = 274;
// Update periods are edited in minutes and emitted in milliseconds; the largest typed value, 1440
// minutes, gives 86,400,000 ms, which fits in an int.
constexpr int kMsPerMinute = 60000;

// Transparent box and text while unchecked: the box is there only for whoever knows.
const char kSecretStyle[] =
    "QCheckBox:unchecked { background-color: rgba(255, 255, 255, 0); color: rgba(255, 255, 255, 0); }\n"
    "QCheckBox::indicator:unchecked { background-color: rgba(255, 255, 255, 0); }";

// Digits only: with group separators accepted, "1,000" would pass the validator
// and then read as no number at all.
QIntValidator* IntegerValidator(int bottom, int top, QObject* parent) {
  auto* validator = new QIntValidator(bottom, top, parent);
  QLocale locale;
  locale.setNumberOptions(locale.numberOptions() | QLocale::RejectGroupSeparator);
  validator->setLocale(locale);
  return validator;
}

// The object name set here is what connectSlotsByName matches against slot names, so renaming a
// field unhooks its slot without any error.
QLineEdit* Field(const char* name, int bottom, int top, QWidget* parent) {
  auto* field = new QLineEdit(parent);
  field->setObjectName(QLatin1String(name));
  field->setFixedWidth(kFieldWidth);
  field->setValidator(IntegerValidator(bottom, top, field));
  return field;
}

QHBoxLayout* Row(QWidget* caption, QWidget* field) {
  auto* row = new QHBoxLayout();
  row->addWidget(caption);
  row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
  row->addWidget(field);
  return row;
}

QCheckBox* CheckBox(const char* name, const QString& text, QWidget* parent) {
  auto* box = new QCheckBox(text, parent);
  box->setObjectName(QLatin1String(name));
  return box;
}

QPushButton* Button(const char* name, const QString& text, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(QLatin1String(name));
  return button;
}

}  // namespace

DebugDialog::DebugDialog(bool forced1080, bool ostrelSupport, int latencyMs, QWidget* parent)
    : QDialog(parent), m_Queue(kMaxDebugLines) {
  AssertMainThread();
  BuildForm();
  // Must follow BuildForm, because the slots are matched by the object names set there.
  QMetaObject::connectSlotsByName(this);
  setWindowTitle(QStringLiteral("Debug"));
  setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
  // Reset has no slot of its own; its click is forwarded as the resetStatistics signal.
  connect(reset_btn, SIGNAL(clicked()), this, SIGNAL(resetStatistics()));
  // The initial values are set after the slots are wired, so a value that differs from the widget
  // default fires its slot and emits a signal. During construction no object outside the dialog is
  // connected yet.
  force1080->setChecked(forced1080);
  // Stays hidden until the transparent secret box is checked, but its checked state is still set
  // here.
  ostrel_enable->setVisible(false);
  ostrel_enable->setChecked(ostrelSupport);
  // QSpinBox clamps to its 0..1000 range, so a latencyMs of 1500 shows and emits 1000.
  latency->setValue(latencyMs);
}

DebugDialog::~DebugDialog() = default;

void DebugDialog::BuildForm() {
  setObjectName(QStringLiteral("DebugDialog"));
  setModal(false);
  resize(922, 483);
  auto* layout = new QVBoxLayout(this);

  tabWidget = new QTabWidget(this);
  tabWidget->setObjectName(QStringLiteral("tabWidget"));
  tabWidget->addTab(BuildStatsTab(QStringLiteral("sync"), sync_label), QStringLiteral("Sync"));
  tabWidget->addTab(BuildStatsTab(QStringLiteral("audio"), audio_label), QStringLiteral("Audio"));
  tabWidget->addTab(BuildStatsTab(QStringLiteral("video"), video_label), QStringLiteral("Video"));
  tabWidget->addTab(BuildSettingsTab(), QStringLiteral("Settings"));
  auto* info = new QWidget();
  info->setObjectName(QStringLiteral("dbg_info"));
  msg_list = new QListWidget(info);
  msg_list->setObjectName(QStringLiteral("msg_list"));
  (new QVBoxLayout(info))->addWidget(msg_list);
  tabWidget->addTab(info, QStringLiteral("DBG Info"));
  // Tab order is Sync, Audio, Video, Settings, DBG Info, so index 3 opens the window on the
  // settings page.
  tabWidget->setCurrentIndex(3);
  layout->addWidget(tabWidget);

  paused = CheckBox("paused", QStringLiteral("Paused"), this);
  secret = CheckBox("secret", QStringLiteral("My Precious"), this);
  secret->setStyleSheet(QLatin1String(kSecretStyle));
  reset_btn = Button("reset_btn", QStringLiteral("Reset"), this);
  crashMeButton = Button("crashMeButton", QStringLiteral("Crash Me!"), this);
  auto* bottom = new QHBoxLayout();
  bottom->addWidget(paused);
  bottom->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
  bottom->addWidget(secret);
  bottom->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
  bottom->addWidget(reset_btn);
  bottom->addWidget(crashMeButton);
  layout->addLayout(bottom);
}

QWidget* DebugDialog::BuildStatsTab(const QString& name, QLabel*& label) {
  auto* tab = new QWidget();
  tab->setObjectName(name);
  label = new QLabel(tab);
  label->setObjectName(name + QStringLiteral("_label"));
  QFont font(QStringLiteral("PT Mono"));
  label->setFont(font);
  // Plain text, so statistics containing < or & are shown as they are rather than parsed as
  // markup.
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  (new QVBoxLayout(tab))->addWidget(label);
  return tab;
}

QWidget* DebugDialog::BuildSettingsTab() {
  auto* tab = new QWidget();
  tab->setObjectName(QStringLiteral("settings"));
  auto* layout = new QVBoxLayout(tab);

  periodicalUpdateEdit = Field("periodicalUpdateEdit", 1, 1440, tab);
  layout->addLayout(Row(new QLabel(QStringLiteral("Auto-check update period(min):"), tab), periodicalUpdateEdit));

  force1080 = CheckBox("force1080", QStringLiteral("Force FullHD(Manuall reconnect to camera is needed)"), tab);
  layout->addWidget(force1080);

  streamStopDelayLabel = new QLabel(QStringLiteral("Stream Stop Delay (ms)"), tab);
  streamStopDelayLabel->setObjectName(QStringLiteral("streamStopDelayLabel"));
  streamStopDelayValue = Field("streamStopDelayValue", 1, 10000, tab);
  streamStopDelayValue->setText(QStringLiteral("2000"));
  layout->addLayout(Row(streamStopDelayLabel, streamStopDelayValue));

  ostrel_enable = CheckBox("ostrel_enable", QStringLiteral("Enable Ostrel Support"), tab);
  layout->addWidget(ostrel_enable);

  latency = new QSpinBox(tab);
  latency->setObjectName(QStringLiteral("latency"));
  latency->setRange(0, 1000);
  // Always overwritten by the constructor's latencyMs; this value only decides whether that call
  // counts as a change.
  latency->setValue(200);
  layout->addWidget(latency);

  layout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
  return tab;
}

void DebugDialog::SetSyncStats(const QString& text) { SetStats(sync_label, text); }
void DebugDialog::SetAudioStats(const QString& text) { SetStats(audio_label, text); }
void DebugDialog::SetVideoStats(const QString& text) { SetStats(video_label, text); }

void DebugDialog::SetStats(QLabel* label, const QString& text) {
  AssertMainThread();
  // While paused, updates are dropped rather than stored, so unchecking shows nothing new until
  // the next call.
  if (!paused->isChecked()) label->setText(text);
}

void DebugDialog::SetUpdateInterval(int ms) {
  AssertMainThread();
  // Integer division truncates: 90,000 ms shows as 1, and 30,000 ms shows as 0.
  periodicalUpdateEdit->setText(QString::number(ms / kMsPerMinute));
}

// Called on the logging threads, so it touches only the locked queue. If three lines are pushed
// before the event loop runs the queued call, that one call shows all three.
void DebugDialog::AddDebugMessage(const QString& text) {
  // One queued call serves every line that arrives before it runs.
  if (m_Queue.Push(text)) QMetaObject::invokeMethod(this, [this] { ShowQueuedLines(); }, Qt::QueuedConnection);
}

void DebugDialog::ShowQueuedLines() {
  AssertMainThread();
  // Take empties the queue and re-arms Push. The oldest rows are then deleted: with 15 rows and 10
  // new lines, the first 5 go, and each is deleted because takeItem hands back ownership.
  for (const QString& line : m_Queue.Take()) msg_list->addItem(line);
  while (msg_list->count() > kMaxDebugLines) delete msg_list->takeItem(0);
}

void DebugDialog::on_periodicalUpdateEdit_returnPressed() {
  // toInt yields 0 for empty text, which the check drops; the validator limits typed values to
  // 1..1440, so the product fits in an int.
  const int minutes = periodicalUpdateEdit->text().toInt();
  if (minutes > 0) emit setUpdateInterval(minutes * kMsPerMinute);
}

void DebugDialog::on_streamStopDelayValue_returnPressed() {
  const int ms = streamStopDelayValue->text().toInt();
  if (ms > 0) emit setStreamStopDelay(ms);
}

void DebugDialog::on_force1080_stateChanged(int state) { emit setForce1080(state != Qt::Unchecked); }

void DebugDialog::on_ostrel_enable_stateChanged(int state) { emit enableOstrelSupport(state != Qt::Unchecked); }

void DebugDialog::on_latency_valueChanged(int value) { emit latencyChanged(value); }

// Changes only visibility; the Ostrel box's checked state is left as it is.
void DebugDialog::on_secret_toggled(bool checked) { ostrel_enable->setVisible(checked); }

void DebugDialog::on_crashMeButton_released() {
  WriteLog(QStringLiteral("[DebugDialog::on_crashMeButton_released]: the button crashes nothing"), 0);
}

// The application's settings: each accessor opens the store, uses it and lets it go.
#include <QSettings>

#include "app/AlertPresenter.h"
#include "app/Alerts.h"
#include "app/AppIdentity.h"
#include "app/ImageBox.h"
#include "app/LaunchAtLogin.h"
#include "app/VirtualCamera.h"

namespace {

const QString kForcedFullHD = QStringLiteral("ForcedFullHD");
const QString kOstrelSupport = QStringLiteral("OstrelSupport");
const QString kLatency = QStringLiteral("Latency");
const QString kLastUsedCamera = QStringLiteral("LastUsedCamera");
const QString kMixpanelAllowed = QStringLiteral("MixpanelAllowed");
const QString kAutoLaunch = QStringLiteral("AutoLaunch");
const QString kExplanationShowed = QStringLiteral("ExplanationShowed");

}  // namespace

bool QVirtualCamera::GetForcedFullHD() { return AppSettings().value(kForcedFullHD, false).toBool(); }

bool QVirtualCamera::GetOstrelSupport() { return AppSettings().value(kOstrelSupport, false).toBool(); }

int QVirtualCamera::GetLatency() {
  QSettings settings = AppSettings();
  // Checks for the key rather than relying on toInt's fallback, so an absent latency yields 200
  // while a stored 0 stays 0.
  return settings.contains(kLatency) ? settings.value(kLatency).toInt() : 200;
}

QString QVirtualCamera::GetLastUsedCamera() { return AppSettings().value(kLastUsedCamera).toString(); }

void QVirtualCamera::SetLastUsedCamera(const QString& id) {
  // Writes the store and the cached member together, so the two agree after this call.
  AppSettings().setValue(kLastUsedCamera, id);
  m_LastUsedCamera = id;
}

void QVirtualCamera::SetLatency(int ms) {
  AppSettings().setValue(kLatency, ms);
  m_Latency = ms;
}

bool QVirtualCamera::IsAnalyticsAllowed() {
  QSettings settings = AppSettings();
  // Once an answer is stored, yes or no, it is returned without asking again.
  if (settings.contains(kMixpanelAllowed)) return settings.value(kMixpanelAllowed).toBool();
  const bool allowed =
      ShowQuestion(QStringLiteral("Send diagnostics to Zuno?"),
                   QStringLiteral("Help Zuno improve its products by sending diagnostics and usage data.") +
                       QString(21, QLatin1Char(' ')) +
                       QStringLiteral("Diagnostics data allows us to catch issues early so we may release fixes in "
                                      "a timely manner."));
  // Nobody answered without a screen (the question was cancelled): nothing is
  // stored, so that a person is asked at the first start that has a screen.
  if (!PersonCanAnswer()) return allowed;
  settings.setValue(kMixpanelAllowed, allowed);
  settings.sync();
  return allowed;
}

bool QVirtualCamera::SyncAutoLaunch() {
  // The system's state wins: stored true with the system reporting false stores false and returns
  // false.
  const bool enabled = IsLaunchAtLoginEnabled();
  QSettings settings = AppSettings();
  if (settings.contains(kAutoLaunch)) {
    const bool stored = settings.value(kAutoLaunch).toBool();
    if (stored != enabled) {
      settings.setValue(kAutoLaunch, enabled);
      settings.sync();
    }
    return enabled;
  }
  // A first start registers the application, and keeps what the system made of that.
  if (enabled) {
    settings.setValue(kAutoLaunch, true);
    return true;
  }
  // With no stored value, the application registers itself and stores what the system then
  // reports, since the registration may not take.
  SetLaunchAtLogin(true);
  const bool registered = IsLaunchAtLoginEnabled();
  settings.setValue(kAutoLaunch, registered);
  return registered;
}

void QVirtualCamera::AutoRun(bool checked) {
  // The store takes the state read back from the system, not `checked`.
  SetLaunchAtLogin(checked);
  const bool enabled = IsLaunchAtLoginEnabled();
  AppSettings().setValue(kAutoLaunch, enabled);
  // The entry shows what the system made of the click.
  m_Menu->SetAutorunChecked(enabled);
}

void QVirtualCamera::OnForce1080Changed(bool on) {
  AppSettings().setValue(kForcedFullHD, on);
  m_Sessions->SetForcedFullHD(on);
}

void QVirtualCamera::OnOstrelSupportChanged(bool on) {
  AppSettings().setValue(kOstrelSupport, on);
  m_OstrelSupport = on;
  // Turning support on starts browsing for that service type under the Ostrel kind; turning it off
  // stops the browser.
  if (on)
    m_OstrelBrowser->Browse(QStringLiteral("_quil-cameraman._tcp"), bonjour::kOstrel);
  else
    m_OstrelBrowser->Stop();
}

void QVirtualCamera::ShowFirstRunExplanation() {
  // Only the key's presence counts: once the box has been shown, it is not shown again, whatever
  // value is stored.
  if (AppSettings().contains(kExplanationShowed)) return;
  QImageBox box(this);
  // Blocks in a modal loop until the box closes; the flag is written only afterwards, so a process
  // that ends while the box is open shows it again at the next start.
  box.exec();
  QSettings settings = AppSettings();
  settings.setValue(kExplanationShowed, true);
  settings.sync();
}

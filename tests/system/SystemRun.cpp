/*
 * Starts and owns every process of a system test run: the source in the peer namespace, then the
 * audio host, the camera side's host and the application here. Every program goes through Run,
 * which adds the camera-side entry set by UseCameraSide. Kept programs live in m_Programs in start
 * order, and m_Sources, m_Hosts and m_Application point into it, so they stay valid until the
 * destructor. Start's order is fixed: the peer daemon, the source, the audio host, the camera
 * side, the seeded settings, and the application last, so that it finds all of these when it
 * starts.
 */
#include "tests/system/SystemRun.h"

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>

#include <QSettings>
#include <QString>

#include "platform/cmio/CameraSide.h"
#include "tests/common/FileText.h"
#include "tests/common/ProgramFolder.h"

namespace e2e {

namespace {

constexpr const char* kExtensionID = "com.zuno.wireless.webcam.CameraExtension";

// A run's folder is the program's: its platform folder is named in the
// environment before the program's first thread, for it and all it starts.
std::string RunFolder() { return test_common::ProgramFolder() + "/system"; }

// A namespace-scope initializer, so setenv runs before main; the bool exists only to force that
// call.
const bool kPlatformNamed = setenv("ZUNO_PLATFORM_DIR", (RunFolder() + "/platform").c_str(), 1) == 0;

// The camera side's entry of the environment of every program a run starts.
std::string& CameraSideEntry() {
  // Empty until UseCameraSide is called, and then Run adds no entry.
  static std::string entry;
  return entry;
}

}  // namespace

CSystemRun::CSystemRun(peer::CMdnsNetwork& network, std::vector<std::string> sourceOptions)
    : m_Network(network), m_SourceOptions(std::move(sourceOptions)), m_Dir(RunFolder()) {
  // An existing folder is used as it is; the result of mkdir is not checked.
  mkdir(m_Dir.c_str(), 0700);
}

CSystemRun::~CSystemRun() {
  while (!m_Programs.empty()) m_Programs.pop_back();  // the application first, the hosts last
  std::error_code ignored;
  // Removal errors are ignored, so a missing folder is not a failure.
  std::filesystem::remove_all(m_Dir, ignored);  // the next run starts afresh
}

std::unique_ptr<CProgramRun> CSystemRun::Run(const std::vector<std::string>& argv, std::vector<std::string> env,
                                             bool inPeer, const std::string& log) const {
  if (!CameraSideEntry().empty()) env.insert(env.begin(), CameraSideEntry());
  // A null network starts the program in this (the client) namespace.
  return std::make_unique<CProgramRun>(argv, env, inPeer ? &m_Network : nullptr, log);
}

bool CSystemRun::Keep(const std::vector<std::string>& argv, const std::string& log, const std::string& ready,
                      const std::vector<std::string>& env, bool inPeer) {
  m_Programs.push_back(Run(argv, env, inPeer, Path(log)));
  // An empty `ready` means no wait at all; otherwise an empty line from Await counts as never
  // ready.
  return ready.empty() || !m_Programs.back()->Await(ready).empty();
}

bool CSystemRun::Start(std::string* error) {
  if (!m_Network.StartPeerDaemon(error)) return false;
  if (!AddSource(kSourceName)) {
    *error = "the source was not announced\n" + SourceSaid(kSourceName);
    return false;
  }
  if (!Keep({ZUNO_AUDIOHOST_PATH, ZUNO_AUDIO_DRIVER}, "audiohost.log", "serving")) {
    *error = "the audio host did not start";
    return false;
  }
  // back() is the audio host just kept.
  m_Hosts.push_back(m_Programs.back().get());
  if (cmio::CameraSide() == cmio::ECameraSide::Dal) {
    if (!Keep({ZUNO_ASSISTANT_LAUNCHER, ZUNO_CAMERA_ASSISTANT}, "assistant.log", "assistant ")) {
      *error = "the camera assistant did not start";
      return false;
    }
  } else {
    // On the extension side, the approval tool is run to its end and is not kept.
    if (Run({ZUNO_SYSEXTCTL_PATH, "approve", kExtensionID}, {}, false, Path("sysextctl.log"))->ExitStatus() != 0) {
      *error = "the extension could not be approved";
      return false;
    }
    // It is given no ready prefix, so sysextd is not waited for and this call cannot fail.
    Keep({ZUNO_SYSEXTD_PATH}, "sysextd.log", "");
  }
  // back() is now the assistant or sysextd.
  m_Hosts.push_back(m_Programs.back().get());
  // The settings are written before the application starts so that it reads them on its first
  // start.
  SeedSettings();
  m_Programs.push_back(StartApplication(Path("application.log")));
  m_Application = m_Programs.back().get();
  return true;
}

bool CSystemRun::AddSource(const std::string& name, const std::vector<std::string>& options) {
  std::vector<std::string> argv{ZUNO_SOURCE_PATH, "--name", name, "--address", peer::CMdnsNetwork::kPeerAddress};
  argv.insert(argv.end(), options.begin(), options.end());
  const bool announced =
      Keep(argv, name + ".log", "announced", {"DBUS_SYSTEM_BUS_ADDRESS=" + m_Network.PeerBusAddress()}, true);
  // Registered even when it was not announced, so SourceSaid can show its output; a repeated name
  // replaces the map entry, while the earlier program stays in m_Programs.
  m_Sources[name] = m_Programs.back().get();
  return announced;
}

std::string CSystemRun::SourceSaid(const std::string& name) const {
  const auto it = m_Sources.find(name);
  // An unknown name gives only its log file.
  return name + ":\n" + (it == m_Sources.end() ? std::string() : it->second->Output()) +
         test_common::ReadFile(Path(name + ".log"));
}

void CSystemRun::SwitchOffSource(const std::string& name) {
  const auto it = m_Sources.find(name);
  // An unknown name does nothing; the entry stays in the map.
  if (it != m_Sources.end()) it->second->End();
}

std::vector<pid_t> CSystemRun::HostPids() const {
  std::vector<pid_t> pids;
  // The order is the audio host, then the camera side's host.
  for (const CProgramRun* host : m_Hosts) pids.push_back(host->Pid());
  return pids;
}

void CSystemRun::SeedSettings() const {
  // The file goes under the folder the application is given as XDG_CONFIG_HOME.
  QSettings settings(QString::fromStdString(Path("config") + "/zuno-inc/Zuno Wireless Webcam.conf"),
                     QSettings::IniFormat);
  settings.setValue(QStringLiteral("MixpanelAllowed"), false);
  settings.setValue(QStringLiteral("ExplanationShowed"), true);
  if (m_CameraChosen) settings.setValue(QStringLiteral("LastUsedCamera"), QString::fromUtf8(kSourceName));
  // Written after the fixed keys, so SetSetting can override any of them, LastUsedCamera included.
  for (const auto& setting : m_Settings)
    settings.setValue(QString::fromStdString(setting.first), QString::fromStdString(setting.second));
  // sync puts the file on disk before the application can read it.
  settings.sync();
}

std::unique_ptr<CProgramRun> CSystemRun::StartApplication(const std::string& errorLog) const {
  // Its settings and log files stay in the run's folder. Off screen it shows no
  // window: Qt's minimal platform (the offscreen one never frees its screen).
  std::vector<std::string> env{"XDG_DATA_HOME=" + Path("data"), "XDG_CONFIG_HOME=" + Path("config"),
                               m_OnScreen ? "QT_QPA_PLATFORM=xcb" : "QT_QPA_PLATFORM=minimal"};
  // Extra entries come after the defaults.
  env.insert(env.end(), m_ApplicationEnv.begin(), m_ApplicationEnv.end());
  return Run({ZUNO_APPLICATION_PATH}, env, false, errorLog);
}

// Wherever in its data folder the application keeps it.
std::string CSystemRun::ApplicationLog() const {
  std::error_code ignored;
  // With the error_code overload, a missing data folder yields no entries and an empty result; the
  // first webcam.log found is read.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(Path("data"), ignored)) {
    if (entry.path().filename() == "webcam.log") return test_common::ReadFile(entry.path());
  }
  return {};
}

void CSystemRun::KillApplication() {
  m_Application->Signal(SIGKILL);
  // End follows the signal so that the killed process is collected.
  m_Application->End();
}

std::string CSystemRun::AwaitApplicationExit(int* status) {
  m_Application->Await(std::string(1, '\0'));  // no line starts so: reads to the end
  *status = m_Application->ExitStatus();
  return m_Application->Output();
}

std::unique_ptr<CProgramRun> CSystemRun::CameraUser(const std::vector<std::string>& options) const {
  std::vector<std::string> argv{ZUNO_CAMERA_USER_PATH};
  argv.insert(argv.end(), options.begin(), options.end());
  // Every camera-user run writes to the same log.
  return Run(argv, {}, false, Path("camera-user.log"));
}

std::unique_ptr<CProgramRun> CSystemRun::OpenCamera(const std::string& out, const std::vector<std::string>& options,
                                                    const std::string& source) const {
  std::vector<std::string> argv{"--camera", CameraName(source), "--out", out};
  // A DAL camera keeps its first size until a user asks for another: only then
  // does the application hear of the user.
  if (cmio::CameraSide() == cmio::ECameraSide::Dal) argv.insert(argv.end(), {"--size", "1280x720"});
  // Caller options come after the camera, output and size options.
  argv.insert(argv.end(), options.begin(), options.end());
  // The camera exists only once the application has connected the source, so attempts repeat every
  // 200 ms for up to 60 s; each failed attempt's program is destroyed when its loop iteration
  // ends.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    auto user = CameraUser(argv);
    if (!user->Await("streaming ").empty()) return user;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return nullptr;
}

void UseCameraSide(const char* side) {
  CameraSideEntry() = std::string("ZUNO_CAMERA_SIDE=") + side;
  // Any side other than "dal" selects the extension.
  cmio::ChooseCameraSide(std::string(side) == "dal" ? cmio::ECameraSide::Dal : cmio::ECameraSide::Extension);
}

}  // namespace e2e

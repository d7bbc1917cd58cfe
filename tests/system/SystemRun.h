#pragma once
// The whole system on one machine, as a person runs it: the simulated source in
// the peer namespace of a CMdnsNetwork; in this (the client) namespace the audio
// host, the hosts of the camera side (the extension launcher with the extension
// approved, or the DAL camera assistant) and the application, all in a private
// platform folder. The application starts as after a person's earlier run: its
// settings answer the first start's questions and name the source as the camera
// last used, which it connects once announced. ZUNO_CAMERA_SIDE chooses the side.
// Everything ends with the object.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/peer/mdns_network.h"
#include "tests/probe/ProgramRun.h"

namespace e2e {

// The camera side ("extension" or "dal") of this process and of the programs a
// run starts (in their environment).
void UseCameraSide(const char* side);

class CSystemRun {
 public:
  static constexpr const char* kSourceName = "Desk Cam";

  // Its folder is the program's (ProgramFolder.h): ZUNO_PLATFORM_DIR of this
  // process, and so of all it starts, names a folder in it from the program's
  // start; it goes with the run. `sourceOptions`: more options of every source.
  explicit CSystemRun(peer::CMdnsNetwork& network, std::vector<std::string> sourceOptions = {});
  ~CSystemRun();
  CSystemRun(const CSystemRun&) = delete;
  CSystemRun& operator=(const CSystemRun&) = delete;

  // Before Start: the application shows on the X server and session bus this
  // process names (xcb; its tray icon goes to that bus's tray host); its
  // settings name the source as the camera last used only when `cameraChosen`.
  void ShowOnScreen(bool cameraChosen) {
    m_OnScreen = true;
    m_CameraChosen = cameraChosen;
  }
  // Before Start: more environment for every application started (such as a
  // preloaded library and its settings).
  void AddApplicationEnvironment(const std::vector<std::string>& env) {
    m_ApplicationEnv.insert(m_ApplicationEnv.end(), env.begin(), env.end());
  }
  // Before Start: one more key of the application's settings, as a person set it.
  void SetSetting(const std::string& key, const std::string& value) { m_Settings[key] = value; }
  // Starts hosts, source and application; false with the reason.
  bool Start(std::string* error);
  // Starts another source of that name, with the options every source has or
  // with `options`; false when it was not announced.
  bool AddSource(const std::string& name) { return AddSource(name, m_SourceOptions); }
  bool AddSource(const std::string& name, const std::vector<std::string>& options);
  // Ends a source as switching it off would: its announcement is withdrawn
  // and its connections close.
  void SwitchOffSource(const std::string& name);
  // What a source printed, its standard error included, for failure messages.
  std::string SourceSaid(const std::string& name) const;
  // Another instance of the application; its standard error goes to `errorLog`.
  std::unique_ptr<CProgramRun> StartApplication(const std::string& errorLog) const;
  // Ends the application at once (SIGKILL), as a crash would.
  void KillApplication();

  // The application's camera of a source as users see it.
  static std::string CameraName(const std::string& source = kSourceName) { return source + " (Wireless)"; }
  // camera-user with these options.
  std::unique_ptr<CProgramRun> CameraUser(const std::vector<std::string>& options) const;
  // camera-user on the camera, writing to `out`, once it streams (the
  // application makes the camera once it has connected the source); null when it
  // never does.
  std::unique_ptr<CProgramRun> OpenCamera(const std::string& out, const std::vector<std::string>& options,
                                          const std::string& source = kSourceName) const;
  // The UID of a source's microphone.
  static std::string MicrophoneUID(const std::string& source = kSourceName) { return "aud_" + source; }
  // The application's process, and those of the hosts (the audio host, the camera
  // side's), whose children serve for them.
  pid_t ApplicationPid() const { return m_Application->Pid(); }
  // Waits for the application to end by itself: everything it printed, and its
  // exit status in *status (-1 when it did not exit in time).
  std::string AwaitApplicationExit(int* status);
  std::vector<pid_t> HostPids() const;
  // The application's log file as written so far; empty while there is none.
  std::string ApplicationLog() const;
  // A file in the run's folder.
  std::string Path(const std::string& name) const { return m_Dir + "/" + name; }

 private:
  // The application's settings file as a person's earlier run left it.
  void SeedSettings() const;
  // Starts a program, here or in the peer namespace, with the run's camera side
  // and `env` besides the process's environment; its error output goes to `log`.
  std::unique_ptr<CProgramRun> Run(const std::vector<std::string>& argv, std::vector<std::string> env, bool inPeer,
                                   const std::string& log) const;
  // Starts a program, here or in the peer namespace, and keeps it; false when
  // `ready` (a line prefix) never came.
  bool Keep(const std::vector<std::string>& argv, const std::string& log, const std::string& ready,
            const std::vector<std::string>& env = {}, bool inPeer = false);

  peer::CMdnsNetwork& m_Network;
  const std::vector<std::string> m_SourceOptions;
  std::string m_Dir;
  std::vector<std::unique_ptr<CProgramRun>> m_Programs;  // in start order
  CProgramRun* m_Application = nullptr;
  std::map<std::string, CProgramRun*> m_Sources;
  std::vector<const CProgramRun*> m_Hosts;
  std::vector<std::string> m_ApplicationEnv;
  std::map<std::string, std::string> m_Settings;  // seeded beside the first start's answers
  bool m_OnScreen = false;
  bool m_CameraChosen = true;
};

}  // namespace e2e

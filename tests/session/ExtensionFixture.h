#pragma once
// The sessions manager with its facade against the camera extension program,
// which runs approved as the launcher would run it, and camera-user children
// reading the virtual camera.
#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>

#include "tests/session/ManagerFixture.h"

namespace manager_test {

class CExtensionFixture : public CManagerFixture {
 protected:
  static constexpr std::chrono::seconds kSlow{60};  // sanitizer builds run the programs slowly

  void SetUp() override;
  void TearDown() override;

  // The programs the manager meets; the extension by default.
  virtual void StartHosts();
  void StartChild(QProcess& process, const QString& program, const QStringList& args);
  // Waits for the facade to have found the camera of a source added `count` times.
  bool Found(const QString& id, int count);
  // camera-user on "Cam dev-1 (Wireless)", writing to m_Frames, once it streams.
  // `frames`: ends by itself after so many pictures; 0: runs until killed.
  void StartCameraUser(int frames);

  // About when the manager's animation thread started its clock.
  std::chrono::steady_clock::time_point m_AnimationStart;
  QProcess m_Extension;
  QProcess m_User;
  QString m_Frames = m_Dir.filePath(QStringLiteral("frames.bin"));
};

}  // namespace manager_test

#pragma once
// A private platform directory and an application bundle in a temporary folder,
// the main bundle pointed at it, and a Qt application whose thread is the main queue.
#include <QCoreApplication>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/systemextensions/ExtensionStore.h"

namespace sysext_test {

constexpr const char* kExtensionId = "com.zuno.wireless.webcam.CameraExtension";

class CSysextFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;

  // "<tmp>/Applications/Zuno Wireless Webcam.app"
  std::string AppBundle() const;
  // Writes Info.plist and a program into a bundle folder.
  static void WriteExtensionBundle(const std::string& folder, const std::string& id, const std::string& shortVersion,
                                   const std::string& version);
  // The application carries its extension with these versions.
  void CarryExtension(const std::string& shortVersion, const std::string& version);
  sysext::SInstalledExtension Installed(const std::string& shortVersion, const std::string& version,
                                        bool uninstalling = false) const;
  void SaveState(const sysext::SStoreState& state) const;
  sysext::SStoreState LoadState() const;
  // Runs the control command; its exit code.
  int Ctl(const QStringList& args) const;

  QTemporaryDir m_Dir;
  std::vector<std::string> m_Opened;  // URLs handed to the desktop
};

}  // namespace sysext_test

#pragma once
// A sessions manager for tests: the program's platform folder emptied, its
// signals counted, and users reported as the facade reports them, from a
// listener thread.
#include <QDir>
#include <QStringList>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "session/StreamSessionsManager.h"
#include "tests/common/LogCapture.h"
#include "tests/common/PlatformFolder.h"
#include "tests/common/TestApp.h"

namespace manager_test {

using namespace std::chrono_literals;
using test_common::Drain;
using test_common::Events;
using test_common::TestApp;
using test_common::WaitFor;

// A user starting (resolution >= 0 asked for) or stopping.
struct SUser {
  long client;
  int resolution;  // -100: the user stops
};
constexpr int kStop = -100;
constexpr long kCamera = 0;
constexpr long kMicrophone = 1;

class CManagerFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  void MakeManager();
  // Adds a source at 127.0.0.1:`port` named "Cam <id>".
  void Add(const QString& id, quint16 port);
  // Reports the users one after the other on one thread other than the main one,
  // as the facade's listeners do; nothing of them runs on the main thread meanwhile.
  void Report(const std::string& id, const std::vector<SUser>& users);

  const QDir m_Dir{QString::fromStdString(test_common::EmptyPlatformFolder())};
  test_common::CLogCapture m_Log;
  std::unique_ptr<QStreamSessionsManager> m_Manager;
  int m_Connected = 0;
  int m_VideoStarted = 0;
  int m_VideoStopped = 0;
  QStringList m_UserStats;  // ids
};

}  // namespace manager_test

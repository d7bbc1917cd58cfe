/*
 * Makes a sessions manager whose signals update the fixture's counters, and adds localhost sources
 * to it. TearDown destroys the manager before draining events, so whatever its destruction queued
 * still runs within the test. Report makes start and stop calls from a separate thread and waits
 * for that thread to finish.
 */
#include "tests/session/ManagerFixture.h"

#include <thread>

namespace manager_test {

void CManagerFixture::SetUp() {
  TestApp();
}

void CManagerFixture::TearDown() {
  m_Manager.reset();
  Drain(50ms);
}

void CManagerFixture::MakeManager() {
  m_Manager = std::make_unique<QStreamSessionsManager>();
  QStreamSessionsManager* m = m_Manager.get();
  // Passing m as the context disconnects these lambdas when the manager is destroyed.
  QObject::connect(m, &QStreamSessionsManager::sessionConnected, m, [this] { ++m_Connected; });
  QObject::connect(m, &QStreamSessionsManager::sessionVideoStarted, m, [this] { ++m_VideoStarted; });
  QObject::connect(m, &QStreamSessionsManager::sessionVideoStopped, m, [this] { ++m_VideoStopped; });
  QObject::connect(m, &QStreamSessionsManager::sessionUserStats, m,
                   [this](const QString& id, double, const QString&, const QString&) { m_UserStats << id; });
}

void CManagerFixture::Add(const QString& id, quint16 port) {
  m_Manager->AddDevice(id, QStringLiteral("Cam ") + id, QHostAddress(QHostAddress::LocalHost), port,
                       QHostAddress(QHostAddress::LocalHost), 0, QStringLiteral("test os"), QString(), false, false,
                       0);
}

void CManagerFixture::Report(const std::string& id, const std::vector<SUser>& users) {
  // The thread is joined before Report returns, so the captured id and users stay valid and the
  // calls run one after another.
  std::thread listener([&] {
    for (const SUser& u : users) {
      if (u.resolution == kStop)
        m_Manager->DeviceStreamStop(id, u.client);
      else
        m_Manager->DeviceStreamStart(id, u.resolution, u.client);
    }
  });
  listener.join();
}

}  // namespace manager_test

#pragma once
// Tests that need mDNS run in network namespaces of their own (tests/peer/mdns_network.h),
// skipped only where this machine cannot make namespaces.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "tests/common/TestApp.h"
#include "tests/peer/mdns_announcer.h"
#include "tests/peer/mdns_network.h"

class CMdnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    bool unavailable = false;
    m_Network = std::make_unique<peer::CMdnsNetwork>();
    if (!m_Network->Start(&error, &unavailable)) {
      if (unavailable) GTEST_SKIP() << "no network namespaces here: " << error;
      FAIL() << error;
    }
    test_common::TestApp();
  }

  void TearDown() override {
    if (QCoreApplication::instance()) QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  void StartPeer(peer::EMdnsStack stack) { ASSERT_TRUE(m_Announcer.Start(*m_Network, stack)) << m_Announcer.LastError(); }

  // Runs the event loop, and deletes what it let go of, until `done` holds; false
  // after a generous deadline.
  static bool WaitUntil(const std::function<bool()>& done) {
    const auto events = [] {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    return test_common::WaitFor(done, events, std::chrono::seconds(30));
  }

  std::unique_ptr<peer::CMdnsNetwork> m_Network;
  peer::CMdnsAnnouncer m_Announcer;
};

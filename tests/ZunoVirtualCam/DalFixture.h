#pragma once
// A process with the DAL host, a camera assistant and up to two plug-in objects:
// the application's (producer) and a camera user's (consumer), both talking to
// the assistant as separate processes would. The host keeps every plug-in to
// the process's end, and one left by an earlier case would register with a
// later case's assistant: each case runs in a program of its own
// (OwnProgram.h).
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hosts/assistant/Assistant.h"
#include "platform/cmiohost/CMIOHardwarePlugIn.h"
#include "tests/common/PlatformFolder.h"

namespace daltest {

class DalFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A plug-in object as the host loads it; the producer runs in the application bundle.
  CMIOObjectID AddPlugIn(bool producer);
  // Writes the archived command to the plug-in's 'cmdc'.
  OSStatus Command(CMIOObjectID plugIn, CFDictionaryRef command);
  OSStatus CreateCamera(CMIOObjectID plugIn, const std::string& name, const std::string& uuid,
                        const std::vector<int>& resolutions);
  // The published cameras of a plug-in.
  std::vector<CMIOObjectID> Cameras(CMIOObjectID plugIn);
  // Waits (generously) until the plug-in has this many cameras.
  bool WaitForCameras(CMIOObjectID plugIn, size_t count);
  UInt32 ReadUInt32(CMIOObjectID object, CMIOObjectPropertySelector selector);
  std::string ReadString(CMIOObjectID object, CMIOObjectPropertySelector selector);
  std::vector<CMIOObjectID> ReadIDs(CMIOObjectID object, CMIOObjectPropertySelector selector,
                                    CMIOObjectPropertyScope scope = kCMIOObjectPropertyScopeGlobal);
  // Runs the main run loop until `done` or a generous deadline.
  bool RunUntil(const std::function<bool()>& done);

  const std::string m_Dir = test_common::EmptyPlatformFolder();
  std::unique_ptr<CCameraAssistant> m_Assistant;
};

}  // namespace daltest

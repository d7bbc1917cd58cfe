// The host's IO threads allocate nothing per cycle: with a client process's
// procedures playing into a hidden device and recording its microphone through
// their rings, no allocation happens on a host IO thread once the cycles run.
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "platform/coreaudio/AudioHardware.h"
#include "hosts/audiohost/AudioHostServer.h"
#include "platform/coreaudio/HostProtocol.h"
#include "tests/common/ProgramFolder.h"
#include "tests/common/WaitFor.h"

using test_common::Sleep;
using test_common::WaitFor;

namespace {

std::atomic<bool> g_Counting{false};
std::atomic<long> g_IOThreadAllocations{0};

// The host names its IO threads "AudioIO <device>".
bool OnHostIOThread() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return std::strncmp(name, "AudioIO ", 8) == 0;
}

void CountAllocation() {
  if (g_Counting.load(std::memory_order_relaxed) && OnHostIOThread()) ++g_IOThreadAllocations;
}

}  // namespace

#if defined(__clang__)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define ZUNO_CLANG_SANITIZER
#endif
#endif

#ifdef ZUNO_CLANG_SANITIZER
// clang links its sanitizer runtime's operator new and delete statically, where no
// program may replace them; the runtime's allocation hook sees every allocation.
#include <sanitizer/allocator_interface.h>

namespace {
void AllocationHook(const volatile void*, size_t) { CountAllocation(); }
[[maybe_unused]] const int g_Hooked = __sanitizer_install_malloc_and_free_hooks(&AllocationHook, nullptr);
}  // namespace
#else
void* operator new(size_t size) {
  CountAllocation();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Kept out of line: inlined into a new-expression, gcc takes free() of new's pointer for a mismatch.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, size_t) noexcept { std::free(p); }
#endif

namespace {

using namespace std::chrono_literals;

OSStatus Play(AudioObjectID, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
              AudioBufferList* output, const AudioTimeStamp*, void*) {
  auto* frames = static_cast<Float32*>(output->mBuffers[0].mData);
  for (UInt32 i = 0; i < output->mBuffers[0].mDataByteSize / sizeof(Float32); ++i) frames[i] = 0.25f;
  return 0;
}

OSStatus Record(AudioObjectID, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
                AudioBufferList*, const AudioTimeStamp*, void* cycles) {
  ++*static_cast<std::atomic<int>*>(cycles);
  return 0;
}

TEST(IOCycle, HostIOThreadsAllocateNothingPerCycle) {
  const std::string dir = test_common::NewFolder("zunoaudio");
  ASSERT_FALSE(dir.empty());
  setenv("ZUNO_PLATFORM_DIR", dir.c_str(), 1);
  CAudioHost host(ZUNO_AUDIO_BUNDLE, "ZunoAudio_Create");
  CAudioHostServer server(host, audiohost::SocketPath());
  const void* keys[] = {CFSTR("cmd"), CFSTR("name"), CFSTR("uuid")};
  const void* values[] = {CFSTR("create_device"), CFSTR("Cam"), CFSTR("A1")};
  cf::CRef<CFDictionaryRef> create(
      CFDictionaryCreate(nullptr, keys, values, 3, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
  CFDictionaryRef command = create.get();
  const AudioObjectPropertyAddress cmdc{FourCC("cmdc"), kAudioObjectPropertyScopeGlobal, 0};
  ASSERT_EQ(AudioObjectSetPropertyData(CAudioHost::kPlugInObjectID, &cmdc, 0, nullptr, sizeof command, &command), 0);

  const AudioObjectID microphone = 2, hidden = 4;  // the first pair's devices
  std::atomic<int> cycles{0};
  AudioDeviceIOProcID player = nullptr, recorder = nullptr;
  ASSERT_EQ(AudioDeviceCreateIOProcID(hidden, &Play, nullptr, &player), 0);
  ASSERT_EQ(AudioDeviceCreateIOProcID(microphone, &Record, &cycles, &recorder), 0);
  ASSERT_EQ(AudioDeviceStart(hidden, player), 0);
  ASSERT_EQ(AudioDeviceStart(microphone, recorder), 0);
  ASSERT_TRUE(WaitFor([&] { return cycles >= 10; }, Sleep(5ms), 10s));  // running
  g_Counting = true;
  const int counted = cycles + 40;
  EXPECT_TRUE(WaitFor([&] { return cycles >= counted; }, Sleep(5ms), 10s));
  g_Counting = false;
  EXPECT_EQ(g_IOThreadAllocations.load(), 0);
  EXPECT_EQ(AudioDeviceDestroyIOProcID(microphone, recorder), 0);
  EXPECT_EQ(AudioDeviceDestroyIOProcID(hidden, player), 0);
}

}  // namespace

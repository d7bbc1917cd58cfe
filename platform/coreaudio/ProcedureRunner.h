#pragma once
// One IO procedure of a client process at work: its own thread waits for the
// host's cycles in the procedure's rings and calls it once per cycle, with an
// input device's frames, or with an output buffer to fill for the sample time the
// host names, which goes back through the other ring. Nothing is allocated per
// cycle.
#include <atomic>
#include <memory>
#include <thread>

#include "platform/coreaudio/AudioHardware.h"
#include "platform/coreaudio/ClientRings.h"

class CProcedureRunner {
 public:
  CProcedureRunner(std::unique_ptr<audiohost::CClientRings> rings, bool output, AudioObjectID device,
                   AudioDeviceIOProc proc, void* clientData);
  ~CProcedureRunner() { Stop(); }
  CProcedureRunner(const CProcedureRunner&) = delete;
  CProcedureRunner& operator=(const CProcedureRunner&) = delete;

  // Returns once the procedure no longer runs, unless called from it.
  void Stop();

 private:
  struct SState;
  static void Run(SState& state);
  static void Serve(SState& state, const audiohost::SCycleTime& time, const Float32* frames);

  std::shared_ptr<SState> m_State;  // shared with the thread, which may outlive us when stopped from inside
  std::thread m_Thread;
};

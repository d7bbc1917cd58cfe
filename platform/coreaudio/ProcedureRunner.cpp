/*
 * Runs one client IO procedure on its own thread. The constructor moves the rings into a shared
 * SState and starts Run. Run drains the host-to-client ring and calls Serve for each cycle, then
 * sleeps on the rings' wake counter. Serve either hands input frames to the procedure, or has it
 * fill a slot of the client-to-host ring and publishes that slot. Stop sets the flag and wakes the
 * thread through the same counter.
 */
#include "platform/coreaudio/ProcedureRunner.h"

#include <pthread.h>

#include <cstring>

using namespace audiohost;

struct CProcedureRunner::SState {
  SState(std::unique_ptr<CClientRings> memory, bool output, AudioObjectID device, AudioDeviceIOProc proc,
         void* clientData)
      : rings(std::move(memory)), fromHost(rings->ToClient()), toHost(rings->ToHost()), output(output),
        device(device), proc(proc), clientData(clientData) {}
  const std::unique_ptr<CClientRings> rings;
  CRingReader fromHost;
  CRingWriter toHost;
  const bool output;
  const AudioObjectID device;
  const AudioDeviceIOProc proc;
  void* const clientData;
  std::atomic<bool> stop{false};
};

CProcedureRunner::CProcedureRunner(std::unique_ptr<CClientRings> rings, bool output, AudioObjectID device,
                                   AudioDeviceIOProc proc, void* clientData)
    : m_State(std::make_shared<SState>(std::move(rings), output, device, proc, clientData)) {
  // The thread holds its own shared_ptr copy, so SState outlives the runner if the thread is
  // detached.
  m_Thread = std::thread([state = m_State] { Run(*state); });
}

void CProcedureRunner::Stop() {
  // Once joined or detached the thread is no longer joinable, so further calls, including the one
  // from the destructor, do nothing.
  if (!m_Thread.joinable()) return;
  m_State->stop = true;
  m_State->rings->Wake();  // our own waiter; the host only ever adds to the count
  // Joining from the procedure's own thread would throw, so it is detached instead and returns
  // after the current cycle.
  if (m_Thread.get_id() == std::this_thread::get_id())
    m_Thread.detach();  // ends after this cycle, holding its state
  else
    m_Thread.join();
}

void CProcedureRunner::Run(SState& state) {
  pthread_setname_np(pthread_self(), "AudioDeviceIO");
  for (;;) {
    // The count is read before peeking. A cycle published after the peek has raised the count past
    // `seen`, so Wait returns at once and the cycle is not missed.
    const UInt32 seen = state.rings->Wakes();
    SCycleTime time;
    while (const Float32* frames = state.fromHost.Peek(&time)) {
      // Stop is checked before each cycle; a cycle already inside Serve runs to the end.
      if (state.stop) return;
      Serve(state, time, frames);
      state.fromHost.Pop();
    }
    if (state.stop) return;
    state.rings->Wait(seen);
  }
}

void CProcedureRunner::Serve(SState& state, const SCycleTime& time, const Float32* frames) {
  // For example, 512 frames of interleaved stereo floats give 512 * 2 * 4 = 4096 bytes.
  const UInt32 bytes = time.frames * 2 * sizeof(Float32);
  const AudioTimeStamp stamp{time.sampleTime, time.hostTime, 1.0, time.flags};
  if (!state.output) {
    // One buffer of two interleaved channels; const_cast only fits the API's non-const field.
    const AudioBufferList input{1, {{2, bytes, const_cast<Float32*>(frames)}}};
    state.proc(state.device, &stamp, &input, &stamp, nullptr, nullptr, state.clientData);
    return;
  }
  SCycle* slot = state.toHost.Next();
  if (!slot) return;  // the host has not taken what we gave: this cycle is lost
  // The buffer is zeroed first, so any part the procedure leaves unwritten goes to the host as
  // silence.
  std::memset(slot->data, 0, bytes);
  AudioBufferList output{1, {{2, bytes, slot->data}}};
  state.proc(state.device, &stamp, nullptr, nullptr, &output, &stamp, state.clientData);
  // The times are written after the procedure and before Publish, whose release store makes them
  // visible together with the data.
  slot->sampleTime = time.sampleTime;
  slot->hostTime = time.hostTime;
  slot->flags = time.flags;
  slot->frames = time.frames;
  state.toHost.Publish();
}

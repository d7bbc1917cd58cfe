#pragma once
// When the application's update checks may run: one at a time, and a periodic
// one not while a camera user streams (it waits for the video to stop).
class CUpdateChecks {
 public:
  enum class ETimer { InProgress, Deferred, Start };

  // A check starts now (construction, the menu).
  void Started() { m_InProgress = true; }
  // The periodic timer fired: Start marks a check running.
  ETimer OnTimer(bool streaming);
  // The video stopped: whether the deferred check starts now (then marked
  // running). With a check running the deferred one is dropped: that check
  // answers it.
  bool OnVideoStopped();
  void Finished() { m_InProgress = m_Pending = false; }

  bool InProgress() const { return m_InProgress; }
  bool Pending() const { return m_Pending; }

 private:
  bool m_Pending = false;
  bool m_InProgress = false;
};

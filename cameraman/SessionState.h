#pragma once
// The session records the control client and its worker share: the session as
// asked and as the source runs it, the frame rate, the restart flags and the
// unlock step. The Cameraman thread and the worker both change them; each change
// is one step under the one lock, and the commands it leads to are sent after.
#include <QMetaType>
#include <QString>
#include <QtGlobal>

#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"

namespace cameraman {

struct SVideoFrameRate {
  quint32 time_scale = 0;  // time units per second
  quint32 value = 0;       // time units per frame
};

// Switching the source's other modes off before it can stream to us.
enum class EUnlockStep {
  NothingToDo = 0,
  SetSettingsSent = 1,      // its result awaited
  SetSettingsAccepted = 2,  // the source's report of its new modes awaited
  SwitchModesOff = 3,       // set_settings to send
};

struct SSessionParams {
  QString password;
  int enc_type = 0;
  int ffov_net_protocol_type = 1;
  bool disconnect_all = false;
  int protocol_version = 0;
  quint16 sync_camera_port = 0;
  quint64 sync_timescale = 0;
  quint32 video_width = 0;
  quint32 video_height = 0;
  quint32 video_bitrate_max_kbps = 0;
  quint32 video_bitrate_min_kbps = 0;
  quint32 audio_bitrate_kbps = 0;
  quint32 status_id = 6;
  int streaming_interface = 0;
  QString firmware_version;
  QString serial_number;
  int streaming = 0;
  bool recording = false;
  quint64 camera_features = 0;
  bool uvc_mode = false;
  bool ndi_mode = false;
  bool srt_mode = false;
  quint16 zvtp_pgm_port = 0;

  // True when the media format (size, bit rates, encoder) differs.
  bool FormatDiffers(const SSessionParams& other) const;
};

class CSessionState {
 public:
  struct SRecords {
    SSessionParams params;
    SSessionParams pending_params;  // the format to restart with
    SVideoFrameRate frame_rate;
    bool restart_pending = false;
    EUnlockStep unlock_step = EUnlockStep::NothingToDo;
    // An encoder switch asked by error 89 was already made for the start under way.
    bool encoder_switched = false;
  };

  SSessionParams CopyParams() const EXCLUDES(mutex);
  // Runs `change` on the records in one hold of the lock; returns what it returns.
  template <class F>
  auto Apply(F&& change) EXCLUDES(mutex) {
    base::CLockGuard lock(mutex);
    return change(records);
  }
  // Moves the unlock step from `from` to `to`; false, and no move, when it is elsewhere.
  bool StepUnlock(EUnlockStep from, EUnlockStep to) EXCLUDES(mutex);

 private:
  mutable base::CMutex mutex;
  SRecords records GUARDED_BY(mutex);
};

}  // namespace cameraman

Q_DECLARE_TYPEINFO(cameraman::SVideoFrameRate, Q_MOVABLE_TYPE);
Q_DECLARE_METATYPE(cameraman::SVideoFrameRate)

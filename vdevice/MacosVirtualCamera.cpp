#include "vdevice/MacosVirtualCamera.h"

struct CMacosVirtualCamera::SDeviceRecord {};

CMacosVirtualCamera::CMacosVirtualCamera(const std::string&, IObserver* observer) : m_Observer(observer) {}
CMacosVirtualCamera::~CMacosVirtualCamera() = default;
bool CMacosVirtualCamera::Connect() { return false; }
void CMacosVirtualCamera::CreateCamera(const std::string&, const std::string&, const std::vector<VideoResolutionType>&,
                                       uint64_t) {}
void CMacosVirtualCamera::DestroyCamera(const std::string&) {}
void CMacosVirtualCamera::DestroyAllCameras() {}
int CMacosVirtualCamera::PushVideoFrame(const std::string&, CVPixelBufferRef, int64_t, int64_t, int*, bool) { return 0; }
void CMacosVirtualCamera::PushAudio(const std::string&, int64_t, int64_t, uint64_t, const float*, uint64_t) {}
void CMacosVirtualCamera::ResetDropCounts() {}
void CMacosVirtualCamera::RequestNeedsUserApproval() {}
void CMacosVirtualCamera::RequestDidFinish(bool) {}
void CMacosVirtualCamera::RequestDidFail(long) {}
void CMacosVirtualCamera::OnAudioDevicesChanged() {}
void CMacosVirtualCamera::OnCMIODevicesChanged() {}
void CMacosVirtualCamera::OnAudioPropertyChanged(AudioObjectID, bool) {}
void CMacosVirtualCamera::OnCMIOPropertyChanged(CMIOObjectID, UInt32) {}

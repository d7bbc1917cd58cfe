/*
 * Keeps one set of requesting ports per offered frame size; Set moves the port's request and picks
 * the highest size any port still asks for.
 */
#include "ZunoVirtualCam/ResolutionRequests.h"

void CResolutionRequests::Offer(const std::vector<VideoResolutionType>& resolutions) {
  for (VideoResolutionType r : resolutions) m_Requests[r];
}

bool CResolutionRequests::Set(VideoResolutionType resolution, int64_t port, VideoResolutionType& active) {
  for (auto& entry : m_Requests) entry.second.erase(port);
  auto asked = m_Requests.find(resolution);
  if (asked != m_Requests.end()) asked->second.insert(port);
  for (auto it = m_Requests.rbegin(); it != m_Requests.rend(); ++it) {
    if (it->second.empty()) continue;
    if (it->first == active) return false;
    active = it->first;
    return true;
  }
  // No size has a port left; only a withdrawal (the end marker) is announced, as the end marker
  // itself.
  if (resolution != VideoResolutionType_count) return false;
  active = VideoResolutionType_count;
  return true;
}

#pragma once
// Which consumer asks for which frame size: a port asks for at most one size,
// and the active size is the highest one asked for.
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "Utils/videoresolution.h"

class CResolutionRequests {
 public:
  // One empty request set per offered size.
  void Offer(const std::vector<VideoResolutionType>& resolutions);
  // Records the port's request (the end marker withdraws it) and updates the
  // active size; true when the active size is to be announced.
  bool Set(VideoResolutionType resolution, int64_t port, VideoResolutionType& active);

 private:
  std::map<VideoResolutionType, std::set<int64_t>> m_Requests;
};

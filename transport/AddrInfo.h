#pragma once
// One resolved address, copied out of a getaddrinfo result so it outlives the list.
#include <netdb.h>

#include <cstdint>
#include <string>
#include <vector>

class AddrInfo {
 public:
  explicit AddrInfo(const addrinfo& result);
  virtual ~AddrInfo() = default;

  int32_t m_Flags;
  int32_t m_Family;  // AF_INET or AF_INET6
  int32_t m_SocketType;
  int32_t m_Protocol;
  uint32_t m_AddressLength;
  std::vector<uint8_t> m_Address;  // the sockaddr bytes
  std::string m_AddressText;       // numeric text; empty for other families
};

#pragma once
// A socket made from a local address given as numeric text: the descriptor takes
// that address's family, and for IPv6 the interface carrying it gives link-local
// destinations their scope. Failures come back as false; the owners report them.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "transport/AddrInfo.h"

struct sockaddr;

// Service class of a socket's traffic (for setNetServiceType).
constexpr int32_t NET_SERVICE_TYPE_VO = 4;  // interactive voice: the clock-sync exchange

class Socket {
 public:
  virtual bool connectAddress(const sockaddr* address, uint16_t port) = 0;
  virtual ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  bool createDescriptor();
  bool bindLocal(const std::string& host, uint16_t port);
  bool connectRemote(const std::string& host, uint16_t port, const std::string& interfaceName);
  bool setNonBlockMode();
  bool setReuseAddress(int32_t value);
  bool setNetServiceType(int32_t serviceType);
  bool setSendLowWatermark(int32_t bytes);
  bool setReceiveLowWatermark(int32_t bytes);
  void prepareInterfacesList();
  void close();
  int getDescriptor() const { return m_Descriptor; }

 protected:
  Socket(int32_t socketType, int32_t protocol, const std::string& host, uint16_t port);

  struct SInterface {
    std::string name;
    std::string netmask;
  };

  bool setLowWatermark(int option, int32_t bytes);
  unsigned scopeOfHost(const std::string& host, bool& found);

  int32_t m_SocketType;
  int32_t m_Protocol;
  std::string m_Host;
  uint16_t m_Port;
  int m_Descriptor = -1;
  std::shared_ptr<AddrInfo> m_ChosenAddress;
  std::unordered_map<std::string, SInterface> m_Interfaces;  // address text -> interface
};

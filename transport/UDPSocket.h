/*
 * A UDP socket that can reconnect by replacing its descriptor.
 */
#pragma once
#include "transport/Socket.h"

class UDPSocket : public Socket {
 public:
  UDPSocket(const std::string& host, uint16_t port);
  bool connectAddress(const sockaddr* address, uint16_t port) override;
};

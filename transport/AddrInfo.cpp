/*
 * Copies one getaddrinfo entry into owned fields: flags, family, socket type, protocol and length
 * are copied, the sockaddr bytes are duplicated, and for IPv4 or IPv6 addresses the numeric text
 * is formed with inet_ntop.
 */
#include "transport/AddrInfo.h"

#include <arpa/inet.h>
#include <netinet/in.h>

AddrInfo::AddrInfo(const addrinfo& result)
    : m_Flags(result.ai_flags),
      m_Family(result.ai_family),
      m_SocketType(result.ai_socktype),
      m_Protocol(result.ai_protocol),
      m_AddressLength(result.ai_addrlen) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(result.ai_addr);
  if (bytes) m_Address.assign(bytes, bytes + result.ai_addrlen);
  char text[INET6_ADDRSTRLEN] = {};
  const void* raw = nullptr;
  // The length check comes before the cast, so a short address buffer is never read as a full
  // sockaddr; other families and inet_ntop failures leave the text empty.
  if (m_Family == AF_INET && m_AddressLength >= sizeof(sockaddr_in))
    raw = &reinterpret_cast<const sockaddr_in*>(result.ai_addr)->sin_addr;
  else if (m_Family == AF_INET6 && m_AddressLength >= sizeof(sockaddr_in6))
    raw = &reinterpret_cast<const sockaddr_in6*>(result.ai_addr)->sin6_addr;
  if (raw && inet_ntop(m_Family, raw, text, sizeof text)) m_AddressText = text;
}

/*
 * Builds the log name as owner, colon and component, taking at most 64 owner characters and giving
 * the component whatever remains of the 64.
 */
#include "transport/LogEntity.h"

#include <algorithm>

namespace {
constexpr size_t kNameLimit = 64;
}

ILogEntity::ILogEntity(const std::string& ownerName, const std::string& componentName)
    : m_OwnerName(ownerName) {
  const size_t ownerLength = std::min(ownerName.size(), kNameLimit);
  m_LogName.assign(ownerName, 0, ownerLength);
  m_LogName += ':';
  // An owner of 3 characters leaves the component 61; an owner of 70 is cut to 64 and the
  // component gets none.
  m_LogName.append(componentName, 0, kNameLimit - ownerLength);
}

#pragma once
// Gives every media-path object its log name: "<owner>:<component>", at most
// 64 characters of names, so log lines of one session line up.
#include <string>

class ILogEntity {
 public:
  ILogEntity(const std::string& ownerName, const std::string& componentName);
  virtual ~ILogEntity() = default;

  const char* GetName() const { return m_LogName.c_str(); }
  const char* GetOwnerName() const { return m_OwnerName.c_str(); }

 private:
  std::string m_LogName;
  std::string m_OwnerName;
};

#pragma once
// The clock model as a stream session configures it.
#include "base/LinearCorrectionModel.h"

inline base::CLinearCorrectionModel SessionModel() {
  base::CLinearCorrectionModel model;
  model.m_MaxSectionSize = 268435456;
  model.m_StableCount = 64;
  model.m_MatureCount = 1024;
  model.m_MaxOutliers = 8;
  model.m_OutlierLimit = 14745600.0L;
  return model;
}

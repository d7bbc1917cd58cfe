#pragma once
// Online least-squares line fit over 64-bit integer points with exact 128-bit sums,
// outlier rejection, a candidate fit for a jump to a new line, and a ring of 16
// section fits that keeps the sums from overflowing over an unlimited run.
#include <cstdint>
#include <stdexcept>

// Signed 128-bit value; in memory the low 64-bit word comes first.
__extension__ typedef __int128 Int128;

// Exact statistics of a set of points around their rounded mean (X0, Y0).
struct CLinearModelInt64 {
  int64_t X0 = 0;
  int64_t Y0 = 0;
  uint32_t Sum1 = 0;
  int32_t SumX = 0;
  int32_t SumY = 0;
  Int128 SumXX = 0;
  Int128 SumXY = 0;
  Int128 SumYY = 0;

  // Makes this the fit of the one point (x, y).
  void Start(int64_t x, int64_t y);
  // Sum1 must be at least 1.
  void AddDataPoint(int64_t x, int64_t y);
  // Removes the points of `model`, a fit of fewer of this fit's points.
  void SubStartData(const CLinearModelInt64& model);
  bool IsEmpty() const { return Sum1 == 0; }
  void Clear() { *this = CLinearModelInt64(); }
};

namespace base {

class CLinearCorrectionModel {
 public:
  class CReset : public std::runtime_error {
   public:
    CReset() : std::runtime_error("linear model reset") {}
  };

  static constexpr uint32_t s_SectionCount = 16;
  using AddDataPointHandler = void (CLinearCorrectionModel::*)(int64_t x, int64_t y);

  // Empty model: the first-point handler is current; the configuration is the owner's to set.
  CLinearCorrectionModel() = default;

  // May throw CReset when the data no longer fit the line.
  void AddSample(int64_t x, int64_t y) { (this->*m_AddDataPoint)(x, y); }
  void Clear() { m_AddDataPoint = &CLinearCorrectionModel::Reset; }
  // The first-point handler: restarts the model with this one point.
  void Reset(int64_t x0, int64_t y0);
  bool IsEmpty() const { return m_AddDataPoint == &CLinearCorrectionModel::Reset; }
  bool IsMature() const { return m_AddDataPoint == &CLinearCorrectionModel::AddDataPointWhileMature; }

  // The handlers of the unstable, stable and mature states.
  void AddDataPointWhileUnstable(int64_t x, int64_t y);
  void AddDataPointWhileStable(int64_t x, int64_t y);
  void AddDataPointWhileMature(int64_t x, int64_t y);

  CLinearModelInt64 m_MainModel;
  CLinearModelInt64 m_OutlierModel;
  CLinearModelInt64 m_Sections[s_SectionCount];
  uint32_t m_SectionSize = 0;
  int32_t m_MaxSectionSize = 0;
  uint32_t m_CurrentSectionIndex = 0;
  uint32_t m_CompleteSectionCount = 0;
  uint32_t m_StableCount = 0;
  uint32_t m_MatureCount = 0;
  uint32_t m_MaxOutliers = 0;
  uint32_t m_OutlierCount = 0;
  long double m_Slope = 0;
  long double m_Intercept = 0;
  long double m_Variance = 0;
  long double m_OutlierLimit = 0;
  AddDataPointHandler m_AddDataPoint = &CLinearCorrectionModel::Reset;

 private:
  void AddFilteredPoint(int64_t x, int64_t y);
  long double Residual2(int64_t x, int64_t y) const;
  // Outlier test of a stable or mature model; false when the point stays out of the main fit.
  bool FilterOutlier(int64_t x, int64_t y);
  void UpdateLine(int64_t x, Int128 nSumXX, Int128 nSumXY);
  void UpdateMean();
  bool SwapIfOutliersWin();
  void CutOutSection(uint32_t slot, const char* format);
};

}  // namespace base

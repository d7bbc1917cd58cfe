# Cost of the clock model: one point, and a whole fit from the first point to maturity.
zuno_add_bench(NAME bench_clock_model
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/base/ClockModelBench.cpp
  LIBS base)

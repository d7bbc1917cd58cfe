# Sink to camera user through the extension runtime's socket: CPU per 1080p frame
# against a copy of the same bytes, and the pacing jitter.
zuno_add_bench(NAME bench_cmioext
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CmioextBench.cpp
  LIBS ZunoVirtualWebcam_sources platform_cmio platform_cmioext_service)

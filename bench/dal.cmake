# Sink to camera user through the DAL plug-in objects and the camera assistant:
# CPU per 1080p frame against a copy of the same bytes, and the source-tick jitter.
zuno_add_bench(NAME bench_dal
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DalBench.cpp
  LIBS ZunoVirtualCam_core camera_assistant)
target_compile_definitions(bench_dal PRIVATE ZUNO_APP_BUNDLE="${ZUNO_APP_BUNDLE}")
add_dependencies(bench_dal zuno_app_bundle)

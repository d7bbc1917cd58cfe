zuno_add_test(NAME test_camera_user_frames
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FrameFileTest.cpp
  LIBS camera_user_frames)

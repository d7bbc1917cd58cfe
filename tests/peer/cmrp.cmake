# Clock-sync ("CMRP") responder of the simulated camera.
add_library(peer_cmrp STATIC ${CMAKE_CURRENT_LIST_DIR}/CmrpResponder.cpp)
target_link_libraries(peer_cmrp PUBLIC peer_net)

zuno_add_test(NAME peer_cmrp_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CmrpResponderTest.cpp
  LIBS peer_cmrp tests_common
  LABELS threaded)

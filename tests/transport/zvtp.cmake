# ZVTP: media records, wire format, reassembly, resend tracking and the receiver.
zuno_add_test(NAME transport_zvtp_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/MediaRecordsTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ZvtpMessagesTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SequenceExtenderTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FrameReassemblerTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ResendTrackerTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ZvtpReceiverCoreTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ThroughputMeterTest.cpp
  LIBS transport tests_common)
zuno_add_test(NAME transport_zvtp_receiver_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/UDPReceiverTest.cpp
  LIBS transport peer_zvtp
  LABELS threaded)

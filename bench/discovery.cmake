# Discovery: announcement to ServiceAdded, beside avahi-browse -r, in a test network.
zuno_add_bench(NAME bench_discovery
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DiscoveryBench.cpp
  LIBS bonjour peer_mdns)

# The workplace network: wire values, the typed bridge of the store's records,
# the sealed envelope and connection keys.
varkel_folder_library(net)
target_link_libraries(varkel_net PUBLIC varkel_store)
varkel_folder_tests(net)

# The hub: its HTTP endpoint on Boost.Beast (header-only, confined to
# http_server.cpp), its request checks, sessions and change mark.
find_package(Boost 1.74 REQUIRED)
find_package(Threads REQUIRED)
find_package(Qt6 REQUIRED COMPONENTS Network)
target_link_libraries(varkel_net PRIVATE Boost::headers Threads::Threads Qt6::Network)

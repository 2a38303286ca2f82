# The workplace network: wire values, the typed bridge of the store's records,
# the sealed envelope and connection keys.
varkel_folder_library(net)
target_link_libraries(varkel_net PUBLIC varkel_store varkel_tunnel)
varkel_folder_tests(net)

# The hub: its HTTP endpoint on Boost.Beast (header-only, confined to
# http_server.cpp), its request checks, sessions and change mark; the
# workplace's client (Beast too, confined to http_client.cpp) and its store.
find_package(Boost 1.74 REQUIRED)
find_package(Threads REQUIRED)
find_package(Qt6 REQUIRED COMPONENTS Network)
target_link_libraries(varkel_net PRIVATE Boost::headers Threads::Threads Qt6::Network)
if(VARKEL_TSAN AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # Asio issues standalone fences, which ThreadSanitizer does not model; GCC
    # warns about each one. The server's own state is guarded by mutexes and
    # its socket thread, which the sanitizer sees.
    set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/app/net/http_server.cpp
                                ${CMAKE_CURRENT_SOURCE_DIR}/app/net/http_client.cpp PROPERTIES COMPILE_OPTIONS -Wno-tsan)
endif()

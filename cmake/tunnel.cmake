# The remote-access tunnel: the device key and its codes, and the control of
# the outside tunnel component (a child process spoken to over pipes). The
# store gives the data folder, where the device key lies beside network.json.
varkel_folder_library(tunnel)
target_link_libraries(varkel_tunnel PUBLIC varkel_store)

if(VARKEL_TESTS OR VARKEL_BENCH)
    # The stand-in for the outside component that the tests and the load program start.
    add_executable(fake_wg tests/fake_wg/fake_wg.cpp tests/fake_wg/loopback.h)
    target_link_libraries(fake_wg PRIVATE varkel_core)
endif()
varkel_folder_tests(tunnel)
if(VARKEL_TESTS)
    target_compile_definitions(varkel_tunnel_tests PRIVATE FAKE_WG="$<TARGET_FILE:fake_wg>")
    add_dependencies(varkel_tunnel_tests fake_wg)
endif()
if(VARKEL_TESTS)
    # Invitations are sealed in the workplace network's envelope, which stands
    # above the tunnel and is handed in by its caller; the tests hand in the real one.
    target_link_libraries(varkel_tunnel_tests PRIVATE varkel_net)
    # The network's tests run tunnel invitations end to end through the stand-in.
    target_compile_definitions(varkel_net_tests PRIVATE FAKE_WG="$<TARGET_FILE:fake_wg>")
    add_dependencies(varkel_net_tests fake_wg)
endif()

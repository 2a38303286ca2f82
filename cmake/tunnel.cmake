# The remote-access tunnel: the device key and its codes, and the control of
# the outside tunnel component (a child process spoken to over pipes).
add_library(varkel_tunnel STATIC
    app/tunnel/constants.h
    app/tunnel/engine.h app/tunnel/engine.cpp
    app/tunnel/device_key.h app/tunnel/device_key.cpp
)
# The store gives the data folder, where the device key lies beside network.json.
target_link_libraries(varkel_tunnel PUBLIC varkel_store)

if(VARKEL_TESTS)
    # The stand-in for the outside component that the tests start.
    add_executable(fake_wg tests/fake_wg/fake_wg.cpp tests/fake_wg/loopback.h)
    target_link_libraries(fake_wg PRIVATE varkel_core)

    add_executable(varkel_tunnel_tests
        tests/tunnel/fake_wg_env.h
        tests/tunnel/engine_test.cpp
        tests/tunnel/device_key_test.cpp
    )
    target_link_libraries(varkel_tunnel_tests PRIVATE varkel_tunnel varkel_test_main)
    target_compile_definitions(varkel_tunnel_tests PRIVATE FAKE_WG="$<TARGET_FILE:fake_wg>")
    add_dependencies(varkel_tunnel_tests fake_wg)
    varkel_add_tests(varkel_tunnel_tests)
endif()

# libFuzzer targets (clang only).
if(VARKEL_FUZZ)
    foreach(target IN ITEMS fuzz_decimal fuzz_order)
        add_executable(${target} fuzz/${target}.cpp)
        target_link_libraries(${target} PRIVATE varkel_model)
        target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    endforeach()
    # Readers of the store's own file formats need the store library.
    foreach(target IN ITEMS fuzz_decrypt fuzz_report_spec fuzz_photo)
        add_executable(${target} fuzz/${target}.cpp)
        target_link_libraries(${target} PRIVATE varkel_store)
        target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    endforeach()
    # Readers of what the network delivers: requests under a known key, Base64,
    # and the hub's endpoint with every body a peer may send.
    foreach(target IN ITEMS fuzz_sealed fuzz_base64 fuzz_hub)
        add_executable(${target} fuzz/${target}.cpp)
        target_link_libraries(${target} PRIVATE varkel_net)
        target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    endforeach()
endif()

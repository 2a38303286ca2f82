# The workplace network: wire values, the typed bridge of the store's records,
# the sealed envelope and connection keys.
varkel_folder_library(net)
target_link_libraries(varkel_net PUBLIC varkel_store)
varkel_folder_tests(net)

# The workplace network: values on the wire, the sealed envelope, the hub that
# serves the main PC's store to the workplaces, and the workplace's side.
varkel_folder_library(net)
target_link_libraries(varkel_net PUBLIC varkel_store)
varkel_folder_tests(net)

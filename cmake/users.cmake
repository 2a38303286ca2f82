# Accounts, rights, owner protection and encrypted backup copies: a part of the store.
varkel_folder_library(users)
target_link_libraries(varkel_users PUBLIC varkel_store)
varkel_folder_tests(users)

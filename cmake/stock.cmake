# The stock: items, movements, reserves, receipts, suppliers, purchases, counts and
# inspection photos (a part of the store). Qt Gui reads and writes the photos; libjpeg
# decodes a photo strictly, where Qt's reader forgives damaged data.
find_package(Qt6 6.4 REQUIRED COMPONENTS Gui)
find_package(JPEG REQUIRED)
varkel_folder_library(stock)
target_link_libraries(varkel_stock PUBLIC varkel_store Qt6::Gui PRIVATE JPEG::JPEG)
varkel_folder_tests(stock)
if(VARKEL_TESTS)
    target_link_libraries(varkel_stock_tests PRIVATE JPEG::JPEG)
endif()

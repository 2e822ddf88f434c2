# Saving the configuration to a file and uploading a file, with the emulator.
orvenk_add_test(tst_upload
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_upload.cpp
    LIBS orvenk_app orvenk_sim orvenk_testsupport
    TIMEOUT 300)

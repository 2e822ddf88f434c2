# A firmware update cut by the end of its connection, and the emulator's
# power cycle that leaves the controller in its bootloader.
if(NOT TARGET orvenk_firmware_ui OR NOT TARGET orvenk-sim)
    return()
endif()

orvenk_add_test(tst_update_cut
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_update_cut.cpp
        ${CMAKE_CURRENT_LIST_DIR}/support/firmwarefile.h
        ${CMAKE_CURRENT_LIST_DIR}/support/filedialoganswer.h
        ${ORVENK_APP_RESOURCES}
    LIBS orvenk_app orvenk_sim orvenk_testsupport
    TIMEOUT 300)
target_compile_definitions(tst_update_cut PRIVATE ORVENK_SIM_EXE="$<TARGET_FILE:orvenk-sim>")
add_dependencies(tst_update_cut orvenk-sim)

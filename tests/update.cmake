# Firmware update: the state machine, the firmware window, the main window's
# coordination, over the emulator's bootloader.
if(NOT TARGET orvenk_firmware_ui)
    return()
endif()

orvenk_add_test(tst_firmwareupdater
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_firmwareupdater.cpp
    LIBS orvenk_firmware_codec orvenk_sim)
orvenk_add_test(tst_bootloaderwindow
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_bootloaderwindow.cpp
        ${CMAKE_CURRENT_LIST_DIR}/support/firmwarefile.h
    LIBS orvenk_firmware_ui orvenk_testsupport
    TIMEOUT 60)
orvenk_add_test(tst_update_live
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_update_live.cpp
        ${CMAKE_CURRENT_LIST_DIR}/support/firmwarefile.h
        ${CMAKE_CURRENT_LIST_DIR}/support/filedialoganswer.h
        ${ORVENK_APP_RESOURCES}
    LIBS orvenk_app orvenk_sim orvenk_testsupport
    TIMEOUT 300)

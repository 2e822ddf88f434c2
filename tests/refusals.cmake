# Requests the emulator refuses or leaves unanswered: the editors' commit,
# factory reset, rate change, restart into the bootloader, a group's mode.
orvenk_add_test(tst_refusals
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_refusals.cpp ${CMAKE_CURRENT_LIST_DIR}/operatorsteps.h
            ${CMAKE_CURRENT_LIST_DIR}/support/firmwarefile.h ${CMAKE_CURRENT_LIST_DIR}/support/filedialoganswer.h
            ${ORVENK_APP_RESOURCES}
    LIBS orvenk_app orvenk_sim orvenk_testsupport
    TIMEOUT 400)

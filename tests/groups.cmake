# Group editor and group mode dialog: on their own, and handed over by the
# main window with the emulator.
orvenk_add_test(tst_groupform
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_groupform.cpp ${CMAKE_CURRENT_LIST_DIR}/groupscript.h ${ORVENK_APP_RESOURCES}
    LIBS orvenk_editors orvenk_log orvenk_testsupport
    TIMEOUT 120)
orvenk_add_test(tst_groups_live
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_groups_live.cpp ${CMAKE_CURRENT_LIST_DIR}/groupscript.h ${ORVENK_APP_RESOURCES}
    LIBS orvenk_app orvenk_sim orvenk_testsupport
    TIMEOUT 240)

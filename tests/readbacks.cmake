# Read-back bursts of the editors' answers, with the emulator at 9600.
orvenk_add_test(tst_readbacks_live
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_readbacks_live.cpp ${CMAKE_CURRENT_LIST_DIR}/operatorsteps.h
    LIBS orvenk_app orvenk_sim orvenk_testsupport
    TIMEOUT 400)

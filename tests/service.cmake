# Baud-rate change and factory reset against the emulator.
orvenk_add_test(tst_service
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_service.cpp ${ORVENK_APP_RESOURCES}
    LIBS orvenk_app orvenk_sim orvenk_testsupport
    TIMEOUT 300)

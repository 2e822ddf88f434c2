orvenk_add_test(tst_mainwindow
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_mainwindow.cpp ${ORVENK_APP_RESOURCES}
    LIBS orvenk_app orvenk_sim orvenk_testsupport
    TIMEOUT 240)
orvenk_add_test(tst_dispatch
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_dispatch.cpp
    LIBS orvenk_app orvenk_sim orvenk_testsupport
    TIMEOUT 120)
orvenk_add_test(tst_connectionsettings
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_connectionsettings.cpp
    LIBS orvenk_app orvenk_sim orvenk_testsupport
    TIMEOUT 60)
# The real about-to-quit path: the event loop ends while connected.
orvenk_add_test(tst_shutdown
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_shutdown.cpp
    LIBS orvenk_app orvenk_sim orvenk_testsupport
    TIMEOUT 60)

orvenk_add_fuzzer(answer_dispatch
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/answer_dispatch.cpp
    LIBS orvenk_app orvenk_sim orvenk_testsupport
    CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/answer_dispatch)

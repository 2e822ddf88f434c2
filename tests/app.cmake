add_library(orvenk_testsupport STATIC
    ${CMAKE_CURRENT_LIST_DIR}/support/boxwatcher.h ${CMAKE_CURRENT_LIST_DIR}/support/boxwatcher.cpp)
target_include_directories(orvenk_testsupport PUBLIC ${CMAKE_CURRENT_LIST_DIR}/support)
target_link_libraries(orvenk_testsupport PUBLIC Qt6::Widgets Qt6::Test)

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

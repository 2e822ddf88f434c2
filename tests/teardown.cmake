# Ends of a connection: disconnect, unplug, link loss, and what they leave behind.
orvenk_add_test(tst_teardown
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_teardown.cpp
    LIBS orvenk_app orvenk_sim orvenk_testsupport
    TIMEOUT 120)

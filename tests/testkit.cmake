# The test kit itself: reading the event log across its trim.
orvenk_add_test(tst_logmark
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_logmark.cpp
    LIBS orvenk_app orvenk_testsupport
    TIMEOUT 60)

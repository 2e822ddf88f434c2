# What one connection read does not count in the next; a silent controller
# after every kind of teardown.
orvenk_add_test(tst_teardown_reads
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_teardown_reads.cpp
        ${CMAKE_CURRENT_LIST_DIR}/support/filedialoganswer.h
    LIBS orvenk_app orvenk_sim orvenk_testsupport
    TIMEOUT 240)

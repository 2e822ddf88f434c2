# The rate scan of a connect against a controller that answers late.
orvenk_add_test(tst_ratescan
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_ratescan.cpp
    LIBS orvenk_app orvenk_sim orvenk_testsupport
    TIMEOUT 120)
# A connect over a line that never carries a good answer; a rate change
# acknowledged with another rate than the program's.
orvenk_add_test(tst_linefaults
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_linefaults.cpp
    LIBS orvenk_app orvenk_sim orvenk_testsupport
    TIMEOUT 120)

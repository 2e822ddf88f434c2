orvenk_add_test(tst_frames SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_frames.cpp LIBS orvenk_link orvenk_testhelpers TIMEOUT 30)
orvenk_add_test(tst_serialwork SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_serialwork.cpp LIBS orvenk_link orvenk_sim orvenk_testhelpers TIMEOUT 120)

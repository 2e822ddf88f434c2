# The lights table class on its own, over a bare table widget.
orvenk_add_test(tst_lightstable
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_lightstable.cpp
    LIBS orvenk_app
    TIMEOUT 30)

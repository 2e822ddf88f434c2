# The controller emulator over its own pseudo-terminal.
orvenk_add_test(tst_sim SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_sim.cpp LIBS orvenk_sim TIMEOUT 60)

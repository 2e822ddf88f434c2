# The timeout ledger on its own: how entries pair with the signals they were noted for.
orvenk_add_test(tst_timeoutledger SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_timeoutledger.cpp LIBS orvenk_link TIMEOUT 30)

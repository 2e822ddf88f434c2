# Bootloader frame codec, HEX reader and image check.
if(NOT TARGET orvenk_firmware_codec)
    return()
endif()

orvenk_add_test(tst_bootframe
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_bootframe.cpp
    LIBS orvenk_firmware_codec)
orvenk_add_test(tst_hexfile
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_hexfile.cpp
    LIBS orvenk_firmware_codec)
orvenk_add_test(tst_heximage
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_heximage.cpp
    LIBS orvenk_firmware_codec)

orvenk_add_fuzzer(bootframe_check
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/bootframe_check.cpp
    LIBS orvenk_firmware_codec
    CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/bootframe_check)
orvenk_add_fuzzer(hex_read
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/hex_read.cpp
    LIBS orvenk_firmware_codec
    CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/hex_read)

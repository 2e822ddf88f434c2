# Help and contacts windows; their sources are compiled in directly.
orvenk_add_test(tst_help
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/tst_help.cpp
        ${CMAKE_SOURCE_DIR}/app/instruction.cpp
        ${CMAKE_SOURCE_DIR}/app/contacts.cpp
        ${CMAKE_SOURCE_DIR}/resources/resources.qrc
    LIBS Qt6::Widgets)
target_include_directories(tst_help PRIVATE ${CMAKE_SOURCE_DIR}/app)

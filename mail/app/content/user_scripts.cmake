# The injected message script: its four texts (content/resources/*.js, in
# the order they are joined) compiled into tessel_quillon as byte arrays.
set(quillon_user_script_texts
  ${CMAKE_CURRENT_SOURCE_DIR}/content/resources/attachment_elements.js
  ${CMAKE_CURRENT_SOURCE_DIR}/content/resources/document_reformatter.js
  ${CMAKE_CURRENT_SOURCE_DIR}/content/resources/parcelink_links.js
  ${CMAKE_CURRENT_SOURCE_DIR}/content/resources/content_view.js)
set(quillon_user_script_cpp ${CMAKE_CURRENT_BINARY_DIR}/mf_user_script_texts.cpp)
string(REPLACE ";" "|" quillon_user_script_list "${quillon_user_script_texts}")
add_custom_command(OUTPUT ${quillon_user_script_cpp}
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${quillon_user_script_cpp} -DTEXTS=${quillon_user_script_list}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/content/embed_user_scripts.cmake
  DEPENDS ${quillon_user_script_texts} ${CMAKE_CURRENT_SOURCE_DIR}/content/embed_user_scripts.cmake
  COMMENT "Embedding the injected message script"
  VERBATIM)
target_sources(tessel_quillon PRIVATE ${quillon_user_script_cpp})
# Its tests compare the compiled texts with the files, and read the script
# message corpus the Node tests made.
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/content/tests/script_message_tests.cpp PROPERTIES
  COMPILE_DEFINITIONS QUILLON_CONTENT_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/content")

# The script in a real web view, on an Xvfb display of its own.
if(TESSEL_BUILD_TESTS)
  tessel_test(tessel_quillon_user_script_webkit_tests LABELS mail system TIMEOUT 240
    SOURCES content/tests/webkit/user_script_web_view_tests.cpp ${PROJECT_SOURCE_DIR}/platform/webkit/testing/lsan_suppressions.cpp
    DEPS tessel_quillon tessel_webkit_testing tessel_test_case)
endif()

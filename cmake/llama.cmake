# llama.cpp as static libraries from the build tree that scripts/deps.sh made:
# target llama_runtime carries the libraries in link order and the include
# folders (include/, ggml/include, common/ and vendor/ of the source tree).
if(LLAMA_DIR)
  set(_b ${LLAMA_DIR}/build)
  set(_s ${LLAMA_DIR}/src)
  add_library(llama_runtime INTERFACE)
  target_include_directories(llama_runtime SYSTEM INTERFACE
    ${_s}/include ${_s}/ggml/include ${_s}/common ${_s}/vendor)
  target_link_libraries(llama_runtime INTERFACE
    ${_b}/common/libllama-common.a
    ${_b}/common/libllama-common-base.a
    ${_b}/src/libllama.a
    ${_b}/ggml/src/libggml.a
    ${_b}/ggml/src/libggml-cpu.a
    ${_b}/ggml/src/libggml-base.a
    Threads::Threads ${CMAKE_DL_LIBS} m)
endif()

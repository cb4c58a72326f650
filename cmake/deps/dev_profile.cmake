# The development profile: without a real sidecar the program cannot convert anything, so the
# test sidecar (which converts the text formats for real) and empty lock files are placed where
# the installed resources would be.
if(QUIBEX_DEV_PROFILE AND QUIBEX_GUI)
  set(dev_sidecar_dir $<TARGET_FILE_DIR:quibex>/resources/sidecar)
  add_custom_command(TARGET quibex POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dev_sidecar_dir}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_SOURCE_DIR}/tests/sidecar/main.py ${dev_sidecar_dir}/main.py
    COMMAND ${CMAKE_COMMAND} -E touch ${dev_sidecar_dir}/requirements.lock
            ${dev_sidecar_dir}/requirements-ocr.lock ${dev_sidecar_dir}/requirements-audio.lock
    VERBATIM)
endif()

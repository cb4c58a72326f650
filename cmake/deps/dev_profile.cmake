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

# The development profile's uv: an archive laid out like the real Linux release, holding the fake
# uv of tests/fake_uv, made at configure time so that its address and digest can be compiled into
# the build in place of the real release's. A release build keeps the real ones.
if(QUIBEX_DEV_PROFILE)
  set(dev_uv_dir ${CMAKE_BINARY_DIR}/dev-uv)
  set(dev_uv_top uv-x86_64-unknown-linux-gnu)
  set(dev_uv_archive ${dev_uv_dir}/${dev_uv_top}.tar.gz)
  set(fake_uv ${CMAKE_SOURCE_DIR}/tests/fake_uv/uv)
  # Made again only when the fake uv changes: a new archive has a new digest, and every object
  # built with the old one would refuse it.
  if(NOT EXISTS ${dev_uv_archive} OR ${fake_uv} IS_NEWER_THAN ${dev_uv_archive})
    file(REMOVE_RECURSE ${dev_uv_dir})
    file(MAKE_DIRECTORY ${dev_uv_dir}/stage/${dev_uv_top})
    file(COPY ${fake_uv} DESTINATION ${dev_uv_dir}/stage/${dev_uv_top}
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                          WORLD_READ WORLD_EXECUTE)
    execute_process(COMMAND ${CMAKE_COMMAND} -E tar czf ${dev_uv_archive} ${dev_uv_top}
                    WORKING_DIRECTORY ${dev_uv_dir}/stage RESULT_VARIABLE dev_uv_result)
    if(NOT dev_uv_result EQUAL 0)
      message(FATAL_ERROR "Could not make the development uv archive: ${dev_uv_result}")
    endif()
  endif()
  file(SHA256 ${dev_uv_archive} dev_uv_sha256)
  string(REPLACE "%" "%25" dev_uv_url_path "${dev_uv_archive}")
  string(REPLACE " " "%20" dev_uv_url_path "${dev_uv_url_path}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${fake_uv})
  set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/bootstrap/uv_release.cpp APPEND PROPERTY
               COMPILE_DEFINITIONS QUIBEX_UV_DOWNLOAD_URL="file://${dev_uv_url_path}"
                                   QUIBEX_UV_ARCHIVE_SHA256="${dev_uv_sha256}")
endif()

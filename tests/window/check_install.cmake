# Installs the build into a scratch prefix and checks what a desktop needs:
# the program, its .desktop entry and the icon in the hicolor sizes.
#   cmake -DBUILD_DIR=... -DPREFIX=... -P check_install.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
set(expected
  bin/tavindb-studio
  share/applications/tavindb-studio.desktop
  share/icons/hicolor/scalable/apps/tavindb-studio.svg)
foreach(n 16 24 32 48 64 128 256 512)
  list(APPEND expected share/icons/hicolor/${n}x${n}/apps/tavindb-studio.png)
endforeach()
foreach(f IN LISTS expected)
  if(NOT EXISTS ${PREFIX}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
if(EXISTS ${PREFIX}/bin/tavindb-studio-automation)
  message(FATAL_ERROR "the automation build must not be installed")
endif()
file(READ ${PREFIX}/share/applications/tavindb-studio.desktop entry)
foreach(line "Exec=tavindb-studio" "Icon=tavindb-studio" "Name=TavinDB Studio")
  string(FIND "${entry}" "${line}\n" at)
  if(at LESS 0)
    message(FATAL_ERROR "the .desktop entry lacks ${line}")
  endif()
endforeach()
file(REMOVE_RECURSE ${PREFIX})

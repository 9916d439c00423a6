# Builds the pages with Vite into OUT_DIR. Run with cmake -P; expects WEB_DIR, OUT_DIR and STAMP.
# Installs the web tooling first when web/node_modules does not match the lock file (the same
# check scripts/install makes), so a fresh checkout builds without a separate step.
foreach(var WEB_DIR OUT_DIR STAMP)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "WebBuild.cmake: ${var} is not set")
  endif()
endforeach()

find_program(NPM npm REQUIRED)
set(lock "${WEB_DIR}/package-lock.json")
set(lock_stamp "${WEB_DIR}/node_modules/.lock-stamp")
set(need_ci TRUE)
if(EXISTS "${lock_stamp}")
  file(SHA256 "${lock}" lock_hash)
  file(SHA256 "${lock_stamp}" stamp_hash)
  if(lock_hash STREQUAL stamp_hash)
    set(need_ci FALSE)
  endif()
endif()
if(need_ci)
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund --loglevel=error
                  WORKING_DIRECTORY "${WEB_DIR}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${WEB_DIR}")
  endif()
  file(COPY_FILE "${lock}" "${lock_stamp}")
endif()

execute_process(COMMAND "${NPM}" run --silent build -- --outDir "${OUT_DIR}" --emptyOutDir --logLevel warn
                WORKING_DIRECTORY "${WEB_DIR}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the page build failed (npm run build in ${WEB_DIR})")
endif()
file(TOUCH "${STAMP}")

# The deployment's values: texts the platform, its update server, the
# relay, the traversal server and the devices share with this client. They
# are not ours to ship, so the defaults are placeholders; a deployment sets
# them when it configures the build (README). They reach the code only
# through the generated header qv_deployment.h, and are never logged.
set(QV_SERVICE_NAMESPACE "http://platform.invalid/service" CACHE STRING
    "Namespace URI of the platform's client and manage services")
set(QV_TOKEN_NAMESPACE "http://platform.invalid/token/" CACHE STRING
    "Namespace URI of the platform's token service (ends in /)")
set(QV_UPDATE_SALT "000000" CACHE STRING
    "Six ASCII characters the update server hashes with the client's version")
set(QV_TRAVERSAL_TAG "XXXX" CACHE STRING
    "Four ASCII letters in every NAT-traversal transaction id")
set(QV_LAN_SALT "xxxxxxxxxx" CACHE STRING
    "Ten characters mixed into the key of every LAN configuration order")
set(QV_LOGIN_SALT "xxxxxx" CACHE STRING
    "Text mixed into every device and relay login digest")

# Each value becomes a C string literal: printable ASCII without quote or
# backslash, so nothing in it can change the header's meaning.
foreach(v QV_SERVICE_NAMESPACE QV_TOKEN_NAMESPACE QV_UPDATE_SALT QV_TRAVERSAL_TAG QV_LAN_SALT
          QV_LOGIN_SALT)
  if("${${v}}" STREQUAL "" OR "${${v}}" MATCHES "[^ -~]" OR "${${v}}" MATCHES "[\"\\]")
    message(FATAL_ERROR "${v}: printable ASCII without a double quote or backslash, not empty")
  endif()
endforeach()
string(LENGTH "${QV_UPDATE_SALT}" _qv_len)
if(NOT _qv_len EQUAL 6)
  message(FATAL_ERROR "QV_UPDATE_SALT: six characters")
endif()
if(NOT "${QV_TRAVERSAL_TAG}" MATCHES "^[A-Za-z][A-Za-z][A-Za-z][A-Za-z]$")
  message(FATAL_ERROR "QV_TRAVERSAL_TAG: four ASCII letters")
endif()
string(LENGTH "${QV_LAN_SALT}" _qv_len)
if(NOT _qv_len EQUAL 10)
  message(FATAL_ERROR "QV_LAN_SALT: ten characters")
endif()
if(NOT "${QV_TOKEN_NAMESPACE}" MATCHES "/$")
  message(FATAL_ERROR "QV_TOKEN_NAMESPACE: ends in /")
endif()

set(QV_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/qv_deployment.h.in ${QV_GENERATED_DIR}/qv_deployment.h
               @ONLY)
include_directories(${QV_GENERATED_DIR})

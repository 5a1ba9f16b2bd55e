// The body of a "ModifyPassword" request sent through the common command.
#pragma once
#include <string>

#include "sdk/service/service_settings.h"

namespace qvtest {

inline std::string modify_password_body(const std::string& old_pass, const std::string& new_pass) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap12:Envelope "
         "xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\"><soap12:Body><ModifyPassword "
         "xmlns=\"" +
         service_settings().service_namespace + "\"><oldPass>" + old_pass + "</oldPass><newPass>" +
         new_pass + "</newPass></ModifyPassword></soap12:Body></soap12:Envelope>";
}

}  // namespace qvtest

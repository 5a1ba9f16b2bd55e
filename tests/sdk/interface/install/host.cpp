// A host program that knows the SDK only through its installed header and
// library.
#include <qvsdk.h>

#include <cstdio>
#include <cstring>

int main() {
  if (sdk_init() != SDK_OK) return 1;
  // Each failing check returns its own exit code, so the status names the step that failed.
  if (sdk_free(nullptr) != SDK_ERR_ARGUMENT) return 2;
  void* node = nullptr;
  if (tree_get_root(nullptr, &node) != SDK_ERR_ARGUMENT) return 3;
  int online = -1, total = -1;
  // A null group node answers success with both counts zero.
  if (node_group_statistics(nullptr, &online, &total) != SDK_OK || online != 0 || total != 0)
    return 4;

  xml_doc_t doc;
  doc.new_root("Message", "1.0", "utf-8", "").new_child("Order", "DevConfig");
  mem_text text = doc.encode_string();
  if (!text || !std::strstr(text.get(), "<Order>DevConfig</Order>")) return 5;
  void* server = nullptr;
  if (server_login(nullptr, &server, nullptr, 0) != SDK_ERR_ARGUMENT || server) return 6;
  // The host fails with 7 if the installed header gives these two structures other sizes.
  if (sizeof(server_login_param) != 54 || sizeof(_USER_INFO) != 94) return 7;
  std::printf("host ok\n");
  return 0;
}

// Start-up and buffer release of the interface.
#include "sdk/device/device.h"
#include "sdk/device/device_manager.h"
#include "sdk/interface/qvsdk.h"
#include "sdk/media/codec_video.h"
#include "sdk/media/picture.h"
#include "sdk/runtime/ipc.h"
#include "sdk/runtime/mem.h"
#include "sdk/runtime/net/net_registration.h"
#include "sdk/runtime/spare_threads.h"
#include "sdk/runtime/strand.h"
#include "sdk/service/service_registration.h"
#include "sdk/service/xml.h"
#include "sdk/utility/device_search.h"
#include "sdk/utility/local_capture.h"
#include "sdk/utility/local_playback.h"
#include "sdk/utility/local_record.h"

namespace {

// Worker threads of the shared strand service once the SDK is started.
constexpr int k_worker_threads = 2;
// Spare threads for the SDK's threads (traversal attempts and their
// helpers, the traversal client's event loop, playback readers): made at
// the start, so that they are there before the host loads a large library,
// during which a thread start waits for the loader. Each one taken is
// replaced, so that this many stay for the runs a load meets.
constexpr int k_spare_threads = 6;

}  // namespace

int sdk_init() {
  // Each component registered itself while the library loaded; these calls
  // repeat that in a fixed order, and a uid already registered keeps its
  // first registration.
  register_bas_interfaces();
  register_bitmap_interfaces();
  register_codec_interfaces();
  register_device_interfaces();
  register_device_manager_interfaces();
  register_service_interfaces();
  register_bas_net_interfaces();
  register_local_record_interfaces();
  register_local_playback_interfaces();
  register_device_search_interfaces();
  register_local_capture_interfaces();
  register_xml_interfaces();
  // The strand service never lowers its worker count, so asking again is
  // harmless.
  strand_r::set_threads_count(k_worker_threads);
  bas::reserve_spare_threads(k_spare_threads);
  return SDK_OK;
}

int sdk_free(void* p) {
  if (!p) return SDK_ERR_ARGUMENT;
  mem_free(p);
  return SDK_OK;
}

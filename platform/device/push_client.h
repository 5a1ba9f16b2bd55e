// The push-notification client: the app starts it with its credentials and
// hands it the device token; it gives the app a client id and payloads.
// Here it records every call, and tests (or the main job's road) deliver
// client ids and payloads.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Calls the client makes to the app, on the main thread.
struct PushClientDelegate {
  virtual ~PushClientDelegate() = default;
  virtual void pushClientDidRegisterClient(const std::string& /*clientId*/) {}
  virtual void pushClientDidReceivePayload(const std::string& /*payloadId*/,
                                           const std::string& /*appId*/) {}
  virtual void pushClientDidSendMessage(const std::string& /*messageId*/, int /*result*/) {}
  virtual void pushClientDidOccurError(const std::string& /*error*/) {}
  virtual void pushClientDidNotifySdkState(int /*state*/) {}
  virtual void pushClientDidSetPushMode(bool /*isModeOff*/, const std::string& /*error*/) {}
};

struct PushClientStart {
  std::string appId, appKey, appSecret;
};

class PushClient {
 public:
  static void startWithAppId(const std::string& appId, const std::string& appKey,
                             const std::string& appSecret,
                             std::weak_ptr<PushClientDelegate> delegate);
  static void runBackgroundEnable(bool enable);
  static void lbsLocationEnable(bool enable, bool userVerify);
  static void registerDeviceToken(const std::string& token);
  static void setPushModeForOff(bool off);
  static void resume();
  static void enterBackground();
  // The payload delivered under that id; empty when there is none.
  static std::vector<uint8_t> retrivePayloadById(const std::string& payloadId);

  // What was recorded in this run of the app.
  static std::vector<PushClientStart> starts();
  static bool backgroundEnabled();
  static bool locationEnabled();
  static bool locationUserVerify();
  static std::vector<std::string> tokens();
  // Every push-mode switch, true meaning off.
  static std::vector<bool> pushModes();
  static int resumes();
  static int backgrounds();
  static std::vector<std::string> payloadFetches();
};

namespace platform_test {
// Delivered to the client's delegate (main thread); nothing happens before
// the client was started.
void deliverPushClientId(const std::string& clientId);
void deliverPushPayload(const std::string& payloadId, std::vector<uint8_t> payload);
}  // namespace platform_test

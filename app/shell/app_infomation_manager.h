// Facts about the phone and the bundle's configuration, gathered once.
#pragma once
#include <memory>
#include <string>

// A read-only snapshot of device and bundle facts. The constructor is private, so instances come
// only from sharedAppInfo.
class AppInfomationManager {
 public:
  // Returns the same instance on every call until a test reset hook clears it.
  static std::shared_ptr<AppInfomationManager> sharedAppInfo();

  const std::string& phoneVersion() const { return phoneVersion_; }
  const std::string& userPhoneName() const { return userPhoneName_; }
  const std::string& deviceName() const { return deviceName_; }
  const std::string& phoneModel() const { return phoneModel_; }
  const std::string& localPhoneModel() const { return localPhoneModel_; }
  const std::string& uuid() const { return uuid_; }
  const std::string& bundleCurName() const { return bundleCurName_; }
  const std::string& bundleCurVersion() const { return bundleCurVersion_; }
  const std::string& phoneType() const { return phoneType_; }
  // This field and the two below it come from bundle info keys, so they hold whatever the bundle
  // configures.
  const std::string& oemServiceUrl() const { return oemServiceUrl_; }
  const std::string& netStatusUrl() const { return netStatusUrl_; }
  const std::string& pushGatewayServiceUrl() const { return pushGatewayServiceUrl_; }

  // The machine identifier ("iPhone7,2").
  static std::string QV_DeviceVersionInfo();
  // The identifier as a model name; unknown identifiers come back as they are.
  static std::string currentPhoneType();
  // A pure table lookup that needs no device: "iPhone7,2" gives "iPhone6".
  static std::string phoneTypeOf(const std::string& machine);

 private:
  AppInfomationManager();
  // Each field is set once in the constructor and never changed afterwards.
  std::string phoneVersion_, userPhoneName_, deviceName_, phoneModel_, localPhoneModel_, uuid_;
  std::string bundleCurName_, bundleCurVersion_, phoneType_;
  std::string oemServiceUrl_, netStatusUrl_, pushGatewayServiceUrl_;
};

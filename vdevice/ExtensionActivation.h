#pragma once
// Activation of the camera system extension the application carries: the
// installed versions are compared with the application's own, the extension is
// activated (replacing a differing one), and the outcome goes to the observer.
// Everything runs on the main thread.
#include <memory>

#include "platform/bundle/Foundation.h"
#include "platform/systemextensions/SystemExtensions.h"

class RequestDelegate;

class CameraExtensionHelper {
 public:
  class IObserver {
   public:
    virtual void RequestNeedsUserApproval() = 0;
    virtual void RequestDidFinish(bool needReboot) = 0;
    virtual void RequestDidFail(long code) = 0;

   protected:
    ~IObserver() = default;
  };

  explicit CameraExtensionHelper(IObserver* observer);
  ~CameraExtensionHelper();
  CameraExtensionHelper(const CameraExtensionHelper&) = delete;
  CameraExtensionHelper& operator=(const CameraExtensionHelper&) = delete;

  // The main bundle's identifier followed by ".CameraExtension".
  static cf::CRef<CFStringRef> ExtensionBundleID();
  // The application's extension bundle in Contents/Library/SystemExtensions, or null.
  static NSBundlePtr FindExtensionBundle();

  // -1 on the DAL camera side (nothing done); otherwise 0: the properties request
  // is submitted, or, without an extension bundle, RequestDidFail(1) follows.
  int CheckInstalled();
  // Submits the activation request; called by the delegate.
  void Activate();

  IObserver* Observer() const { return m_Observer; }

 private:
  IObserver* const m_Observer;
  std::shared_ptr<RequestDelegate> m_Delegate;
};

class RequestDelegate final : public OSSystemExtensionRequestDelegate {
 public:
  static std::shared_ptr<RequestDelegate> initWithObserver(CameraExtensionHelper* observer);

  void request_foundProperties(OSSystemExtensionRequest& request,
                               const std::vector<OSSystemExtensionPropertiesPtr>& properties) override;
  OSSystemExtensionReplacementAction request_actionForReplacingExtension_withExtension(
      OSSystemExtensionRequest& request, const OSSystemExtensionProperties& existing,
      const OSSystemExtensionProperties& extension) override;
  void requestNeedsUserApproval(OSSystemExtensionRequest& request) override;
  void request_didFinishWithResult(OSSystemExtensionRequest& request, OSSystemExtensionRequestResult result) override;
  void request_didFailWithError(OSSystemExtensionRequest& request, const NSError& error) override;

  bool s_waiting_for_reboot = false;
  bool s_install_request = false;
  cf::CRef<CFStringRef> s_bundle_version;
  cf::CRef<CFStringRef> s_build_number;
  CameraExtensionHelper* observer = nullptr;
  // The activation request submitted; only its outcome reaches the observer.
  std::shared_ptr<OSSystemExtensionRequest> s_activation_request;

 private:
  bool IsActivation(const OSSystemExtensionRequest& request) const {
    return s_activation_request.get() == &request;
  }
};

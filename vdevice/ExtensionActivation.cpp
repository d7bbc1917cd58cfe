/*
 * Finds the camera system extension carried inside the application, asks the system which versions
 * of it are installed, then activates it and passes the outcome to the helper's observer.
 * CheckInstalled stores the bundle's version and build strings in the shared RequestDelegate and
 * submits a properties request. That request's found-properties callback, or its failure, calls
 * back Activate, which stores the activation request so that only this request's finish or failure
 * is reported. On the DAL camera side nothing is requested and replacements are canceled.
 */
#include "vdevice/ExtensionActivation.h"

#include "Utils/SomeUtils.h"
#include "platform/systemextensions/MainQueue.h"
#include "vdevice/BridgeLog.h"
#include "platform/cmio/CameraSide.h"

namespace {

using vdevice::Log;

// The Security pane of System Preferences, where the user allows the extension.
constexpr const char* kSecurityPaneURL = "x-apple.systempreferences:com.apple.preference.security";

// Log text for a CF object, formatted through its NSObject form.
std::string Describe(CFTypeRef object) { return StrFromNSObject(const_cast<NSObject*>(cf::Obj(object))); }

// Two null strings count as equal, and a null and a non-null one as different; otherwise CFEqual
// decides. So a key missing from both the installed and the bundled info dictionary still matches.
bool Same(CFStringRef a, CFStringRef b) { return a && b ? CFEqual(a, b) : a == b; }

// Both the short version and the build number must match the ones read from the application's
// extension bundle; for example 1.2 (40) against 1.2 (41) differs.
bool SameVersions(const OSSystemExtensionProperties& p, const RequestDelegate& d) {
  return Same(p.bundleShortVersion(), d.s_bundle_version.get()) && Same(p.bundleVersion(), d.s_build_number.get());
}

// Yields null when the key is absent or holds something other than a string, so a malformed entry
// compares like a missing one.
cf::CRef<CFStringRef> InfoString(CFDictionaryRef info, CFStringRef key) {
  CFTypeRef value = CFDictionaryGetValue(info, key);
  if (!value || CFGetTypeID(value) != CFStringGetTypeID()) return {};
  return cf::CRef<CFStringRef>::Retained(static_cast<CFStringRef>(value));
}

}  // namespace

CameraExtensionHelper::CameraExtensionHelper(IObserver* observer)
    : m_Observer(observer), m_Delegate(RequestDelegate::initWithObserver(this)) {}

CameraExtensionHelper::~CameraExtensionHelper() {
  // Requests still on their way find no delegate, or one without observer.
  m_Delegate->observer = nullptr;
  m_Delegate.reset();
}

cf::CRef<CFStringRef> CameraExtensionHelper::ExtensionBundleID() {
  const NSBundlePtr main = NSBundle::mainBundle();
  const std::string id = (main ? StrFromCFString(main->bundleIdentifier()) : std::string()) + ".CameraExtension";
  return cf::CRef<CFStringRef>(CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(id.data()),
                                                       static_cast<CFIndex>(id.size()), kCFStringEncodingUTF8, false));
}

// Returns the first non-hidden entry of the folder that opens as a bundle whose identifier equals
// ExtensionBundleID. Entries that are not bundles are skipped, and no match gives null.
NSBundlePtr CameraExtensionHelper::FindExtensionBundle() {
  const cf::CRef<CFStringRef> sought = ExtensionBundleID();
  const NSBundlePtr main = NSBundle::mainBundle();
  const NSURLPtr folder =
      NSURL::URLWithString_relativeToURL("Contents/Library/SystemExtensions", main ? main->bundleURL() : nullptr);
  const std::vector<NSURLPtr> entries =
      NSFileManager::defaultManager().contentsOfDirectoryAtURL_includingPropertiesForKeys_options_error(
          folder, nullptr, NSDirectoryEnumerationSkipsHiddenFiles, nullptr);
  Log(FmtTxt("%0% : %1%").Arg(Describe(sought.get())).Arg(folder ? folder->absoluteString() : std::string()));
  for (const NSURLPtr& entry : entries) {
    NSBundlePtr bundle = NSBundle::bundleWithURL(entry);
    if (!bundle) continue;
    Log(FmtTxt("%0%").Arg(Describe(bundle->bundleIdentifier())));
    if (Same(bundle->bundleIdentifier(), sought.get())) {
      Log(FmtTxt("found %0%").Arg(Describe(bundle->bundleIdentifier())));
      return bundle;
    }
  }
  return nullptr;
}

int CameraExtensionHelper::CheckInstalled() {
  // -1 tells the caller there is no extension to check on the DAL side; no callback follows.
  if (cmio::CameraSide() == cmio::ECameraSide::Dal) return -1;
  const NSBundlePtr bundle = FindExtensionBundle();
  if (!bundle) {
    // Nothing to ask the system about: the activation fails at once, as a request would.
    std::weak_ptr<RequestDelegate> delegate = m_Delegate;
    // The failure is posted so it arrives from the main queue, as a request's callback would, and
    // not inside the caller. The block holds the delegate only weakly, so once the helper is gone
    // nothing is reported.
    sysext::PostToQueue(sysext::MainQueue(), [delegate] {
      const std::shared_ptr<RequestDelegate> d = delegate.lock();
      if (d && d->observer) d->observer->Observer()->RequestDidFail(OSSystemExtensionErrorUnknown);
    });
    return 0;
  }
  CFDictionaryRef info = bundle->infoDictionary();
  // These are what request_foundProperties and the replacement callback compare the installed
  // extension against.
  m_Delegate->s_build_number = InfoString(info, CFSTR("CFBundleVersion"));
  m_Delegate->s_bundle_version = InfoString(info, CFSTR("CFBundleShortVersionString"));
  // False marks the properties phase, in which a failed properties request still leads to
  // Activate.
  m_Delegate->s_install_request = false;
  Log(FmtTxt("%0%").Arg(Describe(info)));
  Log(FmtTxt("bundle version: %0%(%1%)")
          .Arg(Describe(m_Delegate->s_bundle_version.get()))
          .Arg(Describe(m_Delegate->s_build_number.get())));
  const std::shared_ptr<OSSystemExtensionRequest> request =
      OSSystemExtensionRequest::propertiesRequestForExtension(bundle->bundleIdentifier(), sysext::MainQueue());
  request->setDelegate(m_Delegate);
  OSSystemExtensionManager::sharedManager().submitRequest(request);
  return 0;
}

void CameraExtensionHelper::Activate() {
  if (cmio::CameraSide() == cmio::ECameraSide::Dal) return;
  const cf::CRef<CFStringRef> id = ExtensionBundleID();
  const std::shared_ptr<OSSystemExtensionRequest> request =
      OSSystemExtensionRequest::activationRequestForExtension(id.get(), sysext::MainQueue());
  request->setDelegate(m_Delegate);
  // Both are set before submitting, so every callback of this request already sees it as the
  // activation, and the properties-failure path no longer activates again.
  m_Delegate->s_install_request = true;
  m_Delegate->s_activation_request = request;
  OSSystemExtensionManager::sharedManager().submitRequest(request);
}

std::shared_ptr<RequestDelegate> RequestDelegate::initWithObserver(CameraExtensionHelper* observer) {
  auto delegate = std::make_shared<RequestDelegate>();
  delegate->observer = observer;
  return delegate;
}

// A reboot is taken as needed if any installed entry differs from the bundled versions, e.g.
// installed 1.2 (40) while the application carries 1.3 (41). An empty list leaves the flag false.
// Activation follows in every case.
void RequestDelegate::request_foundProperties(OSSystemExtensionRequest&,
                                              const std::vector<OSSystemExtensionPropertiesPtr>& properties) {
  s_waiting_for_reboot = false;
  for (const OSSystemExtensionPropertiesPtr& p : properties) {
    Log(FmtTxt(" prop name:%0% version:%1%(%2%) enabled:%3% uninstalling:%4%")
            .Arg(Describe(p->bundleIdentifier()))
            .Arg(Describe(p->bundleShortVersion()))
            .Arg(Describe(p->bundleVersion()))
            .Arg(StrFromBoolean(p->isEnabled()))
            .Arg(StrFromBoolean(p->isUninstalling())));
    if (!SameVersions(*p, *this)) s_waiting_for_reboot = true;
  }
  if (observer) observer->Activate();
}

// Only the installed extension is compared; the incoming one's properties are not looked at.
// request_didFailWithError treats a canceled request as a finish.
OSSystemExtensionReplacementAction RequestDelegate::request_actionForReplacingExtension_withExtension(
    OSSystemExtensionRequest&, const OSSystemExtensionProperties& existing, const OSSystemExtensionProperties&) {
  if (cmio::CameraSide() == cmio::ECameraSide::Dal) {
    Log(FmtTxt("request canceled"));
    return OSSystemExtensionReplacementActionCancel;
  }
  Log(FmtTxt("request actionForReplacingExtension"));
  Log(FmtTxt("request actionForReplacingExtension prop name:%0% version:%1%(%2%) enabled:%3% uninstalling:%4%")
          .Arg(Describe(existing.bundleIdentifier()))
          .Arg(Describe(existing.bundleShortVersion()))
          .Arg(Describe(existing.bundleVersion()))
          .Arg(StrFromBoolean(existing.isEnabled()))
          .Arg(StrFromBoolean(existing.isUninstalling())));
  if (SameVersions(existing, *this)) {
    Log(FmtTxt("request canceled"));
    return OSSystemExtensionReplacementActionCancel;
  }
  return OSSystemExtensionReplacementActionReplace;
}

void RequestDelegate::requestNeedsUserApproval(OSSystemExtensionRequest&) {
  Log(FmtTxt("requestNeedsUserApproval"));
  if (observer) observer->Observer()->RequestNeedsUserApproval();
  NSWorkspace::sharedWorkspace().openURL(NSURL::URLWithString(kSecurityPaneURL));
}

void RequestDelegate::request_didFinishWithResult(OSSystemExtensionRequest& request,
                                                  OSSystemExtensionRequestResult result) {
  // A finished properties request says nothing about the extension being active.
  if (!IsActivation(request)) return;
  // A reboot that the version check already found needed stays needed even if this request
  // completed at once.
  s_waiting_for_reboot = s_waiting_for_reboot || result == OSSystemExtensionRequestWillCompleteAfterReboot;
  if (observer) observer->Observer()->RequestDidFinish(s_waiting_for_reboot);
  Log(FmtTxt("request didFinishWithResult %0% need_reboot %1%")
          .Arg(static_cast<long>(result))
          .Arg(StrFromBoolean(s_waiting_for_reboot)));
}

void RequestDelegate::request_didFailWithError(OSSystemExtensionRequest& request, const NSError& error) {
  if (!IsActivation(request)) {
    // The properties request failed: activate without knowing the installed versions.
    if (!s_install_request && observer) observer->Activate();
    return;
  }
  // A canceled request (as when matching versions are kept) and this location error are reported
  // as a finish with the current reboot flag, and logged as result 0.
  if (error.code() == OSSystemExtensionErrorRequestCanceled ||
      error.code() == OSSystemExtensionErrorUnsupportedParentBundleLocation) {
    Log(FmtTxt("request didFinishWithResult %0% need_reboot %1%").Arg(0L).Arg(StrFromBoolean(s_waiting_for_reboot)));
    if (observer) observer->Observer()->RequestDidFinish(s_waiting_for_reboot);
    return;
  }
  Log(FmtTxt("request didFailWithError %0%").Arg(error.localizedDescription()));
  if (observer) observer->Observer()->RequestDidFail(error.code());
}

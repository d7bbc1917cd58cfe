#pragma once
// The SystemExtensions calls an application makes to activate the system
// extension it carries, over our launcher's store of installed extensions.
// Requests run on the queue they name (the main queue: the Qt main thread) and
// answer their delegate there.
#include <memory>
#include <string>
#include <vector>

#include "platform/NSError.h"
#include "platform/cf/CoreFoundation.h"

class QObject;

enum OSSystemExtensionErrorCode : long {
  OSSystemExtensionErrorUnknown = 1,
  OSSystemExtensionErrorUnsupportedParentBundleLocation = 3,
  OSSystemExtensionErrorExtensionNotFound = 4,
  OSSystemExtensionErrorRequestCanceled = 11,
};

enum OSSystemExtensionRequestResult : long {
  OSSystemExtensionRequestCompleted = 0,
  OSSystemExtensionRequestWillCompleteAfterReboot = 1,
};

enum OSSystemExtensionReplacementAction : long {
  OSSystemExtensionReplacementActionCancel = 0,
  OSSystemExtensionReplacementActionReplace = 1,
};

class OSSystemExtensionProperties {
 public:
  OSSystemExtensionProperties(const std::string& identifier, const std::string& shortVersion,
                              const std::string& version, bool enabled, bool uninstalling);
  CFStringRef bundleIdentifier() const { return m_Identifier.get(); }
  CFStringRef bundleShortVersion() const { return m_ShortVersion.get(); }
  CFStringRef bundleVersion() const { return m_Version.get(); }
  bool isEnabled() const { return m_Enabled; }
  bool isUninstalling() const { return m_Uninstalling; }

 private:
  cf::CRef<CFStringRef> m_Identifier, m_ShortVersion, m_Version;
  bool m_Enabled, m_Uninstalling;
};
using OSSystemExtensionPropertiesPtr = std::shared_ptr<const OSSystemExtensionProperties>;

class OSSystemExtensionRequest;

class OSSystemExtensionRequestDelegate {
 public:
  // The answer to a properties request: every stored version of the extension.
  virtual void request_foundProperties(OSSystemExtensionRequest& request,
                                       const std::vector<OSSystemExtensionPropertiesPtr>& properties) = 0;
  virtual OSSystemExtensionReplacementAction request_actionForReplacingExtension_withExtension(
      OSSystemExtensionRequest& request, const OSSystemExtensionProperties& existing,
      const OSSystemExtensionProperties& extension) = 0;
  virtual void requestNeedsUserApproval(OSSystemExtensionRequest& request) = 0;
  virtual void request_didFinishWithResult(OSSystemExtensionRequest& request,
                                           OSSystemExtensionRequestResult result) = 0;
  virtual void request_didFailWithError(OSSystemExtensionRequest& request, const NSError& error) = 0;

 protected:
  ~OSSystemExtensionRequestDelegate() = default;
};

class OSSystemExtensionRequest : public std::enable_shared_from_this<OSSystemExtensionRequest> {
 public:
  enum class EKind { Properties, Activation };

  static std::shared_ptr<OSSystemExtensionRequest> propertiesRequestForExtension(CFStringRef identifier,
                                                                                 QObject* queue);
  static std::shared_ptr<OSSystemExtensionRequest> activationRequestForExtension(CFStringRef identifier,
                                                                                 QObject* queue);
  // Held weakly: a delegate gone before an answer hears nothing.
  void setDelegate(std::weak_ptr<OSSystemExtensionRequestDelegate> delegate) { m_Delegate = std::move(delegate); }
  CFStringRef identifier() const { return m_Identifier.get(); }

  OSSystemExtensionRequest(EKind kind, CFStringRef identifier, QObject* queue);

 private:
  friend class OSSystemExtensionManager;
  void Run();
  void RunProperties(const std::shared_ptr<OSSystemExtensionRequestDelegate>& delegate);
  void RunActivation(const std::shared_ptr<OSSystemExtensionRequestDelegate>& delegate);
  // Puts the application's copy in the store; false when it has failed the request.
  bool Install(OSSystemExtensionRequestDelegate& delegate, bool replace);
  void WaitForApproval();
  // Reports the result once the launcher has the extension's service up, as an
  // activated extension is running when its request finishes.
  void FinishWhenRunning(OSSystemExtensionRequestResult result);
  void Fail(OSSystemExtensionRequestDelegate& delegate, long code, const std::string& text);

  const EKind m_Kind;
  const cf::CRef<CFStringRef> m_Identifier;
  QObject* const m_Queue;
  std::weak_ptr<OSSystemExtensionRequestDelegate> m_Delegate;
  // The application's copy of the extension, found when activation runs.
  std::string m_BundleFolder;
  OSSystemExtensionPropertiesPtr m_New;
};

class OSSystemExtensionManager {
 public:
  static OSSystemExtensionManager& sharedManager();
  // The request runs later on its queue.
  void submitRequest(const std::shared_ptr<OSSystemExtensionRequest>& request);
};

/*
 * Carries out extension requests over the shared store. A submitted request is posted to its
 * queue. Run then answers a properties request from the store. For activation it finds the
 * extension inside the main bundle and checks the allowed folders. It then asks the delegate about
 * replacing, installs at once when already approved, or polls the store until the identifier is
 * approved. Install copies the bundle and rewrites the store under the store lock, and
 * FinishWhenRunning waits for the extension's service socket before reporting.
 */
#include "platform/systemextensions/SystemExtensions.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QTimer>
#include <cstring>

#include "platform/bundle/Foundation.h"
#include "platform/systemextensions/ExtensionStore.h"
#include "platform/systemextensions/MainQueue.h"
#include "platform/xpc/Xpc.h"

namespace {

// How often a request waiting for the user's approval or the extension's start looks.
constexpr int kApprovalPollMs = 100;
// An extension that has not published its service by then never will.
constexpr int kStartPolls = 100;

// Answers when a connect to the service's Unix seqpacket socket succeeds. A path too long for
// sun_path, counting the terminating NUL that the +1 copies, gives false.
bool ServiceAnswers(const std::string& name) {
  const std::string path = xpc::ServicePath(name.c_str());
  sockaddr_un address = {};
  if (path.size() >= sizeof(address.sun_path)) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool answers = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return answers;
}

// Empty for null, for a non-string, or for a string with no direct UTF-8 pointer from
// CFStringGetCStringPtr.
std::string Text(CFTypeRef s) {
  if (!s || CFGetTypeID(s) != CFStringGetTypeID()) return {};
  const char* p = CFStringGetCStringPtr(static_cast<CFStringRef>(s), kCFStringEncodingUTF8);
  return p ? p : "";
}

cf::CRef<CFStringRef> MakeString(const std::string& s) {
  return cf::CRef<CFStringRef>(CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(s.data()),
                                                       static_cast<CFIndex>(s.size()), kCFStringEncodingUTF8, false));
}

std::string InfoString(const NSBundle& bundle, CFStringRef key) {
  return Text(CFDictionaryGetValue(bundle.infoDictionary(), key));
}

OSSystemExtensionPropertiesPtr Properties(const sysext::SInstalledExtension& e) {
  return std::make_shared<OSSystemExtensionProperties>(e.identifier, e.shortVersion, e.version, e.enabled,
                                                       e.uninstalling);
}

}  // namespace

OSSystemExtensionProperties::OSSystemExtensionProperties(const std::string& identifier,
                                                         const std::string& shortVersion,
                                                         const std::string& version, bool enabled, bool uninstalling)
    : m_Identifier(MakeString(identifier)),
      m_ShortVersion(MakeString(shortVersion)),
      m_Version(MakeString(version)),
      m_Enabled(enabled),
      m_Uninstalling(uninstalling) {}

OSSystemExtensionRequest::OSSystemExtensionRequest(EKind kind, CFStringRef identifier, QObject* queue)
    : m_Kind(kind), m_Identifier(cf::CRef<CFStringRef>::Retained(identifier)), m_Queue(queue) {}

std::shared_ptr<OSSystemExtensionRequest> OSSystemExtensionRequest::propertiesRequestForExtension(
    CFStringRef identifier, QObject* queue) {
  return std::make_shared<OSSystemExtensionRequest>(EKind::Properties, identifier, queue);
}

std::shared_ptr<OSSystemExtensionRequest> OSSystemExtensionRequest::activationRequestForExtension(
    CFStringRef identifier, QObject* queue) {
  return std::make_shared<OSSystemExtensionRequest>(EKind::Activation, identifier, queue);
}

void OSSystemExtensionRequest::Run() {
  const std::shared_ptr<OSSystemExtensionRequestDelegate> delegate = m_Delegate.lock();
  // A delegate that is already gone gets no answer, and the request does nothing.
  if (!delegate) return;
  if (m_Kind == EKind::Properties)
    RunProperties(delegate);
  else
    RunActivation(delegate);
}

void OSSystemExtensionRequest::Fail(OSSystemExtensionRequestDelegate& delegate, long code, const std::string& text) {
  delegate.request_didFailWithError(
      *this, NSError{code, "Error Domain=OSSystemExtensionErrorDomain Code=" + std::to_string(code) + " \"" + text + "\""});
}

void OSSystemExtensionRequest::RunProperties(const std::shared_ptr<OSSystemExtensionRequestDelegate>& delegate) {
  const std::string id = Text(m_Identifier.get());
  std::vector<OSSystemExtensionPropertiesPtr> found;
  std::string error;
  {
    // The lock covers only the load; the delegate is answered after the lock is released.
    sysext::CStoreLock lock;
    sysext::SStoreState state;
    if (!sysext::LoadStore(state, error)) return Fail(*delegate, OSSystemExtensionErrorUnknown, error);
    for (const sysext::SInstalledExtension& e : state.extensions)
      if (e.identifier == id) found.push_back(Properties(e));
  }
  delegate->request_foundProperties(*this, found);
}

void OSSystemExtensionRequest::RunActivation(const std::shared_ptr<OSSystemExtensionRequestDelegate>& delegate) {
  const std::string id = Text(m_Identifier.get());
  // The extension must lie in the application's own bundle.
  const NSBundlePtr main = NSBundle::mainBundle();
  NSBundlePtr extension;
  if (main && !id.empty()) {
    // Looks only in Contents/Library/SystemExtensions of the main bundle and takes the first
    // bundle whose identifier matches.
    const NSURLPtr folder = NSURL::URLWithString_relativeToURL("Contents/Library/SystemExtensions/", main->bundleURL());
    for (const NSURLPtr& entry : NSFileManager::defaultManager().contentsOfDirectoryAtURL_includingPropertiesForKeys_options_error(
             folder, nullptr, NSDirectoryEnumerationSkipsHiddenFiles, nullptr)) {
      NSBundlePtr candidate = NSBundle::bundleWithURL(entry);
      if (candidate && Text(candidate->bundleIdentifier()) == id) {
        extension = candidate;
        break;
      }
    }
  }
  if (!extension)
    return Fail(*delegate, OSSystemExtensionErrorExtensionNotFound, "no extension " + id + " in the application");
  // Kept for Install, which may run later from the approval poll.
  m_BundleFolder = extension->bundleURL()->path();
  m_New = std::make_shared<OSSystemExtensionProperties>(id, InfoString(*extension, CFSTR("CFBundleShortVersionString")),
                                                        InfoString(*extension, CFSTR("CFBundleVersion")), true, false);

  std::string error;
  sysext::SStoreState state;
  {
    // The lock is dropped right after loading. The decisions below work on this snapshot, and
    // Install loads the store again under its own lock.
    sysext::CStoreLock lock;
    if (!sysext::LoadStore(state, error)) return Fail(*delegate, OSSystemExtensionErrorUnknown, error);
  }
  if (!sysext::IsAllowedLocation(state, main->bundleURL()->path()))
    return Fail(*delegate, OSSystemExtensionErrorUnsupportedParentBundleLocation,
                "the application is not in a folder extensions may be activated from");
  // The installed one is the newest entry not on its way out.
  const sysext::SInstalledExtension* existing = nullptr;
  // Install appends new entries, so the last match is the newest.
  for (const sysext::SInstalledExtension& e : state.extensions)
    if (e.identifier == id && !e.uninstalling) existing = &e;
  if (existing) {
    // Any answer other than Replace ends the request as canceled.
    if (delegate->request_actionForReplacingExtension_withExtension(*this, *Properties(*existing), *m_New) !=
        OSSystemExtensionReplacementActionReplace)
      return Fail(*delegate, OSSystemExtensionErrorRequestCanceled, "the request was canceled");
    Install(*delegate, true);
  } else if (sysext::IsApproved(state, id)) {
    Install(*delegate, false);
  } else {
    // The store is not changed here; the request waits until another writer of the store adds the
    // identifier to approved.
    delegate->requestNeedsUserApproval(*this);
    WaitForApproval();
  }
}

bool OSSystemExtensionRequest::Install(OSSystemExtensionRequestDelegate& delegate, bool replace) {
  const std::string id = Text(m_Identifier.get());
  const std::string executable = InfoString(*NSBundle::bundleWithURL(NSURL::fileURLWithPath(m_BundleFolder, true)),
                                            CFSTR("CFBundleExecutable"));
  std::string error;
  OSSystemExtensionRequestResult result = OSSystemExtensionRequestCompleted;
  {
    sysext::CStoreLock lock;
    sysext::SStoreState state;
    std::string copy;
    // The executable must be a plain file name, since it is joined to the copy's folder to make
    // the program path. When it is not, or the store cannot be loaded, copy stays empty and error
    // says why.
    if (executable.empty() || executable.find('/') != std::string::npos)
      error = "the extension names no program";
    else if (sysext::LoadStore(state, error))
      copy = sysext::InstallBundleCopy(id, m_BundleFolder, error);
    if (copy.empty()) {
      Fail(delegate, OSSystemExtensionErrorUnknown, error);
      return false;
    }
    // A running launcher keeps the installed one until its next start.
    const bool deferred = replace && sysext::IsLauncherRunning();
    // Example: with v1 stored, replacing while the launcher runs gives v1 uninstalling plus v2
    // disabled, and the result WillCompleteAfterReboot. With no launcher running it gives v2
    // enabled alone.
    std::vector<sysext::SInstalledExtension> kept;
    std::vector<std::string> removed;
    for (sysext::SInstalledExtension& e : state.extensions) {
      if (e.identifier != id) {
        kept.push_back(e);
      } else if (deferred) {
        e.uninstalling = true;
        kept.push_back(e);
      } else {
        removed.push_back(e.bundle);
      }
    }
    sysext::SInstalledExtension added;
    added.identifier = id;
    added.shortVersion = Text(m_New->bundleShortVersion());
    added.version = Text(m_New->bundleVersion());
    added.bundle = copy;
    added.program = copy + "/" + executable;
    added.enabled = !deferred;
    kept.push_back(added);
    state.extensions = kept;
    // Installing approves the identifier, so a later activation with no live entry installs
    // without the approval wait.
    if (!sysext::IsApproved(state, id)) state.approved.push_back(id);
    // The store is saved before the old copies are deleted. A failed save therefore leaves the old
    // entries pointing at folders that still exist, and only the new copy is removed.
    if (!sysext::SaveStore(state, error)) {
      sysext::RemoveBundleCopy(copy);
      Fail(delegate, OSSystemExtensionErrorUnknown, error);
      return false;
    }
    for (const std::string& folder : removed) sysext::RemoveBundleCopy(folder);
    if (deferred) result = OSSystemExtensionRequestWillCompleteAfterReboot;
  }
  // The delegate is answered after the lock is released. A completed install waits for the service
  // only when a launcher is running to start it.
  if (result == OSSystemExtensionRequestCompleted && sysext::IsLauncherRunning())
    FinishWhenRunning(result);
  else
    delegate.request_didFinishWithResult(*this, result);
  return true;
}

void OSSystemExtensionRequest::FinishWhenRunning(OSSystemExtensionRequestResult result) {
  auto* timer = new QTimer(m_Queue);
  timer->setInterval(kApprovalPollMs);
  // self keeps the request alive while the timer lives. The timer is parented to the queue object,
  // so it fires on that thread.
  std::shared_ptr<OSSystemExtensionRequest> self = shared_from_this();
  auto polls = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, timer, [self, timer, polls, result] {
    sysext::RunGuarded([&] {
      // Each 100 ms tick checks the socket. The result is reported once the service answers or on
      // the 100th tick (about ten seconds), whichever comes first.
      if (!ServiceAnswers(Text(self->m_Identifier.get())) && ++*polls < kStartPolls) return;
      timer->stop();
      timer->deleteLater();
      if (const std::shared_ptr<OSSystemExtensionRequestDelegate> delegate = self->m_Delegate.lock())
        delegate->request_didFinishWithResult(*self, result);
    });
  });
  timer->start();
}

void OSSystemExtensionRequest::WaitForApproval() {
  auto* timer = new QTimer(m_Queue);
  timer->setInterval(kApprovalPollMs);
  std::shared_ptr<OSSystemExtensionRequest> self = shared_from_this();
  QObject::connect(timer, &QTimer::timeout, timer, [self, timer] {
    sysext::RunGuarded([&] {
      const std::shared_ptr<OSSystemExtensionRequestDelegate> delegate = self->m_Delegate.lock();
      bool approved = false;
      // A failed load counts as not approved, and polling goes on. Without a delegate the timer
      // stops and nothing is installed.
      if (delegate) {
        sysext::CStoreLock lock;
        sysext::SStoreState state;
        std::string error;
        approved = sysext::LoadStore(state, error) && sysext::IsApproved(state, Text(self->m_Identifier.get()));
        if (!approved) return;
      }
      timer->stop();
      timer->deleteLater();
      if (approved) self->Install(*delegate, false);
    });
  });
  timer->start();
}

OSSystemExtensionManager& OSSystemExtensionManager::sharedManager() {
  static OSSystemExtensionManager manager;
  return manager;
}

void OSSystemExtensionManager::submitRequest(const std::shared_ptr<OSSystemExtensionRequest>& request) {
  // The posted block holds the request, keeping it alive until Run. A null request or null queue
  // does nothing.
  if (request) sysext::PostToQueue(request->m_Queue, [request] { request->Run(); });
}

// zuno-sysextd: runs the installed system extensions that are enabled, keeps
// them running, and at its start completes replacements deferred to it.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QProcess>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>

#include "platform/systemextensions/ExtensionStore.h"

namespace {

// A program that ends while still wanted starts again after this pause.
constexpr int kRestartDelayMs = 1000;

// A self-pipe: OnSignal writes one byte to it, and a QSocketNotifier on the read end quits the
// event loop. Shutdown therefore runs on the main thread, where CLauncher's destructor stops the
// children.
int g_SignalPipe[2] = {-1, -1};

// Does nothing but write, a call allowed inside a signal handler; a failed write is ignored.
void OnSignal(int) {
  const char c = 0;
  if (write(g_SignalPipe[1], &c, 1) < 0) {
  }
}

// Replaced entries go; the ones deferred to this start take their place.
void CompleteDeferred() {
  // Holds the store lock while it loads, filters and saves. Bundle copies are removed only after
  // the save succeeds; if it fails, both the store and the files stay as they were. Every entry
  // that remains is set enabled.
  sysext::CStoreLock lock;
  sysext::SStoreState state;
  std::string error;
  if (!sysext::LoadStore(state, error)) {
    std::fprintf(stderr, "zuno-sysextd: %s\n", error.c_str());
    return;
  }
  std::vector<sysext::SInstalledExtension> kept;
  std::vector<std::string> removed;
  for (sysext::SInstalledExtension& e : state.extensions) {
    if (e.uninstalling) {
      removed.push_back(e.bundle);
      continue;
    }
    e.enabled = true;
    kept.push_back(e);
  }
  state.extensions = kept;
  if (!sysext::SaveStore(state, error)) {
    std::fprintf(stderr, "zuno-sysextd: %s\n", error.c_str());
    return;
  }
  for (const std::string& folder : removed) sysext::RemoveBundleCopy(folder);
}

// Keeps m_Running, one QProcess per enabled program path, in step with the store. It re-syncs
// whenever the store directory changes and shortly after a child ends.
class CLauncher : public QObject {
 public:
  CLauncher() {
    m_Watcher.addPath(QString::fromStdString(sysext::StoreDir()));
    connect(&m_Watcher, &QFileSystemWatcher::directoryChanged, this, [this] { Sync(); });
    Sync();
  }

  ~CLauncher() override {
    for (auto& entry : m_Running) Stop(*entry.second);
  }

 private:
  // Starts what is enabled and not running; stops what is no longer enabled.
  void Sync() {
    sysext::SStoreState state;
    std::string error;
    {
      sysext::CStoreLock lock;
      if (!sysext::LoadStore(state, error)) {
        std::fprintf(stderr, "zuno-sysextd: %s\n", error.c_str());
        return;
      }
    }
    // Keyed by program path, so two enabled entries with the same program run it once.
    std::map<std::string, bool> wanted;
    for (const sysext::SInstalledExtension& e : state.extensions)
      if (e.enabled) wanted[e.program] = true;
    for (auto it = m_Running.begin(); it != m_Running.end();) {
      if (wanted.count(it->first)) {
        ++it;
        continue;
      }
      Stop(*it->second);
      it = m_Running.erase(it);
    }
    for (const auto& w : wanted)
      if (!m_Running.count(w.first)) Start(w.first);
  }

  void Start(const std::string& program) {
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setWorkingDirectory(QFileInfo(QString::fromStdString(program)).absolutePath());
    QProcess* p = process.get();
    // Ignores a process that is no longer the map's entry for its program. The process is released
    // and deleted later, because this handler runs inside that QProcess's own signal. The restart
    // goes through Sync, so it happens only if the program is still enabled then.
    connect(p, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this, [this, program, p] {
      auto it = m_Running.find(program);
      if (it == m_Running.end() || it->second.get() != p) return;
      std::fprintf(stderr, "zuno-sysextd: %s ended\n", program.c_str());
      it->second.release()->deleteLater();
      m_Running.erase(it);
      QTimer::singleShot(kRestartDelayMs, this, [this] { Sync(); });
    });
    p->start(QString::fromStdString(program), QStringList());
    m_Running[program] = std::move(process);
  }

  // Disconnects first so the finished handler cannot erase or restart the program. It then asks
  // the process to terminate and kills it if it has not ended within 3 s.
  static void Stop(QProcess& process) {
    process.disconnect();
    process.terminate();
    if (!process.waitForFinished(3000)) {
      process.kill();
      process.waitForFinished(3000);
    }
  }

  QFileSystemWatcher m_Watcher;
  std::map<std::string, std::unique_ptr<QProcess>> m_Running;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // A non-blocking exclusive flock on this file lets only one launcher run per store. The
  // descriptor stays open for the life of the process, and the pid is written into the file.
  const int lockFd = open(sysext::LauncherLockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lockFd < 0 || flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
    std::fprintf(stderr, "zuno-sysextd is already running in %s\n", sysext::StoreDir().c_str());
    return 1;
  }
  const std::string pid = std::to_string(getpid()) + "\n";
  if (ftruncate(lockFd, 0) != 0 || write(lockFd, pid.data(), pid.size()) < 0) {
  }

  if (pipe2(g_SignalPipe, O_CLOEXEC) != 0) return 1;
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGINT, OnSignal);
  QSocketNotifier quit(g_SignalPipe[0], QSocketNotifier::Read);
  QObject::connect(&quit, &QSocketNotifier::activated, &app, &QCoreApplication::quit);

  // Runs before CLauncher is built, so its first Sync already sees the completed store.
  CompleteDeferred();
  CLauncher launcher;
  return app.exec();
}

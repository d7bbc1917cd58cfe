// Time from a source's announcement (the announcer is told to register) until the
// browser emits ServiceAdded, beside the time `avahi-browse -r` needs to print the
// same service resolved, both in the client namespace of a test network.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "bonjour/BonjourBrowser.h"
#include "tests/peer/mdns_announcer.h"
#include "tests/peer/mdns_network.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kType = "_vl-cameraman._tcp";

// Runs `avahi-browse -r -p` and notes when each service name is first printed resolved.
class CAvahiBrowse {
 public:
  // If pipe2 fails, nothing is spawned and no reader runs, so Seen returns false for every name.
  CAvahiBrowse() {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    m_Pid = peer::CMdnsNetwork::Spawn({"avahi-browse", "-r", "-p", "-k", kType}, {}, -1, out[1], "");
    // The parent closes its write end so that read() sees end of file once the child exits.
    close(out[1]);
    m_Out = out[0];
    m_Reader = std::thread([this] { Read(); });
  }
  // The child is ended before the flag is set. The reader then stops at end of file or within one
  // 50 ms poll of the flag.
  ~CAvahiBrowse() {
    peer::CMdnsNetwork::End(m_Pid);
    m_Stop = true;
    if (m_Reader.joinable()) m_Reader.join();
    if (m_Out >= 0) close(m_Out);
  }
  bool Seen(const std::string& name, Clock::time_point* when) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    auto it = m_Resolved.find(name);
    if (it == m_Resolved.end()) return false;
    *when = it->second;
    return true;
  }

 private:
  void Read() {
    std::string buffer;
    while (!m_Stop) {
      pollfd p{m_Out, POLLIN, 0};
      // The 50 ms timeout lets the loop check m_Stop; timeouts and poll errors both just loop
      // again.
      if (poll(&p, 1, 50) <= 0) continue;
      char chunk[1024];
      const ssize_t n = read(m_Out, chunk, sizeof chunk);
      if (n <= 0) return;
      // One timestamp per chunk, so every line completed by this read gets the same time.
      const auto now = Clock::now();
      buffer.append(chunk, static_cast<size_t>(n));
      // Only complete lines are taken; an unfinished tail waits in buffer for the next read.
      for (size_t end; (end = buffer.find('\n')) != std::string::npos; buffer.erase(0, end + 1)) {
        const std::string line = buffer.substr(0, end);
        if (line.rfind("=;", 0) != 0) continue;
        // =;interface;protocol;name;type;domain;host;address;port;txt
        size_t start = 0;
        // Skips three ';': in "=;eth0;IPv4;bench-0;_vl-cameraman._tcp;local;..." start lands on
        // "bench-0".
        for (int field = 0; field < 3; ++field) start = line.find(';', start) + 1;
        const std::string name = line.substr(start, line.find(';', start) - start);
        std::lock_guard<std::mutex> lock(m_Mutex);
        // emplace keeps the first time a name was resolved; later reports of the same name are
        // ignored.
        m_Resolved.emplace(name, now);
      }
    }
  }

  pid_t m_Pid = -1;
  int m_Out = -1;
  std::atomic<bool> m_Stop{false};
  std::thread m_Reader;
  std::mutex m_Mutex;
  std::map<std::string, Clock::time_point> m_Resolved;
};

void BM_AnnouncementToServiceAdded(benchmark::State& state) {
  const auto stack = static_cast<peer::EMdnsStack>(state.range(0));
  peer::CMdnsNetwork network;
  std::string error;
  bool unavailable = false;
  if (!network.Start(&error, &unavailable)) {
    state.SkipWithError(error.c_str());
    return;
  }
  peer::CMdnsAnnouncer announcer;
  if (!announcer.Start(network, stack)) {
    state.SkipWithError(announcer.LastError().c_str());
    return;
  }
  // Static, as QCoreApplication keeps argc and argv for its lifetime. One application serves both
  // stack arguments and is never deleted.
  static int argc = 1;
  static char name[] = "bench_discovery";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);

  double avahiBrowseSeconds = 0;
  {
    bonjour::QBonjourBrowser browser(nullptr);
    std::map<QString, Clock::time_point> added;
    QObject::connect(&browser, &bonjour::QBonjourBrowser::ServiceAdded,
                     [&](QString service, QString) { added.emplace(service, Clock::now()); });
    browser.Browse(QString::fromUtf8(kType), bonjour::kZunoCamera);
    // Both browsers are already running when each iteration starts its clock.
    CAvahiBrowse avahiBrowse;

    int index = 0;
    for (auto _ : state) {
      // A fresh name for each iteration keeps an earlier iteration's records from matching.
      const std::string service = "bench-" + std::to_string(index++);
      const QString serviceName = QString::fromStdString(service);
      std::atomic<bool> announced{false};
      bool ok = false;
      const auto start = Clock::now();
      // Add runs on its own thread so that this thread can keep processing Qt events while it
      // runs.
      std::thread add([&] {
        ok = announcer.Add({service, kType, 4433, {"camera_name=" + service}, "", ""});
        announced = true;
      });
      Clock::time_point browseSeen;
      const auto deadline = start + std::chrono::seconds(30);
      // Waits for all three: the browser's ServiceAdded, the avahi-browse line and Add's return.
      // The wait lasts up to 30 s, in 5 ms slices of event processing.
      while ((!added.count(serviceName) || !avahiBrowse.Seen(service, &browseSeen) || !announced) &&
             Clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      add.join();
      if (!ok || !added.count(serviceName) || !avahiBrowse.Seen(service, &browseSeen)) {
        state.SkipWithError("service not discovered");
        break;
      }
      // The reported time runs from start to ServiceAdded only. The avahi-browse time goes into a
      // counter averaged over iterations.
      state.SetIterationTime(std::chrono::duration<double>(added[serviceName] - start).count());
      avahiBrowseSeconds += std::chrono::duration<double>(browseSeen - start).count();
      // Removed so that each iteration announces exactly one service.
      announcer.Remove(service);
    }
    // No event loop runs here, so objects queued for deferred deletion are deleted explicitly,
    // once before the browser is destroyed and once after.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  state.counters["avahi_browse_r_ms"] =
      benchmark::Counter(avahiBrowseSeconds * 1000, benchmark::Counter::kAvgIterations);
  state.SetLabel(peer::StackName(stack));
}

BENCHMARK(BM_AnnouncementToServiceAdded)
    ->Arg(static_cast<int>(peer::EMdnsStack::Avahi))
    ->Arg(static_cast<int>(peer::EMdnsStack::Zeroconf))
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

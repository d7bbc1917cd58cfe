// One received message through GetJsonCommanCode and the worker's dispatch, for a
// client of the kind the first byte picks; the slots it invokes run afterwards.
#include <QCoreApplication>
#include <QHostAddress>

#include <cstdint>
#include <memory>

#include "base/Mutex.h"
#include "cameraman/CameramanClients.h"
#include "cameraman/WorkThreadTask.h"

namespace {

// Wraps a client type so the harness can reach its session_state and push records into its answers
// list without any network connection.
template <class TClient>
class CFuzzClient : public TClient {
 public:
  CFuzzClient() : TClient(QHostAddress(QHostAddress::LocalHost), 1, "fuzz", "id", "WebCam App", "1", nullptr) {}
  cameraman::CSessionState& Session() { return this->session_state; }
  void Queue(const QByteArray& text) {
    // The record is appended while answer_mutex is held, so other holders of that mutex never see
    // the list half updated.
    base::CLockGuard lock(this->answer_mutex);
    cameraman::SAnswerRecord record;
    record.data = text;
    this->answers.push_back(record);
  }
};

struct SHarness {
  virtual ~SHarness() = default;
  virtual void Feed(const QByteArray& text) = 0;
};

template <class TClient>
struct SClientHarness : SHarness {
  // client is declared before worker, so it is already built when its address and Session() reach
  // the worker. On_Start runs once, before any Feed.
  SClientHarness() : worker(&client, client.Session(), nullptr) { worker.On_Start(); }
  void Feed(const QByteArray& text) override {
    client.Queue(text);
    // Each Feed queues exactly one record, then HandleResults runs the dispatch on it.
    worker.HandleResults();
  }
  CFuzzClient<TClient> client;
  cameraman::CWorkThreadTask worker;
};

QCoreApplication* g_App = nullptr;
// Built once in LLVMFuzzerInitialize and reused by every input, so state left by one input carries
// into the next.
SHarness* g_Harness[3] = {};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  g_App = new QCoreApplication(*argc, *argv);
  g_Harness[0] = new SClientHarness<cameraman::CZunoCameramanClient>();
  g_Harness[1] = new SClientHarness<cameraman::CPolyloomCameramanClient>();
  g_Harness[2] = new SClientHarness<cameraman::COstrelCameramanClient>();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte only picks the client kind: for example 0x04 gives 4 % 3 = 1, the Polyloom
  // harness. The remaining size - 1 bytes are the message.
  g_Harness[data[0] % 3]->Feed(QByteArray(reinterpret_cast<const char*>(data + 1), int(size - 1)));
  // Runs the slots the dispatch queued on the event loop before the next input arrives.
  QCoreApplication::processEvents();
  return 0;
}

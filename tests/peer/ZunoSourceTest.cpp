// What discovery reads of zuno-source's announcement: its state bits as each kind
// announces them, and its control commands changing them while it runs (the
// source in the peer namespace, the application's browser in this one).
#include <QStringList>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "bonjour/BonjourBrowser.h"
#include "tests/common/FileText.h"
#include "tests/peer/MdnsFixture.h"
#include "tests/peer/SourceTxt.h"
#include "tests/probe/ProgramRun.h"

namespace {

// Kind, state bits announced, the state the application reads and whether it is busy.
struct SStateCase {
  int kind;
  uint32_t announced;
  // The state the application stores, which for a broadcaster keeps only the announced streaming
  // bit.
  uint32_t read;
  bool busy;
};

// No network is involved: the items SSourceTxt builds go straight into the browser's record of the
// same kind, and the parsed state and busy flag are checked.
TEST(ZunoSourceTxt, EachKindAnnouncesItsStateBitsAsTheApplicationReadsThem) {
  // Examples from the cases: a camera announcing 0x10 reads 0x10 yet is not busy. A broadcaster
  // announcing 0x01 announces busy=false and reads 0.
  const SStateCase cases[] = {
      {bonjour::kZunoCamera, 0, 0, false},         {bonjour::kZunoCamera, 0x01, 0x01, true},
      {bonjour::kZunoCamera, 0xFA, 0xFA, true},    {bonjour::kZunoCamera, 0x10, 0x10, false},
      {bonjour::kPolyloom, 0x0A, 0x0A, true},      {bonjour::kPolyloom, 0x01, 0x01, false},
      {bonjour::kOstrel, 0x02, 0x02, true},        {bonjour::kOstrel, 0x01, 0, false},
  };
  for (const SStateCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " state " << c.announced);
    peer::SSourceTxt txt;
    txt.kind = c.kind;
    txt.name = "Desk Cam";
    txt.state = c.announced;
    QMap<QString, QString> items;
    for (const std::string& item : txt.Items()) {
      // Each item is split at its first '=', so everything after that belongs to the value.
      const size_t equals = item.find('=');
      items.insert(QString::fromStdString(item.substr(0, equals)), QString::fromStdString(item.substr(equals + 1)));
    }
    // The record type the browser keeps for this kind, given the same key/value map discovery
    // would deliver.
    const bonjour::QCameraService record = bonjour::MakeServiceRecord(c.kind);
    record->UpdateTxtRecord(items);
    EXPECT_EQ(c.read, record->m_State);
    EXPECT_EQ(c.busy, record->IsBusy());
  }
}

struct SCommandCase {
  const char* command;
  std::function<bool(const bonjour::QZunoServiceData&)> holds;
};

class ZunoSourceControl : public CMdnsTest {};

// Runs the real zuno-source program against a peer avahi daemon and browses for it with the
// application's browser. Each FIFO command must produce both the program's "txt updated" line and
// a browser update that shows it.
TEST_F(ZunoSourceControl, CommandsReachTheBrowser) {
  std::string error;
  ASSERT_TRUE(m_Network->StartPeerDaemon(&error)) << error;
  const std::string fifo = m_Network->Dir() + "/source.control";
  const std::string errorLog = m_Network->Dir() + "/source.log";
  // DBUS_SYSTEM_BUS_ADDRESS points the program's avahi client at the test's peer bus. --charge 80
  // and the default state give the first record checked below.
  CProgramRun source({ZUNO_SOURCE_PATH, "--name", "Desk Cam", "--address", peer::CMdnsNetwork::kPeerAddress, "--size",
                      "160x90", "--charge", "80", "--control", fifo},
                     {"DBUS_SYSTEM_BUS_ADDRESS=" + m_Network->PeerBusAddress()}, m_Network.get(), errorLog);
  // What the source printed, its standard error included, for failure messages.
  const auto said = [&] { return source.Output() + test_common::ReadFile(errorLog); };
  // Await returns the first line starting with "announced ", so a position of 0 means the printed
  // line begins with the expected name.
  ASSERT_EQ(0u, source.Await("announced ").find("announced name=Desk Cam")) << said();

  bonjour::QBonjourBrowser browser(nullptr);
  QStringList updates;
  QObject::connect(&browser, &bonjour::QBonjourBrowser::ServiceUpdated, [&](QString name) { updates << name; });
  browser.Browse(QStringLiteral("_vl-cameraman._tcp"), bonjour::kZunoCamera);
  bonjour::QCameraService record;
  // Polls until the browser has resolved the service named Desk Cam, keeping the record for the
  // checks below.
  ASSERT_TRUE(WaitUntil([&] { return !(record = browser.GetService(QStringLiteral("Desk Cam"))).isNull(); }));
  const auto* camera = dynamic_cast<const bonjour::QZunoServiceData*>(record.data());
  ASSERT_TRUE(camera);
  EXPECT_EQ(80, camera->m_Charge);
  EXPECT_EQ(0u, camera->m_State);

  // The cases depend on their order: "charge 15" also requires the state 0x02 left by "state 2",
  // showing that facts persist across commands. Each protocol check is the browser's reading of
  // webcam_protocol_version.
  const SCommandCase cases[] = {
      {"state 0x03", [](const bonjour::QZunoServiceData& r) { return r.m_State == 0x03u; }},
      {"state 2", [](const bonjour::QZunoServiceData& r) { return r.m_State == 0x02u; }},
      {"charge 15", [](const bonjour::QZunoServiceData& r) { return r.m_Charge == 15 && r.m_State == 0x02u; }},
      {"protocol 3",
       [](const bonjour::QZunoServiceData& r) { return r.m_ApplicationUpdateRequired == 1 && !r.m_FirmwareUpdateRequired; }},
      {"protocol 1",
       [](const bonjour::QZunoServiceData& r) { return !r.m_ApplicationUpdateRequired && r.m_FirmwareUpdateRequired == 1; }},
  };
  for (const SCommandCase& c : cases) {
    SCOPED_TRACE(c.command);
    // Cleared so that only updates caused by this command satisfy the wait.
    updates.clear();
    // The temporary stream writes the line and closes at the end of the statement. Because the
    // program keeps its own write end open, that close does not end its input.
    std::ofstream(fifo) << c.command << "\n";
    EXPECT_EQ(std::string("txt updated ") + c.command, source.Await("txt updated")) << said();
    EXPECT_TRUE(WaitUntil([&] { return updates.contains(QStringLiteral("Desk Cam")) && c.holds(*camera); })) << said();
  }
  // A command it does not know changes nothing and the source goes on.
  std::ofstream(fifo) << "state many\ncharge 99\n";
  EXPECT_EQ("txt updated charge 99", source.Await("txt updated")) << said();
}

}  // namespace

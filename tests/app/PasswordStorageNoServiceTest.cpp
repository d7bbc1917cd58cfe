// Without a Secret Service the keychain reads nothing, says so once and keeps
// nothing anywhere else.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>

#include "app/PasswordStorage.h"
#include "platform/security/Security.h"
#include "tests/common/LogCapture.h"
#include "tests/common/SecretService.h"
#include "tests/common/TestApp.h"

namespace {

using test_common::CLogCapture;
using test_common::CSecretService;

QStringList FilesUnder(const QString& folder) {
  QStringList files;
  for (QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
    files << it.next();
  return files;
}

// The table runs in this order in one process: a session bus, once connected,
// stays this process's bus. Until its case starts one, nothing answers at the
// program's session bus address.
TEST(PasswordStorageNoServiceTest, ReadsNullLogsOneLineAndWritesNoFile) {
  struct SCase {
    const char* name;
    bool bus;  // a session bus with nothing on it, else no bus at all
  };
  const SCase cases[] = {{"no session bus", false}, {"no Secret Service on the bus", true}};
  // Where a file keyring would go, named before the first thread.
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  qputenv("HOME", QFile::encodeName(home.path()));
  qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + QStringLiteral("/data")));
  test_common::TestApp();
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    CSecretService service;
    if (c.bus) {
      QString error;
      ASSERT_TRUE(service.Start(CSecretService::EKind::EmptyBus, &error)) << error.toStdString();
    }
    QPasswordStorage storage(QStringLiteral("com.quillrex.zuvudeduzazazirura"), nullptr);
    const std::string notAvailable = std::to_string(errSecNotAvailable);

    CLogCapture read;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(storage.GetPassword(QStringLiteral("zuno-Cam")).isNull());
    const std::string reason = testing::internal::GetCapturedStderr();
    ASSERT_EQ(read.Lines().size(), 1u) << read.Text();
    EXPECT_EQ(read.Lines()[0].text, "GetPassword error " + notAvailable);
    EXPECT_NE(reason.find("keychain: find: "), std::string::npos) << reason;

    CLogCapture save;
    storage.SavePassword(QStringLiteral("zuno-Cam"), QStringLiteral("secret"));
    EXPECT_TRUE(save.Has("GetPassword error " + notAvailable)) << save.Text();
    EXPECT_TRUE(save.Has("SavePassword error " + notAvailable)) << save.Text();
    EXPECT_EQ(save.Lines().size(), 2u) << save.Text();
    EXPECT_EQ(FilesUnder(home.path()), QStringList());
  }
}

}  // namespace

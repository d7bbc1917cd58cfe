/*
 * Checks that launch at login is kept as a desktop entry in an autostart folder under a temporary
 * XDG_CONFIG_HOME, and that the entry's state, the log and IsLaunchAtLoginEnabled agree. The
 * fixture points the config home at its own temporary folder and sets the main bundle folder
 * before each test. After each test it clears the bundle folder and the two variables the second
 * test sets. The table test rebuilds the folder for each case, runs the case's hooks around the
 * SetLaunchAtLogin calls, then compares status, logged lines and file presence. ExecArguments
 * reads the Exec line back the way a session would, so the second test can compare real argument
 * lists.
 */
#include "app/LaunchAtLogin.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cerrno>
#include <functional>

#include "platform/bundle/Foundation.h"
#include "tests/common/LogCapture.h"

namespace {

using test_common::CLogCapture;

class LaunchAtLoginTest : public testing::Test {
 protected:
  // XDG_CONFIG_HOME must be set before any call so the entry lands in the temporary folder and
  // never in the user's own autostart folder.
  void SetUp() override {
    ASSERT_TRUE(m_Config.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_Config.path()));
    // The Exec line's starter path is built from this folder, as the second test checks against
    // ZUNO_APP_BUNDLE.
    bundle::SetMainBundleFolder(ZUNO_APP_BUNDLE);
  }
  void TearDown() override {
    // Both variables are unset after every test, so a later test sees the default platform folder
    // and camera side.
    qunsetenv("ZUNO_PLATFORM_DIR");
    qunsetenv("ZUNO_CAMERA_SIDE");
    bundle::SetMainBundleFolder(std::string());
  }

  QString Folder() const { return m_Config.path() + QStringLiteral("/autostart"); }
  QString Entry() const { return Folder() + QStringLiteral("/com.zuno.wireless.webcam.desktop"); }

  // The Exec line's arguments as the session reads them: the string escapes of
  // the desktop entry undone, then the quoting read by a shell, which follows the
  // same rules.
  QStringList ExecArguments() const {
    QFile file(Entry());
    // A missing entry gives an empty list, which fails any comparison with an expected argument
    // list.
    if (!file.open(QIODevice::ReadOnly)) return {};
    QString exec;
    // When several lines start with Exec=, the last one wins.
    for (const QString& line : QString::fromUtf8(file.readAll()).split('\n'))
      if (line.startsWith(QLatin1String("Exec="))) exec = line.mid(5);
    QString unescaped;
    for (int i = 0; i < exec.size(); ++i) {
      if ((exec[i] == '\\' || exec[i] == '%') && i + 1 < exec.size() && exec[i + 1] == exec[i]) ++i;
      unescaped += exec[i];
    }
    QProcess shell;
    // printf '%s\n' prints each word the shell produced on its own line. The output lines are
    // therefore the arguments after the shell's quote removal, with nothing expanded a second
    // time.
    shell.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("printf '%s\\n' ") + unescaped});
    shell.waitForFinished();
    QStringList arguments = QString::fromUtf8(shell.readAllStandardOutput()).split('\n');
    // The output ends with a newline, so splitting leaves a trailing empty string, which is
    // dropped here. When the shell prints nothing, the split gives one empty string and the result
    // is an empty list.
    arguments.removeLast();
    return arguments;
  }

  // It is removed together with everything under it when the fixture is destroyed.
  QTemporaryDir m_Config;
};

// It truncates any existing file. A failed open ends the test through ASSERT_TRUE, which returns
// early from this void helper.
void Write(const QString& path, const QByteArray& text) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(text);
}

TEST_F(LaunchAtLoginTest, TheEntryFollowsRegistrationAndWhatHappensToIt) {
  struct SCase {
    const char* name;
    std::function<void()> before;  // before the calls
    std::vector<bool> calls;                         // SetLaunchAtLogin, in order
    std::function<void()> after;   // before the status is read
    std::vector<std::string> lines;                  // logged, in order
    bool enabled;
    bool entry;  // the file is there
  };
  // Each lambda disturbs the entry or its folder between the case's steps. hide appends
  // Hidden=true, and garble replaces the entry with one of Type=Link that has no Exec line.
  const auto remove = [this] { QFile::remove(Entry()); };
  const auto hide = [this] {
    QFile file(Entry());
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("Hidden=true\n");
  };
  const auto garble = [this] { Write(Entry(), "[Desktop Entry]\nType=Link\n"); };
  // The autostart folder is replaced by a plain file, so writing the entry fails with ENOTDIR, as
  // the last row expects.
  const auto blockFolder = [this] {
    QDir(Folder()).removeRecursively();
    Write(Folder(), "not a folder");
  };
  // The code appends its error number to these prefixes, and 0 stands for success.
  const std::string registered = "SMAppService   Registered with error:";
  const std::string unregistered = "SMAppService   Unregistered with error:";
  const SCase cases[] = {
      {"registered", nullptr, {true}, nullptr, {registered + "0", "SMAppServiceStatus:1"}, true, true},
      {"registered twice", nullptr, {true, true}, nullptr,
       {registered + "0", registered + "0", "SMAppServiceStatus:1"}, true, true},
      {"unregistered", nullptr, {true, false}, nullptr,
       {registered + "0", unregistered + "0", "SMAppServiceStatus:0"}, false, false},
      {"removed meanwhile", nullptr, {true}, remove, {registered + "0", "SMAppServiceStatus:0"}, false, false},
      {"unregistered after removal", nullptr, {true}, [&] {
         // Removing the file first makes the later unregistration log ENOENT. That call runs after
         // the capture has started, so its line appears in the row's expected log.
         remove();
         SetLaunchAtLogin(false);
       },
       {registered + "0", unregistered + std::to_string(ENOENT), "SMAppServiceStatus:0"}, false, false},
      {"hidden by the user", nullptr, {true}, hide, {registered + "0", "SMAppServiceStatus:0"}, false, true},
      {"no application entry", nullptr, {}, garble, {"SMAppServiceStatus:0"}, false, true},
      {"unwritable folder", blockFolder, {true}, nullptr,
       {registered + std::to_string(ENOTDIR), "SMAppServiceStatus:0"}, false, false},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from an empty autostart folder, so no entry from an earlier case can leak
    // into the next one.
    QDir(m_Config.path()).removeRecursively();
    QDir().mkpath(Folder());
    if (c.before) c.before();
    // The capture starts after the before hook, so only the registration calls and the status read
    // are logged.
    CLogCapture log;
    for (const bool enable : c.calls) SetLaunchAtLogin(enable);
    if (c.after) c.after();
    // The status is read after the after hook, and its SMAppServiceStatus line comes last in every
    // row's expected log.
    EXPECT_EQ(IsLaunchAtLoginEnabled(), c.enabled);
    std::vector<std::string> lines;
    for (const CLogCapture::SLine& line : log.Lines()) lines.push_back(line.text);
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(QFile::exists(Entry()), c.entry);
  }
}

TEST_F(LaunchAtLoginTest, TheEntryStartsTheBundlesLoginStarterWithThisRunsPlatformFolder) {
  // The path holds spaces, $, double quotes, backticks, a backslash and a percent sign. Each of
  // these must survive both the desktop entry's escaping and the shell's quoting.
  const QString platform = m_Config.path() + QStringLiteral("/platform dir $HOME \"quoted\" `x` \\ 100%");
  qputenv("ZUNO_PLATFORM_DIR", QFile::encodeName(platform));
  qputenv("ZUNO_CAMERA_SIDE", "dal");
  SetLaunchAtLogin(true);
  const QString starter = QStringLiteral(ZUNO_APP_BUNDLE "/Contents/MacOS/zuno-login");
  EXPECT_EQ(ExecArguments(), QStringList({starter, QStringLiteral("--platform-dir"), platform,
                                          QStringLiteral("--camera-side"), QStringLiteral("dal")}));

  // The default folder resolves alike at login: nothing to pass.
  qunsetenv("ZUNO_PLATFORM_DIR");
  qunsetenv("ZUNO_CAMERA_SIDE");
  // Registering again rewrites the entry. With both variables unset, the Exec line carries only
  // the starter.
  SetLaunchAtLogin(true);
  EXPECT_EQ(ExecArguments(), QStringList({starter}));
}

}  // namespace

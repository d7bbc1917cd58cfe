// The test program's one QApplication, set up so that pictures depend on neither
// the machine's desktop nor its fonts: Fusion style and palette, only the fonts
// the project installs (fonts.conf.in; the programs a test starts inherit it),
// DejaVu Sans, 96 dpi, no blinking and no effects.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QApplication>
#include <QFontInfo>
#include <QStyle>
#include <QStyleFactory>
#include <cstring>
#include <string>

#include "tests/ui/UiHarness.h"

namespace ui_test {
namespace {

const char kFontFamily[] = "DejaVu Sans";
// What "monospace" gives, as in a <pre> block.
const char kMonospaceFamily[] = "DejaVu Sans Mono";

// Starts a private X server and returns its display number. Xvfb picks a free
// one itself, so test programs running side by side each get their own. It
// gets SIGTERM when this program ends, a crash included.
QByteArray StartXvfb() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) qFatal("pipe: %s", std::strerror(errno));
  const std::string fdText = std::to_string(fds[1]);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) qFatal("fork: %s", std::strerror(errno));
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(1);
    // Xvfb writes its display to this descriptor, which must survive exec.
    if (fcntl(fds[1], F_SETFD, 0) != 0) _exit(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    execlp("Xvfb", "Xvfb", "-displayfd", fdText.c_str(), "-screen", "0", "1600x1200x24", "-nolisten", "tcp",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  QByteArray display;
  char c = 0;
  ssize_t n = 0;
  while ((n = read(fds[0], &c, 1)) == 1 && c != '\n') display.append(c);
  close(fds[0]);
  if (display.isEmpty()) qFatal("Xvfb did not start (is the package xvfb installed?)");
  return display;
}

void RequireFamily(const QFont& font, const char* family) {
  if (QFontInfo(font).family() != QLatin1String(family)) qFatal("font %s is missing (package fonts-dejavu-core)", family);
}

// `platform` null keeps the environment's.
QApplication* MakeApp(const char* platform) {
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return app;
  if (QCoreApplication::instance()) qFatal("the test program made a QCoreApplication before its QApplication");
  if (platform) qputenv("QT_QPA_PLATFORM", platform);
  qputenv("QT_FONT_DPI", "96");
  qputenv("FONTCONFIG_FILE", ZUNO_UI_FONTCONFIG);
  for (const char* name : {"QT_AUTO_SCREEN_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_ENABLE_HIGHDPI_SCALING",
                           "QT_SCALE_FACTOR_ROUNDING_POLICY", "QT_QPA_PLATFORMTHEME", "QT_STYLE_OVERRIDE",
                           "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION"})
    qunsetenv(name);
  if (Scale() == 2)
    qputenv("QT_SCALE_FACTOR", "2");
  else
    qunsetenv("QT_SCALE_FACTOR");
  QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
  QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
  static int argc = 1;
  static char name[] = "zuno_ui_test";
  static char* argv[] = {name, nullptr};
  // Lives as long as the program: widgets of static lifetime may outlive main.
  auto* app = new QApplication(argc, argv);
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QApplication::setPalette(QApplication::style()->standardPalette());
  const QFont font(QString::fromLatin1(kFontFamily), 9);
  RequireFamily(font, kFontFamily);
  QFont monospace(QStringLiteral("monospace"));
  monospace.setStyleHint(QFont::TypeWriter);
  RequireFamily(monospace, kMonospaceFamily);
  QApplication::setFont(font);
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setCursorFlashTime(0);
  QApplication::setEffectEnabled(Qt::UI_General, false);
  return app;
}

}  // namespace

int Scale() { return qgetenv("ZUNO_UI_SCALE") == "2" ? 2 : 1; }

QApplication* ScreenApp() {
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return app;
  qputenv("DISPLAY", ":" + StartXvfb());
  return MakeApp("xcb");
}

QApplication* OffscreenApp() { return MakeApp("offscreen"); }

QApplication* DisplayApp() { return MakeApp(nullptr); }

}  // namespace ui_test

// Catching the links windows open instead of starting a browser.
#include <QDesktopServices>
#include <QObject>
#include <QStringList>

#include "tests/ui/UiHarness.h"

namespace ui_test {
namespace {

// These are the schemes the capture takes over. A link with any other scheme is not caught.
const QStringList kSchemes = {QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("mailto"),
                              QStringLiteral("file")};

class CUrlReceiver : public QObject {
  Q_OBJECT

 public:
  QList<QUrl> urls;

 public slots:
  // QDesktopServices calls this through the slot name "Open", which is why it must be a slot and
  // why the file includes its moc output.
  void Open(const QUrl& url) { urls.append(url); }
};

}  // namespace

struct CUrlCapture::SImpl {
  CUrlReceiver receiver;
};

CUrlCapture::CUrlCapture() : m(new SImpl) {
  for (const QString& scheme : kSchemes) QDesktopServices::setUrlHandler(scheme, &m->receiver, "Open");
}

CUrlCapture::~CUrlCapture() {
  // Each scheme handled here has its handler removed, so links opened after the capture ends are
  // no longer recorded.
  for (const QString& scheme : kSchemes) QDesktopServices::unsetUrlHandler(scheme);
}

// Returns a copy of the links in the order they were opened.
QList<QUrl> CUrlCapture::Urls() const { return m->receiver.urls; }

}  // namespace ui_test

#include "UrlCapture.moc"

#include "app/AboutDialog.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "app/AppIdentity.h"
#include "app/MainThread.h"

namespace {

// Creates a label owned by the parent and named so that it can be looked up by object name.
QLabel* Label(const char* name, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(QLatin1String(name));
  return label;
}

// A row that keeps its one widget centred between two expanding spacers.
QHBoxLayout* Centred(QWidget* widget) {
  auto* row = new QHBoxLayout();
  row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
  row->addWidget(widget);
  row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
  return row;
}

// A default font with only its point size changed, so other font settings come from the
// application font.
QFont PointFont(int points) {
  QFont font;
  font.setPointSize(points);
  return font;
}

}  // namespace

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
  AssertMainThread();
  setObjectName(QStringLiteral("AboutDialog"));
  setFixedSize(284, 172);
  setWindowTitle(kDisplayName);

  icon = Label("icon", this);
  icon->setFixedSize(64, 64);
  icon->setPixmap(QPixmap(QStringLiteral(":/images/icon-macos.png")));
  icon->setScaledContents(true);
  icon->setIndent(0);

  app_name = Label("app_name", this);
  QFont bold;
  bold.setWeight(QFont::Bold);
  app_name->setFont(bold);

  version = Label("version", this);
  version->setFont(PointFont(9));
  // Capping the height at 10 pixels keeps the 9-point version line close under the name.
  version->setMaximumHeight(10);

  copyright = Label("copyright", this);
  copyright->setFixedWidth(158);
  copyright->setFont(PointFont(10));
  copyright->setTextFormat(Qt::PlainText);
  copyright->setAlignment(Qt::AlignCenter);
  copyright->setWordWrap(true);
  copyright->setText(QStringLiteral("© 2026 The Zuno Wireless Webcam developers"));

  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(0);
  // Only the top margin is changed; the side and bottom margins keep the style's values.
  QMargins margins = layout->contentsMargins();
  margins.setTop(11);
  layout->setContentsMargins(margins);
  layout->setSizeConstraint(QLayout::SetMinimumSize);
  // Rows are added in this order, top to bottom, and zero spacing keeps them stacked tightly.
  for (QWidget* row : {static_cast<QWidget*>(icon), static_cast<QWidget*>(app_name), static_cast<QWidget*>(version),
                       static_cast<QWidget*>(copyright)})
    layout->addLayout(Centred(row));
}

void AboutDialog::SetAppName(const QString& name) {
  AssertMainThread();
  app_name->setText(name);
}

void AboutDialog::SetVersion(const QString& text) {
  AssertMainThread();
  version->setText(text);
}

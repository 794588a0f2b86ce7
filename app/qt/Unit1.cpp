// SPDX-License-Identifier: MIT
#include "Unit1.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QString>
#include <QtGui/QFont>
#include <QtGui/QWindow>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>

#include "ui_Unit1.h"

using namespace simplethreads;

namespace {

Q_LOGGING_CATEGORY(lcMemo, "simplethreads.memo", QtWarningMsg)

}  // namespace

TForm1::TForm1(QWidget* Parent) : QWidget(Parent) {
  Ui::TForm1 Layout;
  Layout.setupUi(this);
  Memo1 = Layout.Memo1;
  Button1 = Layout.Button1;
  Button5 = Layout.Button5;

  // The layout names the font by family and gives its height in pixels, which
  // the Designer format cannot say directly. Where the family is missing, the
  // system's sans serif face stands in.
  QFont Font = font();
  Font.setPixelSize(property("fontPixelSize").toInt());
  Font.setStyleHint(QFont::SansSerif);
  setFont(Font);

  FOuterGeometry = property("outerGeometry").toRect();
  FitFrame();

  FLogic.FormCreate();
}

TForm1::~TForm1() {
  hide();
  FLogic.FormDestroy();
}

void TForm1::Button1Click() { Button1Click(sender()); }
void TForm1::Button5Click() { Button5Click(sender()); }

void TForm1::Button1Click(QObject* Sender) { FLogic.Button1Click(ButtonOf(Sender)); }
void TForm1::Button5Click(QObject* Sender) { FLogic.Button5Click(ButtonOf(Sender)); }

TControl* TForm1::ButtonOf(QObject* Sender) {
  auto* Button = qobject_cast<QPushButton*>(Sender);
  return Button ? ControlOf(Button) : nullptr;
}

void TForm1::AppendMemoLine(const std::string& Msg) {
  const QString Text = QString::fromLocal8Bit(Msg.data(), static_cast<qsizetype>(Msg.size()));
  Memo1->appendPlainText(Text);  // a CR LF pair, like a lone CR or LF, starts a new line
  qCInfo(lcMemo).noquote() << Text;
}

void TForm1::EnableControl(TControl& Control, bool Enabled) {
  if (Control.Widget) Control.Widget->setEnabled(Enabled);
}

TControl* TForm1::ControlOf(QWidget* Widget) {
  std::unique_ptr<TControl>& Control = FControls[Widget];
  if (Control && !Control->Widget) {
    // A widget that was destroyed had this address. Its control may still be
    // named by a request in flight: it is kept (pointing at nothing) and this
    // widget gets a control of its own.
    FRetiredControls.push_back(std::move(Control));
  }
  if (!Control) Control = std::make_unique<TControl>(TControl{Widget});
  return Control.get();
}

bool TForm1::event(QEvent* Event) {
  const bool Result = QWidget::event(Event);
  switch (Event->type()) {
    case QEvent::Show:
    case QEvent::Move:
    case QEvent::Resize:
      // The frame's margins become known once the window system has framed
      // the shown window; its reply arrives as a move or resize. A maximised
      // or full-screen window has other margins and is left alone.
      if (isVisible() && windowState() == Qt::WindowNoState && windowHandle() &&
          windowHandle()->frameMargins() != FFittedMargins) {
        FitFrame();
      }
      break;
    default:
      break;
  }
  return Result;
}

void TForm1::FitFrame() {
  const QMargins Margins = windowHandle() ? windowHandle()->frameMargins() : QMargins();
  FFittedMargins = Margins;
  resize(FOuterGeometry.size().shrunkBy(Margins));
  move(FOuterGeometry.topLeft());  // a window's position is that of its frame
}

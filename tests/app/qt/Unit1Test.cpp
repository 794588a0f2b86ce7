// SPDX-License-Identifier: MIT
// The Qt window: its share of the window tests (../common/FormBehaviourTests.h,
// through the adapter TQtWindow), and what only it has: its layout as built
// (geometry, frame, fonts), the keyboard's tab order, and buttons that are not
// its own.
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QFont>
#include <QtGui/QWindow>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "FormBehaviourTests.h"
#include "QtTestSupport.h"
#include "Unit1.h"
#include "Waits.h"
#include "simplethreads/framework/uSimpleUI.h"
#include "simplethreads/qtbridge/uQtBridge.h"
#include "uApplication.h"

using namespace simplethreads;
using namespace apptest;

using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

const auto* const QtEnvironment = qttest::AddAppEnvironment<TApplication>();

QStringList MemoLines(const QPlainTextEdit* Memo) {
  return Memo->toPlainText().split(QLatin1Char('\n'));
}

}  // namespace

// The adapter of the shared window tests, and the fixture of the Qt window's own.
// Outside the anonymous namespace: its name shows in the shared tests' names.
class TQtWindow : public TProgramFixture<TQtBridge, TForm1> {
 public:
  // QTest's clicks are mouse events, which a disabled widget does not take.
  static constexpr bool ClickIgnoresADisabledButton = true;
  // A queued call of Qt's loop, run through the application object's notify.
  static constexpr std::size_t ThrowWays = 1;

  // Records the changes of one window. It may outlive the window: its
  // connections and filters go with the window's components.
  class TWatcher final : public QObject {
   public:
    explicit TWatcher(TForm1& Form) : FForm(&Form), FStart(steady_clock::now()) {
      connect(Form.Memo1, &QPlainTextEdit::blockCountChanged, this, [this] {
        Record({TChange::Line, MemoLines(FForm->Memo1).back().toStdString(),
                FForm->Button1->isEnabled()});
      });
      Form.Button1->installEventFilter(this);
      Form.Button5->installEventFilter(this);
    }

    std::vector<TChange> Changes;

   protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override {
      if (Event->type() == QEvent::EnabledChange) {
        auto* Button = static_cast<QWidget*>(Watched);
        Record({TChange::Enabled, Button->objectName().toStdString(), Button->isEnabled()});
      }
      return false;
    }

   private:
    void Record(TChange Change) {
      Change.AtMs = std::chrono::duration<double, std::milli>(steady_clock::now() - FStart).count();
      // The window object exists until its QObject part is destroyed, after
      // its own destructor has run.
      Change.FormExists = !FForm.isNull();
      Change.FormVisible = Change.FormExists && FForm->isVisible();
      Changes.push_back(std::move(Change));
    }

    const QPointer<TForm1> FForm;
    const steady_clock::time_point FStart;
  };

  // Senders that are no QPushButton.
  struct TNotButtons {
    explicit TNotButtons(TForm1& Form)
        : Senders{nullptr, &NotAWidget, Form.Memo1, &OtherButtonClass} {}
    QObject NotAWidget;
    QCheckBox OtherButtonClass;
    std::vector<QObject*> Senders;
  };

  void ThrowFromAHandler(std::size_t /*Way*/) {
    QTimer::singleShot(0, Form.get(), [this] {
      QObject NotAButton;
      Form->Button1Click(&NotAButton);
    });
  }

  QWidget* Widget(TPart Part) const {
    switch (Part) {
      case TPart::Memo1:
        return Form->Memo1;
      case TPart::Button1:
        return Form->Button1;
      case TPart::Button5:
        return Form->Button5;
    }
    return nullptr;
  }
  void Click(TPart Button) { QTest::mouseClick(Widget(Button), Qt::LeftButton); }
  bool Enabled(TPart Part) const { return Widget(Part)->isEnabled(); }
  std::vector<std::string> Lines() const {
    std::vector<std::string> Result;
    for (const QString& Line : MemoLines(Form->Memo1)) Result.push_back(Line.toStdString());
    return Result;
  }
  // Qt's loop looks at Done every millisecond, whatever woke it.
  static bool PumpUntil(const std::function<bool()>& Done, milliseconds Bound, TWake) {
    return qttest::RunLoopUntil(Done, Bound);
  }

 protected:
  void SetUp() override {
    Form = std::make_unique<TForm1>();
    Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
  }
};

namespace {

using Form1Test = TQtWindow;

TEST_F(Form1Test, IsBuiltFromItsStoredLayout) {
  EXPECT_TRUE(Form->isWindow());
  EXPECT_EQ(Form->objectName(), "Form1");
  EXPECT_EQ(Form->windowTitle(), "Form1");
  const QRect Outer(211, 327, 429, 504);
  EXPECT_EQ(Form->OuterGeometry(), Outer);
  EXPECT_EQ(Form->frameGeometry(), Outer);
  // The client area leaves room for the frame that the platform reports.
  EXPECT_EQ(Form->size(), Outer.size().shrunkBy(Form->windowHandle()->frameMargins()));

  struct TChild {
    QWidget* Widget;
    const char* Name;
    QRect Geometry;
  };
  const TChild Children[] = {
      {Form->Memo1, "Memo1", QRect(8, 24, 193, 433)},
      {Form->Button1, "Button1", QRect(232, 32, 153, 25)},
      {Form->Button5, "Button5", QRect(232, 72, 153, 25)},
  };
  for (const TChild& Child : Children) {
    SCOPED_TRACE(Child.Name);
    ASSERT_NE(Child.Widget, nullptr);
    EXPECT_EQ(Form->findChild<QWidget*>(QString::fromLatin1(Child.Name)), Child.Widget);
    EXPECT_EQ(Child.Widget->parentWidget(), Form.get());
    EXPECT_EQ(Child.Widget->geometry(), Child.Geometry);
    EXPECT_TRUE(Child.Widget->isEnabled());
    EXPECT_EQ(Child.Widget->font().family(), "MS Sans Serif");
    EXPECT_EQ(Child.Widget->font().pixelSize(), 11);
  }
  EXPECT_EQ(Form->font().family(), "MS Sans Serif");
  EXPECT_EQ(Form->font().pixelSize(), 11);
  EXPECT_EQ(Form->font().styleHint(), QFont::SansSerif);
  EXPECT_EQ(Form->Button1->text(), "SumThread 100");
  EXPECT_EQ(Form->Button5->text(), "SumThread -1");
  EXPECT_EQ(Form->Memo1->toPlainText(), "Memo1");
  EXPECT_EQ(Form->Memo1->blockCount(), 1);
  EXPECT_NE(Form->Logic().Mgt(), nullptr);
}

TEST_F(Form1Test, TabMovesTheFocusFromMemo1ToButton1ToButton5AndBack) {
  QApplication::setActiveWindow(Form.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
  Form->Memo1->setFocus(Qt::OtherFocusReason);
  ASSERT_EQ(QApplication::focusWidget(), Form->Memo1);
  for (QWidget* Next : {static_cast<QWidget*>(Form->Button1), static_cast<QWidget*>(Form->Button5),
                        static_cast<QWidget*>(Form->Memo1)}) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), Next) << Next->objectName().toStdString();
  }
  EXPECT_EQ(Form->Memo1->toPlainText(), "Memo1");  // the tab moved the focus, it typed nothing
}

// A button of no window of ours is a button too: its run's outcome enables it
// again, and if it is gone by then the request finds nothing and is dropped.
TEST_F(Form1Test, AButtonOutsideTheWindowIsEnabledAgainUnlessItIsGoneByThen) {
  QPushButton Outside;
  Form->Button5Click(&Outside);
  EXPECT_FALSE(Outside.isEnabled());
  ASSERT_TRUE(qttest::RunLoopUntil([&] { return Outside.isEnabled(); }));

  auto Gone = std::make_unique<QPushButton>();
  Form->Button5Click(Gone.get());
  Gone.reset();
  ASSERT_TRUE(qttest::RunLoopUntil([&] { return Form->Memo1->blockCount() == 3; }));
  {
    testsupport::TWatchdog Guard("the flush for the enable request never returned");
    TSimpleUI::Flush();  // its enable request, delivered to nothing
  }
  EXPECT_EQ(MemoLines(Form->Memo1), QStringList({"Memo1", "Err", "Err"}));
  EXPECT_TRUE(Form->Button1->isEnabled());
  EXPECT_TRUE(Form->Button5->isEnabled());
}

}  // namespace

namespace apptest {
INSTANTIATE_TYPED_TEST_SUITE_P(Form1, FormBehaviour, TQtWindow);
}  // namespace apptest

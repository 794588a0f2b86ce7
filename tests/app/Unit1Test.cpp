// The window: its layout as built, the buttons' runs as the user sees them,
// its handlers' checks, and its destruction while a summation runs.
#include <QtCore/QObject>
#include <QtCore/QTimer>
#include <QtGui/QFont>
#include <QtGui/QWindow>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <vector>

#include "QtTestSupport.h"
#include "Unit1.h"
#include "simplethreads/framework/uSimpleUI.h"
#include "simplethreads/platform/MainThread.h"
#include "simplethreads/platform/Text.h"
#include "simplethreads/qtbridge/uQtBridge.h"
#include "uApplication.h"

using namespace simplethreads;

using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

const auto* const QtEnvironment = qttest::AddAppEnvironment<TApplication>();

QStringList Lines(const QPlainTextEdit* Memo) {
  return Memo->toPlainText().split(QLatin1Char('\n'));
}

// What the user could see change, in order: lines arriving in the memo and
// the buttons' enabled state changing.
struct TChange {
  enum TKind { Line, Enabled } Kind;
  QString What;  // the new last line, or the button's name
  bool On;       // Enabled: the new state; Line: whether Button1 was enabled then
  double AtMs;   // since the watcher was made
  bool FormVisible;

  bool operator==(const TChange& O) const { return Kind == O.Kind && What == O.What && On == O.On; }
};

std::ostream& operator<<(std::ostream& Out, const TChange& C) {
  return Out << (C.Kind == TChange::Line ? "line " : "enabled ") << C.What.toStdString() << " "
             << C.On;
}

TChange LineChange(const char* Text, bool Button1Enabled) {
  return {TChange::Line, QString::fromLatin1(Text), Button1Enabled, 0, false};
}
TChange EnableChange(const char* Button, bool On) {
  return {TChange::Enabled, QString::fromLatin1(Button), On, 0, false};
}

// Records the changes of one window. It may outlive the window: its
// connections and filters go with the window's components.
class TWatcher final : public QObject {
 public:
  explicit TWatcher(TForm1& Form) : FForm(Form), FStart(steady_clock::now()) {
    connect(Form.Memo1, &QPlainTextEdit::blockCountChanged, this, [this] {
      Changes.push_back({TChange::Line, Lines(FForm.Memo1).back(), FForm.Button1->isEnabled(), Ms(),
                         FForm.isVisible()});
    });
    Form.Button1->installEventFilter(this);
    Form.Button5->installEventFilter(this);
  }

  std::vector<TChange> Changes;

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (Event->type() == QEvent::EnabledChange) {
      auto* Button = static_cast<QWidget*>(Watched);
      Changes.push_back(
          {TChange::Enabled, Button->objectName(), Button->isEnabled(), Ms(), FForm.isVisible()});
    }
    return false;
  }

 private:
  double Ms() const {
    return std::chrono::duration<double, std::milli>(steady_clock::now() - FStart).count();
  }
  TForm1& FForm;
  const steady_clock::time_point FStart;
};

// The program's objects in the program's order; destroyed in reverse.
class Form1Test : public testing::Test {
 protected:
  void SetUp() override {
    Form = std::make_unique<TForm1>();
    Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
  }

  TQtBridge Bridge;
  TSimpleUIScope Dispatcher;
  std::unique_ptr<TForm1> Form;
};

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

TEST_F(Form1Test, SumThread100GreysOutThenShowsSum5050AfterHalfASecondThenIsUsableAgain) {
  TWatcher Watch(*Form);
  QTest::mouseClick(Form->Button1, Qt::LeftButton);
  EXPECT_FALSE(Form->Button1->isEnabled());
  QTest::mouseClick(Form->Button1, Qt::LeftButton);  // greyed out: ignored
  ASSERT_TRUE(qttest::RunLoopUntil([&] { return Form->Button1->isEnabled(); }));

  const std::vector<TChange> Expected = {
      EnableChange("Button1", false), LineChange("Sum:5050", false), EnableChange("Button1", true)};
  ASSERT_EQ(Watch.Changes, Expected);
  EXPECT_GE(Watch.Changes[1].AtMs, 500.0);  // 100 terms, each followed by a 5 ms pause

  // Had the second click started a run, its Sum:5050 would come before Err.
  QTest::mouseClick(Form->Button5, Qt::LeftButton);
  ASSERT_TRUE(qttest::RunLoopUntil([&] { return Form->Memo1->blockCount() == 3; }));
  EXPECT_EQ(Lines(Form->Memo1), QStringList({"Memo1", "Sum:5050", "Err"}));
}

TEST_F(Form1Test, SumThreadMinus1GreysOutThenShowsErrAtOnceThenIsUsableAgain) {
  TWatcher Watch(*Form);
  QTest::mouseClick(Form->Button5, Qt::LeftButton);
  EXPECT_FALSE(Form->Button5->isEnabled());
  ASSERT_TRUE(qttest::RunLoopUntil([&] { return Form->Button5->isEnabled(); }, milliseconds(5000)));
  const std::vector<TChange> Expected = {EnableChange("Button5", false), LineChange("Err", true),
                                         EnableChange("Button5", true)};
  EXPECT_EQ(Watch.Changes, Expected);
  EXPECT_EQ(Lines(Form->Memo1), QStringList({"Memo1", "Err"}));
}

TEST_F(Form1Test, SumThreadMinus1DuringARunGivesSumThenErrAndLeavesSumThread100Disabled) {
  TWatcher Watch(*Form);
  const TSumThread& Worker = Form->Logic().Mgt()->SumThread();
  QTest::mouseClick(Form->Button1, Qt::LeftButton);
  // The second click must come while the first run is summing: a start that
  // lands before the worker has taken the first would replace it in the slot.
  ASSERT_TRUE(qttest::RunLoopUntil([&] { return Worker.Sum() > 0; }));
  QTest::mouseClick(Form->Button5, Qt::LeftButton);
  // The last term was not added yet, so the run was still going at the click.
  ASSERT_LT(Worker.Sum(), 5050);

  ASSERT_TRUE(qttest::RunLoopUntil([&] { return Form->Memo1->blockCount() == 3; }))
      << Lines(Form->Memo1).join(QStringLiteral(" | ")).toStdString();
  TSimpleUI::Flush();  // the second outcome's enable request, if not yet delivered
  EXPECT_EQ(Lines(Form->Memo1), QStringList({"Memo1", "Sum:5050", "Err"}));
  // Both outcomes enable the control stored last.
  const std::vector<TChange> Expected = {
      EnableChange("Button1", false), EnableChange("Button5", false), LineChange("Sum:5050", false),
      EnableChange("Button5", true), LineChange("Err", false)};
  EXPECT_EQ(Watch.Changes, Expected);
  EXPECT_FALSE(Form->Button1->isEnabled());
  EXPECT_TRUE(Form->Button5->isEnabled());
}

TEST_F(Form1Test, AHandlerGivenASenderThatIsNoButtonThrowsAndChangesNothing) {
  QObject NotAWidget;
  QCheckBox OtherButtonClass;
  QObject* const Senders[] = {nullptr, &NotAWidget, Form->Memo1, &OtherButtonClass};
  for (QObject* Sender : Senders) {
    EXPECT_THROW(Form->Button1Click(Sender), platform::EInvalidCast);
    EXPECT_THROW(Form->Button5Click(Sender), platform::EInvalidCast);
  }
  EXPECT_TRUE(Form->Button1->isEnabled());
  EXPECT_TRUE(Form->Button5->isEnabled());
  // Had any of them started a run, a line would come before this Err.
  QTest::mouseClick(Form->Button5, Qt::LeftButton);
  ASSERT_TRUE(qttest::RunLoopUntil([&] { return Form->Memo1->blockCount() == 2; }));
  EXPECT_EQ(Lines(Form->Memo1), QStringList({"Memo1", "Err"}));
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
  TSimpleUI::Flush();  // its enable request, delivered to nothing
  EXPECT_EQ(Lines(Form->Memo1), QStringList({"Memo1", "Err", "Err"}));
  EXPECT_TRUE(Form->Button1->isEnabled());
  EXPECT_TRUE(Form->Button5->isEnabled());
}

TEST_F(Form1Test, AnExceptionEscapingAHandlerIsReportedAndTheWindowGoesOn) {
  qttest::TStreamCapture Stderr(std::cerr);
  QObject NotAButton;
  bool Thrown = false;
  QTimer::singleShot(0, &NotAButton, [&] {
    Thrown = true;
    Form->Button1Click(&NotAButton);
  });
  ASSERT_TRUE(qttest::RunLoopUntil([&] { return Thrown; }));
  EXPECT_EQ(Stderr.Text(), "exception in event handler: EInvalidCast: Invalid class typecast\n");

  QTest::mouseClick(Form->Button5, Qt::LeftButton);
  ASSERT_TRUE(qttest::RunLoopUntil([&] { return Form->Button5->isEnabled(); }));
  EXPECT_EQ(Lines(Form->Memo1), QStringList({"Memo1", "Err"}));
}

TEST_F(Form1Test, AMessageWithLineBreaksShowsAsSeveralLines) {
  Form->Logic().AddMessage("ClassName:EAbort\r\nTagID:0\r\nErrMsg:x");
  EXPECT_EQ(Lines(Form->Memo1), QStringList({"Memo1", "ClassName:EAbort", "TagID:0", "ErrMsg:x"}));
}

// Destroying the window while a summation runs: the outcome reaches the
// window while it still exists, and nothing of the manager's arrives later.
struct TDestroyCase {
  const char* Name;
  int TermPauseMs;
  int DelayMs;      // Qt's loop runs this long between the click and the destruction
  bool ExpectStop;  // false: the run may not have begun yet
};

void PrintTo(const TDestroyCase& Case, std::ostream* Out) { *Out << Case.Name; }

class Form1DestroyTest : public Form1Test, public testing::WithParamInterface<TDestroyCase> {};

TEST_P(Form1DestroyTest, DeliversTheOutcomeBeforeTheWindowIsGoneAndNothingAfter) {
  const TDestroyCase& Case = GetParam();
  Form->Logic().Mgt()->SumThread().SetTermPause(Case.TermPauseMs);
  TWatcher Watch(*Form);
  const auto Start = steady_clock::now();
  QTest::mouseClick(Form->Button1, Qt::LeftButton);
  // A run expected to stop must have begun: gated on its first term.
  if (Case.ExpectStop) {
    ASSERT_TRUE(qttest::RunLoopUntil([&] { return Form->Logic().Mgt()->SumThread().Sum() > 0; }));
  }
  if (Case.DelayMs > 0) QTest::qWait(Case.DelayMs);
  ASSERT_LT(steady_clock::now() - Start, milliseconds(100 * Case.TermPauseMs));  // still summing
  Form.reset();

  // A run that had begun ended with srStopped, and its line and enable request
  // were delivered during the destruction, after the window was hidden.
  std::vector<TChange> Expected = {EnableChange("Button1", false)};
  if (Watch.Changes.size() > 1 || Case.ExpectStop) {
    Expected.push_back(LineChange("Stop", false));
    Expected.push_back(EnableChange("Button1", true));
  }
  EXPECT_EQ(Watch.Changes, Expected);
  for (std::size_t I = 1; I < Watch.Changes.size(); ++I) EXPECT_FALSE(Watch.Changes[I].FormVisible);

  // The trap: every main-thread call from here on must be this barrier's. The
  // dispatcher delivers in posting order, one call at a time, so any item of
  // the manager still queued would reach the main thread first.
  std::atomic<bool> BarrierRan{false};
  TSimpleUI::Post(
      nullptr, [&](void*) { BarrierRan = true; }, nullptr);
  int LateCalls = 0;
  const auto Deadline = steady_clock::now() + std::chrono::seconds(20);
  while (!BarrierRan && steady_clock::now() < Deadline) {
    if (platform::CheckSynchronize(10) && !BarrierRan) ++LateCalls;
  }
  EXPECT_TRUE(BarrierRan);
  EXPECT_EQ(LateCalls, 0);
  QCoreApplication::processEvents();  // a wake-up left for the bridge finds nothing
  EXPECT_FALSE(platform::CheckSynchronize(0));
}

INSTANTIATE_TEST_SUITE_P(WhileSumming, Form1DestroyTest,
                         testing::Values(TDestroyCase{"RightAfterTheClick", 5, 0, false},
                                         TDestroyCase{"WellIntoTheRun", 10000, 300, true}),
                         [](const testing::TestParamInfo<TDestroyCase>& Info) {
                           return std::string(Info.param.Name);
                         });

}  // namespace

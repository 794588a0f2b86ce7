// SPDX-License-Identifier: MIT
// The application object: an exception that escapes an event handler on the
// main thread is reported on standard error and the event loop goes on; the
// program's icon is drawn for each size desktops ask for.
#include <link.h>

#include <QtCore/QEventLoop>
#include <QtCore/QObject>
#include <QtCore/QSize>
#include <QtCore/QTimer>
#include <QtGui/QIcon>
#include <QtGui/QImage>
#include <algorithm>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>

#include "QtTestSupport.h"
#include "StreamCapture.h"
#include "simplethreads/platform/Text.h"
#include "uApplication.h"

using namespace simplethreads;

namespace {

const auto* const QtEnvironment = qttest::AddAppEnvironment<TApplication>();

struct TThrowCase {
  const char* Name;
  std::function<void()> Throw;
  std::string Report;
};

TEST(TApplication, AnExceptionEscapingAnEventHandlerIsReportedAndTheLoopGoesOn) {
  const TThrowCase Cases[] = {
      {"EInvalidCast", [] { throw platform::EInvalidCast(); },
       "exception in event handler: EInvalidCast: Invalid class typecast\n"},
      {"std::runtime_error", [] { throw std::runtime_error("boom"); },
       "exception in event handler: runtime_error: boom\n"},
      {"not a std::exception", [] { throw 42; },
       "exception in event handler: other exception object\n"},
  };
  for (const TThrowCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    apptest::TStreamCapture Stderr(std::cerr);
    QObject Receiver;
    QEventLoop Loop;
    bool RanAfter = false;
    // Queued calls: delivered by the loop, one after the other, through notify.
    QTimer::singleShot(0, &Receiver, Case.Throw);
    QTimer::singleShot(0, &Receiver, [&] { RanAfter = true; });
    QTimer::singleShot(0, &Loop, [&] { Loop.exit(7); });
    EXPECT_EQ(Loop.exec(), 7);  // an escaped exception would leave exec instead
    EXPECT_TRUE(RanAfter);
    EXPECT_EQ(Stderr.Text(), Case.Report);
  }
}

// The image format plugins loaded into the process so far, by file name.
std::string LoadedImageFormatPlugins() {
  std::string Names;
  dl_iterate_phdr(
      [](dl_phdr_info* Info, size_t, void* Out) {
        const std::string Path = Info->dlpi_name ? Info->dlpi_name : "";
        if (Path.find("/imageformats/") != std::string::npos) {
          *static_cast<std::string*>(Out) += Path + " ";
        }
        return 0;
      },
      &Names);
  return Names;
}

// Each size is its own drawing, not one scaled: the icon holds exactly these
// sizes, and the image of each is that size, with its tile opaque in the middle.
TEST(TApplication, TheProgramsIconHasEachSize) {
  ASSERT_EQ(LoadedImageFormatPlugins(), "") << "loaded before the icon was read";
  const QIcon Icon = TApplication::ProgramIcon();
  ASSERT_FALSE(Icon.isNull()) << "no program icon";
  // Reading PNG files needs none: loading them all costs the start-up time.
  EXPECT_EQ(LoadedImageFormatPlugins(), "") << "loaded to read the icon";
  QList<QSize> Sizes = Icon.availableSizes();
  std::sort(Sizes.begin(), Sizes.end(),
            [](const QSize& A, const QSize& B) { return A.width() < B.width(); });
  std::string Listed;
  for (const QSize& Size : Sizes) {
    Listed += (Listed.empty() ? "" : " ") + std::to_string(Size.width()) + "x" +
              std::to_string(Size.height());
  }
  EXPECT_EQ(Listed, "16x16 22x22 24x24 32x32 48x48 64x64 128x128 256x256");
  for (const QSize& Size : Sizes) {
    SCOPED_TRACE(Size.width());
    const QImage Image = Icon.pixmap(Size).toImage();
    EXPECT_EQ(Image.size(), Size);
    EXPECT_EQ(qAlpha(Image.pixel(Size.width() / 2, Size.height() / 2)), 255);
  }
}

}  // namespace

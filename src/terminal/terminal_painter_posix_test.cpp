#include "terminal/terminal_painter_posix.h"

#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>

namespace terminal {
namespace {

using namespace std::chrono_literals;

// What reached the terminal, from either thread.
std::mutex sentLock;
std::string sent;
// The last letting go, as a signal's thread makes it, started by the next
// write just before that write is sent. Set before the thread starts and
// read after it is joined.
Painter* painterUnderTest = nullptr;
bool letGoArmed = false;
std::thread letGoThread;

void SendWhileTheLastLetGoRuns(int, std::string_view bytes) {
  if (letGoArmed) {
    letGoArmed = false;
    letGoThread = std::thread([] { painterUnderTest->LetGoFromSignal(-1); });
    // Time for a letting go that does not wait to be sent before this write.
    std::this_thread::sleep_for(50ms);
  }
  std::lock_guard guard(sentLock);
  sent += bytes;
}

class PainterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sent.clear();
    painterUnderTest = &painter_;
    painter_.Start(-1, COORD{20, 5}, console::Utf8Charset(), true);
  }
  void TearDown() override {
    if (letGoThread.joinable()) letGoThread.join();
  }

  // "hi" in light cyan at the start of the cursor's row.
  void PaintInColour() {
    CHAR_INFO cells[2]{};
    cells[0].Char.AsciiChar = 'h';
    cells[1].Char.AsciiChar = 'i';
    cells[0].Attributes = cells[1].Attributes = 0x0B;
    SMALL_RECT region{0, 4, 1, 4};
    painter_.Write(cells, COORD{2, 1}, COORD{0, 0}, &region);
  }

  Painter painter_{SendWhileTheLastLetGoRuns};
};

TEST_F(PainterTest, TheLastLetGoComesAfterThePaintingUnderWay) {
  PaintInColour();
  letGoArmed = true;
  painter_.Flush();
  letGoThread.join();
  const auto text = sent.find("hi");
  const auto reset = sent.rfind("\x1b[0m");
  ASSERT_NE(text, std::string::npos);
  ASSERT_NE(reset, std::string::npos) << "no reset of the colours";
  EXPECT_GT(reset, text) << "colours reset before the text came";
}

TEST_F(PainterTest, NothingIsSentAfterTheLastLetGo) {
  PaintInColour();
  painter_.LetGoFromSignal(-1);
  const std::string before = sent;
  PaintInColour();
  painter_.Flush();
  painter_.LetGo();
  EXPECT_EQ(sent, before);
}

}  // namespace
}  // namespace terminal

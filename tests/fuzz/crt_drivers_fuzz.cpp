// Any sequence of console input records through the line reader: it always
// returns, and the line stays inside its buffer.
#include <cstdint>
#include <cstdlib>

#include "crt/crt_drivers.h"
#include "crt/crt_state.h"
#include "rtl/halt.h"
#include "rtl/io_result.h"
#include "fakes/memory_console.h"
#include "support/console_session.h"

// Each fuzz input becomes a queue of console records, then one console line read.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fakes::MemoryConsole console(30, 5);
  const testing_support::ConsoleSession session(console, true);
  static constexpr WORD Kinds[] = {KEY_EVENT, MOUSE_EVENT, WINDOW_BUFFER_SIZE_EVENT, MENU_EVENT,
                                   FOCUS_EVENT};
  // Each four bytes make one record; 1 to 3 trailing bytes are dropped.
  for (std::size_t i = 0; i + 3 < size; i += 4) {
    INPUT_RECORD record{};
    // A top bit picks the kind by data[i] % 5: 0x83 gives 131 % 5 = 1, MOUSE_EVENT; otherwise it
    // is a key event.
    record.EventType = (data[i] & 0x80) != 0 ? Kinds[data[i] % 5] : KEY_EVENT;
    record.Event.KeyEvent.bKeyDown = data[i] & 1;
    record.Event.KeyEvent.wVirtualKeyCode = data[i + 1];
    record.Event.KeyEvent.uChar.AsciiChar = static_cast<char>(data[i + 2]);
    record.Event.KeyEvent.dwControlKeyState = data[i + 3];
    console.QueueInput(record);
  }
  crt::ConsoleReadLine(rtl::Input);
  // Abort reports a failure to the fuzzer: the line's end past its buffer, or a read position left
  // off 0.
  if (rtl::Input.BufEnd > rtl::Input.BufSize || rtl::Input.BufPos != 0) std::abort();
  return 0;
}

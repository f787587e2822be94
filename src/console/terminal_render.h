// Turns console cells into the bytes a terminal needs to show them.
//
// The only sequences sent:
//   ESC [ row ; col H     move the cursor (1-based)
//   CR                    move the cursor to the start of its row
//   ESC [ 0 ; fg ; bg m   set the colours from scratch (0 alone, or with
//                         one of them, where the others are the defaults)
//   ESC [ fg m, ESC [ bg m, ESC [ fg ; bg m   change one or both colours
//   ESC [ 0 m             back to the terminal's own colours
// A row blanked on black is blanked in the terminal's default colours
// (39, 49); text keeps its own.
//   LF                    on the bottom row: scroll everything up one row
//   ESC [ 2 K             blank the cursor's row in the current background
//   BEL                   ring the bell
// Cell bytes are never sent as they are: each becomes the glyph code page
// 437 shows for it, in the terminal's character set or as a stand-in, so no
// text can act as a terminal control.
#pragma once

#include <string>

#include "console/terminal_charset.h"
#include "win/win_api.h"

namespace console {

class TerminalRenderer {
 public:
  // `charset` must outlive the renderer. Without `colors` no colour is ever
  // sent (as NO_COLOR asks), and the layout is the same.
  explicit TerminalRenderer(const TerminalCharset& charset, bool colors = true)
      : charset_(&charset), colors_(colors) {}

  // Paints `count` cells from column x of row y, on a screen `columns` wide.
  void Cells(int x, int y, const CHAR_INFO* cells, int count, int columns);
  // Scrolls the whole screen up one row; the new bottom row is blank in
  // the background of `fill`, or the terminal's own where that is black.
  void ScrollUp(int bottomRow, WORD fill);
  void MoveCursor(int x, int y);
  void Bell();
  // The terminal's cursor or colours may have changed behind our back.
  void Forget();
  // Back to the terminal's colours.
  void ResetColors();

  // The bytes gathered since the last call.
  std::string Take();
  bool HasPending() const { return !out_.empty(); }
  std::size_t PendingSize() const { return out_.size(); }

 private:
  void SetAttribute(WORD attr);
  void SetFill(WORD attr);
  void SetColors(int fg, int bg);
  void AppendGlyph(unsigned char byte);

  const TerminalCharset* charset_;
  bool colors_;
  std::string out_;
  int fg_ = -1;  // the SGR colours set; -1 unknown
  int bg_ = -1;
  int x_ = -1;  // unknown
  int y_ = -1;
};

// The ANSI number (0-7) of a Windows colour's low three bits: Windows counts
// blue as 1 and red as 4, ANSI the other way round.
int AnsiColor(int windowsColor);

}  // namespace console

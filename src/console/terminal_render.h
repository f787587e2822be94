// Turns console cells into the bytes a terminal needs to show them, moving
// only from where the terminal's cursor stands: along its row and down,
// never to a row or column by number, so that nothing about where the
// terminal has its cursor needs to be known, or asked.
//
// The only sequences sent:
//   spaces, then CR       at the start: to the start of a row of our own (a
//                         row's width of spaces leaves a cursor at column 1
//                         where it is, and moves one in the middle of a row,
//                         where the shell left it, to the next)
//   CR                    to the start of the cursor's row
//   BS                    one column back (a few at the most)
//   ESC [ n C             n columns on (ESC [ C for one)
//   LF                    down one row; on the bottom row everything moves
//                         up one, into the terminal's history
//   ESC [ 2 K             blank the cursor's row in the current background,
//                         on every row the cursor goes down to
//   ESC [ 0 ; fg ; bg m   set the colours from scratch (0 alone, or with
//                         one of them, where the others are the defaults)
//   ESC [ fg m, ESC [ bg m, ESC [ fg ; bg m   change one or both colours
//   ESC [ 0 m             back to the terminal's own colours
//   BEL                   ring the bell
// A row blanked on black is blanked in the terminal's default colours
// (39, 49); text keeps its own.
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

  // Starts on a row of our own, which is row `row` of a screen `columns`
  // wide from now on. Nothing is painted before.
  void FreshRow(int columns, int row);
  // Paints `count` cells from column x of row y, on a screen `columns` wide;
  // a row above the cursor's is not painted, as no move goes up.
  void Cells(int x, int y, const CHAR_INFO* cells, int count, int columns);
  // Scrolls the whole screen up one row; the new bottom row is blank in
  // the background of `fill`, or the terminal's own where that is black.
  void ScrollUp(int bottomRow, WORD fill);
  // Along the cursor's row, or down; a move up is not made.
  void MoveCursor(int x, int y);
  void Bell();
  // The terminal's cursor and colours may have changed behind our back (a
  // stop): nothing is painted until FreshRow.
  void Forget();
  // The cursor is still on row `row`, but its column may have moved (the
  // terminal was resized).
  void ForgetColumn(int row);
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
  int x_ = -1;  // the cursor's column; -1 unknown, the row still known
  int y_ = -1;  // the cursor's row; -1 unknown
};

// The ANSI number (0-7) of a Windows colour's low three bits: Windows counts
// blue as 1 and red as 4, ANSI the other way round.
int AnsiColor(int windowsColor);

}  // namespace console

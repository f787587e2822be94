/*
 * Text files built on a buffer and three routines. Write and WriteLn first take the statement
 * step, where a requested halt may run. They then check that the file is open for output, fill the
 * buffer through PutBytes, which calls InOutFunc each time the buffer is full, and end with
 * FlushFunc. Close sends what is left through InOutFunc and then calls CloseFunc. Errors go to the
 * pending IOResult. The three standard files are bound to the process's handles with routines that
 * never report.
 */
#include "rtl/text_file.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "rtl/io_result.h"

namespace rtl {

TextRec Input{};
TextRec Output{};
TextRec ErrOutput{};

namespace {

// Loaded relaxed: only the function pointer itself is read through it.
std::atomic<StatementStep> statementStep{nullptr};

void TakeStatementStep() {
  if (const StatementStep step = statementStep.load(std::memory_order_relaxed)) step();
}

// Output on a plain handle. Its failures are deliberately not reported: the
// program's messages must never turn into a pending result that the next
// file operation would mistake for its own.
int HandleWrite(TextRec& rec) {
  // BufPos is cleared even when WriteFile takes fewer bytes, so PutBytes never finds this routine
  // leaving the buffer full.
  if (rec.BufPos > 0) {
    DWORD written = 0;
    win::WriteFile(rec.Handle, rec.BufPtr, rec.BufPos, &written, nullptr);
  }
  rec.BufPos = 0;
  return 0;
}

// The standard handles belong to whoever started us; closing the text file
// leaves them open.
int HandleClose(TextRec&) {
  return 0;
}

void BindHandle(TextRec& rec, DWORD which, std::uint16_t mode) {
  // Resetting the whole record first drops any routine or state left from an earlier binding. An
  // input record gets no write routines, so writing to it fails in CanWrite.
  rec = TextRec{};
  rec.Handle = win::GetStdHandle(which);
  rec.Mode = mode;
  rec.Flags = tfCRLF;
  rec.BufSize = TextBufferSize;
  rec.BufPtr = rec.Buffer.data();
  if (mode == fmOutput) {
    rec.InOutFunc = HandleWrite;
    rec.FlushFunc = HandleWrite;
  }
  rec.CloseFunc = HandleClose;
}

void Open(TextRec& rec, std::uint16_t mode) {
  // A record that is already open is closed first. Without an OpenFunc the record stays closed and
  // ErrorFileNotOpen is left pending.
  if (rec.Mode != fmClosed) Close(rec);
  rec.Mode = mode;
  rec.BufPos = 0;
  rec.BufEnd = 0;
  if (rec.OpenFunc == nullptr) {
    rec.Mode = fmClosed;
    SetInOutRes(ErrorFileNotOpen);
    return;
  }
  if (const int error = rec.OpenFunc(rec)) {
    rec.Mode = fmClosed;
    SetInOutRes(error);
  }
}

bool CanWrite(const TextRec& rec) {
  // An output record with no InOutFunc is refused without setting any error.
  if (rec.Mode == fmOutput) return rec.InOutFunc != nullptr;
  SetInOutRes(rec.Mode == fmClosed ? ErrorFileNotOpen : ErrorFileNotOpenForOutput);
  return false;
}

void PutBytes(TextRec& rec, std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t room = rec.BufSize - rec.BufPos;
    // With 5 bytes of room and 12 to write, 5 are copied, InOutFunc empties the buffer, and the
    // other 7 wait in the buffer for EndStatement or the next fill.
    const std::size_t n = std::min(room, bytes.size());
    std::memcpy(rec.BufPtr + rec.BufPos, bytes.data(), n);
    rec.BufPos += static_cast<std::uint32_t>(n);
    bytes.remove_prefix(n);
    if (rec.BufPos == rec.BufSize) {
      const int error = rec.InOutFunc(rec);
      // A routine that failed or left the buffer full gets no more bytes.
      if (error != 0 || rec.BufPos >= rec.BufSize) {
        rec.BufPos = 0;
        SetInOutRes(error != 0 ? error : ErrorDiskWrite);
        return;
      }
    }
  }
}

void EndStatement(TextRec& rec) {
  if (rec.Mode == fmOutput && rec.FlushFunc != nullptr) {
    SetInOutRes(rec.FlushFunc(rec));
  }
}

}  // namespace

void InitStdFiles() {
  BindHandle(Input, STD_INPUT_HANDLE, fmInput);
  BindHandle(Output, STD_OUTPUT_HANDLE, fmOutput);
  BindHandle(ErrOutput, STD_ERROR_HANDLE, fmOutput);
}

void BindStdHandle(TextRec& rec, DWORD which) {
  BindHandle(rec, which, fmOutput);
}

void OpenForInput(TextRec& rec) {
  Open(rec, fmInput);
}

void OpenForOutput(TextRec& rec) {
  Open(rec, fmOutput);
}

void SetStatementStep(StatementStep step) {
  statementStep.store(step, std::memory_order_relaxed);
}

void Write(TextRec& rec, std::string_view text) {
  // The step comes before the check, so a requested halt also runs at a write to a closed file.
  TakeStatementStep();
  if (!CanWrite(rec)) return;
  PutBytes(rec, text);
  EndStatement(rec);
}

void WriteLn(TextRec& rec) {
  TakeStatementStep();
  if (!CanWrite(rec)) return;
  // The line break follows the tfCRLF flag: CR LF when it is set, LF alone when it is not.
  PutBytes(rec, (rec.Flags & tfCRLF) != 0 ? std::string_view("\r\n") : std::string_view("\n"));
  EndStatement(rec);
}

void Close(TextRec& rec) {
  // Closing a closed record is ErrorFileNotOpen. When the final write fails, CloseFunc is skipped,
  // but the record ends up closed either way.
  if (rec.Mode == fmClosed) {
    SetInOutRes(ErrorFileNotOpen);
    return;
  }
  int error = 0;
  if (rec.Mode == fmOutput && rec.InOutFunc != nullptr) error = rec.InOutFunc(rec);
  if (error == 0 && rec.CloseFunc != nullptr) error = rec.CloseFunc(rec);
  rec.Mode = fmClosed;
  SetInOutRes(error);
}

bool SetLineBreakCRLF(TextRec& rec, bool crlf) {
  // The flag changes only while the record is closed; otherwise nothing changes and the call
  // returns false.
  if (rec.Mode != fmClosed) return false;
  rec.Flags = static_cast<std::uint16_t>(crlf ? rec.Flags | tfCRLF : rec.Flags & ~tfCRLF);
  return true;
}

}  // namespace rtl

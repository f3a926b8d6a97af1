// The recording: one text line per library call as the program made it and
// as the vendor's library answered it. The recording library writes it and
// the replay reads it, both through this file, so the two cannot drift.
//
//   <us> <Operation> key=value ...
//
// <us> is the microsecond clock at the call's entry. Handles are 8 hex
// digits, byte fields lowercase hex without blanks. A run of empty queue
// polls (status 0, nothing waiting) is one CheckRxQueue line stamped with
// its first poll and carrying polls= and last= (fixed widths).
// Lines that do not start with a digit, and lines whose second word is not
// an operation (start, file, vendor, ... : recording_notes.h), are notes for
// the reader; a note ending in a path may be as long as the path.
//
// Every reader (the replay, the report) cuts the text into lines and reads
// each one through ReadRecordingLine, so they take every line alike.
#pragma once

#include <cstddef>
#include <cstdint>

#include "device/library_operations.h"
#include "tools/support/recording_format/recording_notes.h"

// Longest byte field: a whole device string buffer.
constexpr uint32_t kRecordedBytesMax = 256;
// A formatted call line never exceeds this, newline included; the reader
// refuses any longer call, so nothing it reads is larger than the buffers it
// fills.
constexpr uint32_t kRecordedLineMax = 2 * kRecordedBytesMax + 256;
// The longest path a note may end in, in UTF-8: the long form's 32,767
// UTF-16 units, at most three bytes each. A customer's program may stand
// that deep, and its recording must still be read.
constexpr uint32_t kRecordedPathBytesMax = 3 * 32767;
// A note never exceeds this, newline included: its words and one whole
// path. The reader refuses any longer line.
constexpr uint32_t kRecordedNoteMax = kRecordedPathBytesMax + 512;
// The largest recording any reader takes, as text: a whole update records
// about 2 MB, so this holds several, and bounds what a damaged or made-up
// file can make a reader hold.
constexpr uint32_t kRecordingBytesMax = 16u << 20;

// One call. Which fields a line carries depends on the operation:
//   CountDevices    st count
//   GetDeviceString index selector st data (the string through its NUL)
//   OpenDevice      index st handle (what the handle holds afterwards)
//   CloseDevice     handle st
//   ReadDevice      handle want st got data (min(got, want) bytes)
//   WriteDevice     handle len st sent data (the packet)
//   FlushDevice     handle send receive st
//   CheckRxQueue    handle st waiting qstatus [polls last]
struct RecordedCall {
  LibraryOperation op;
  uint64_t timeUs;
  uint32_t handle;
  uint32_t index;     // device index of GetDeviceString and OpenDevice
  uint32_t selector;  // GetDeviceString
  uint32_t status;
  uint32_t count;     // device count, bytes sent, bytes read, bytes waiting
  uint32_t length;    // bytes wanted (read), bytes to send (write)
  uint32_t flags[2];  // FlushDevice's two flags; CheckRxQueue's status word in [0]
  uint32_t polls;     // CheckRxQueue: 0 for a single poll, else the run's length
  uint64_t lastUs;    // CheckRxQueue run: its last poll
  uint8_t bytes[kRecordedBytesMax];
  uint32_t byteCount;
};

// Formats the call as one line with its newline into `line`
// (kRecordedLineMax bytes); returns the line's length.
uint32_t FormatRecordedCall(const RecordedCall& call, char* line);

// Reads one line (without its newline). True when it is a call; false for
// a note or a line it cannot read, with `isNote` telling which.
bool ParseRecordedCall(const char* line, uint32_t length, RecordedCall* call, bool* isNote);

// The same, and for a line it cannot read `why` says what is wrong with it.
// A call line is read only whole and sound: each of its operation's fields
// once and no other, numbers as wide as the library's values, and no more
// bytes than the call moved (a read's want and got, a write's len).
bool ReadRecordedCall(const char* line, uint32_t length, RecordedCall* call, bool* isNote,
                      char* why, uint32_t whyBytes);

// What a line of a recording is.
enum class RecordedLineKind { Call, Note, Broken };

// The one reader of a line (without its newline; a CR before it is
// dropped): a call, read into `call`; a note, into `note` (its place and
// path point into `line`; a line that is no sound note of a known kind, a
// blank or a comment, reads as an Other note); or Broken, with `why`: a
// line longer than any the writer makes, a line with a control byte (any
// byte below 0x20 but a tab, or 0x7F: a NUL from a damaged disk), or a call
// that cannot be read whole (ReadRecordedCall).
RecordedLineKind ReadRecordingLine(const char* line, uint32_t length, RecordedCall* call,
                                   RecordedNote* note, char* why, uint32_t whyBytes);

// The text's lines in turn, `at` from 0: after a byte-order mark, each up
// to its newline; a CR before the newline is not the line's, and a last
// line without a newline is one. False once the text is used up. A line
// longer than kRecordedNoteMax is given as kRecordedNoteMax bytes, which
// ReadRecordingLine refuses.
bool NextRecordingLine(const char* text, size_t length, size_t* at, const char** line,
                       uint32_t* lineLength);

// A recording's lines start after a UTF-8 byte-order mark, which an editor
// may put before the first when an engineer saves a copy: the mark's
// length when `text` starts with one, else 0.
uint32_t ByteOrderMarkBytes(const char* text, size_t length);

// The number of bytes a device string occupies: through its first NUL, or
// the whole buffer when it has none.
uint32_t DeviceStringBytes(const uint8_t* buffer, uint32_t bufferBytes);

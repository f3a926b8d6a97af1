// The notes of a recording: each kind written and read back through the one
// pair of functions, and the lines a reader must refuse.
#include "tools/support/recording_format/recording_notes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tools/support/recording_format/recording_format.h"

namespace {

std::string Text(const char* text, uint32_t bytes) { return std::string(text, bytes); }

struct Written {
  const char* line;  // without its newline
  RecordedNote note;
};

RecordedNote With(NoteKind kind, uint64_t us, uint32_t number, const char* place,
                  const char* path) {
  RecordedNote n = MakeNote(kind, us);
  n.number = number;
  n.place = place;
  n.placeBytes = static_cast<uint32_t>(std::strlen(place));
  n.path = path;
  n.pathBytes = static_cast<uint32_t>(std::strlen(path));
  return n;
}

TEST(RecordingNotes, EachKindIsWrittenAsOneLineAndReadBackWhole) {
  RecordedNote pending = MakeNote(NoteKind::Pending, 9);
  pending.op = LibraryOperation::CheckRxQueue;
  const Written cases[] = {
      {"12 start recording=1 pid=4242 exe=C:\\Program Files\\Gatewright\\Gatewright.exe",
       With(NoteKind::Start, 12, 4242, "", "C:\\Program Files\\Gatewright\\Gatewright.exe")},
      {"12 file-refused folder=exe error=5", With(NoteKind::FileRefused, 12, 5, "exe", "")},
      {"12 file folder=temp path=C:\\Temp\\a b.txt",
       With(NoteKind::File, 12, 0, "temp", "C:\\Temp\\a b.txt")},
      {"13 vendor loaded path=C:\\x\\SiUSBXp.vendor.dll",
       With(NoteKind::Vendor, 13, 0, "", "C:\\x\\SiUSBXp.vendor.dll")},
      {"18446744073709551615 slow-write ms=3001",
       With(NoteKind::SlowWrite, ~0ull, 3001, "", "")},
      {"9 pending CheckRxQueue", pending},
      {"14 lost calls=120", With(NoteKind::Lost, 14, 120, "", "")},
      {"15 test-stall exchange=3304", With(NoteKind::TestStall, 15, 3304, "", "")},
      {"20 end", MakeNote(NoteKind::End, 20)},
  };
  for (const Written& w : cases) {
    SCOPED_TRACE(w.line);
    char line[kRecordedNoteMax];
    const uint32_t length = FormatRecordedNote(w.note, line, sizeof line);
    ASSERT_GT(length, 0u);
    EXPECT_EQ(Text(line, length), std::string(w.line) + "\n");

    RecordedNote read;
    char why[96] = "";
    ASSERT_TRUE(ReadRecordedNote(w.line, static_cast<uint32_t>(std::strlen(w.line)), &read, why,
                                 sizeof why))
        << why;
    EXPECT_EQ(read.kind, w.note.kind);
    EXPECT_EQ(read.timeUs, w.note.timeUs);
    EXPECT_EQ(read.number, w.note.number);
    EXPECT_EQ(Text(read.place, read.placeBytes), Text(w.note.place, w.note.placeBytes));
    EXPECT_EQ(Text(read.path, read.pathBytes), Text(w.note.path, w.note.pathBytes));
    if (w.note.kind == NoteKind::Pending) {
      EXPECT_EQ(read.op, w.note.op);
    }
  }
}

TEST(RecordingNotes, ANoteOfAnotherKindReadsAsOther) {
  // The earlier library's note for a vendor file it could not load, and
  // whatever a later library may add.
  for (const char* line : {"5 vendor-missing error=126", "5 calibrate x=1", "5 end-of-day"}) {
    RecordedNote note;
    char why[96] = "";
    ASSERT_TRUE(ReadRecordedNote(line, static_cast<uint32_t>(std::strlen(line)), &note, why,
                                 sizeof why))
        << line << ": " << why;
    EXPECT_EQ(note.kind, NoteKind::Other) << line;
    EXPECT_EQ(note.timeUs, 5u);
  }
}

TEST(RecordingNotes, ANoteWithoutItsFieldsIsRefusedWithAReason) {
  const char* refused[] = {
      "start recording=1 pid=1 exe=x",          // no stamp
      "12",                                     // a stamp alone
      "12 start recording=2 pid=1 exe=x",       // a format this reader does not know
      "12 start recording=1 pid=4294967296 exe=x",  // wider than a process id
      "12 start recording=1 pid=1 exe=",        // no path
      "12 file folder=temp",                    // no path
      "12 file-refused folder=exe error=5 more",  // a field too many
      "12 vendor missing path=x",
      "12 slow-write ms=",
      "12 slow-write ms=12x",
      "12 pending Frobnicate",
      "12 lost calls=",
      "12 test-stall",
      "12 end now",
      "99999999999999999999 end",               // wider than the clock
  };
  for (const char* line : refused) {
    RecordedNote note;
    char why[96] = "";
    EXPECT_FALSE(ReadRecordedNote(line, static_cast<uint32_t>(std::strlen(line)), &note, why,
                                  sizeof why))
        << line;
    EXPECT_NE(why[0], '\0') << line;
  }
}

TEST(RecordingNotes, ANoteThatDoesNotFitIsNotWrittenInPart) {
  const RecordedNote note = With(NoteKind::File, 1, 0, "temp", "C:\\a\\long\\path.txt");
  char line[16];
  EXPECT_EQ(FormatRecordedNote(note, line, sizeof line), 0u);
  EXPECT_EQ(FormatRecordedNote(MakeNote(NoteKind::Other, 1), line, sizeof line), 0u);
}

TEST(RecordingNotes, TheNameIsTheTimeAndFromTheSecondTryANumber) {
  const RecordingTime t = {2026, 12, 3, 9, 5, 7};
  char name[kRecordingNameBytes];
  FormatRecordingName(t, 1, name);
  EXPECT_STREQ(name, "gatewright-recording-20261203-090507.txt");
  FormatRecordingName(t, 2, name);
  EXPECT_STREQ(name, "gatewright-recording-20261203-090507-2.txt");
  FormatRecordingName(t, 4294967295u, name);
  EXPECT_STREQ(name, "gatewright-recording-20261203-090507-4294967295.txt");
}

}  // namespace

#include "tools/support/recording_format/recording_notes.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

struct NoteWords {
  NoteKind kind;
  const char* word;  // the note's second word, after the stamp
};
const NoteWords kNoteWords[] = {
    {NoteKind::Start, "start"},         {NoteKind::File, "file"},
    {NoteKind::FileRefused, "file-refused"}, {NoteKind::Vendor, "vendor"},
    {NoteKind::SlowWrite, "slow-write"}, {NoteKind::Pending, "pending"},
    {NoteKind::Lost, "lost"},           {NoteKind::TestStall, "test-stall"},
    {NoteKind::End, "end"},
};

const char* WordOf(NoteKind kind) {
  for (const NoteWords& w : kNoteWords) {
    if (w.kind == kind) return w.word;
  }
  return nullptr;
}

// The line as it is read: a cursor over its words.
struct Cursor {
  const char* at;
  const char* end;
};

bool Refuse(char* why, uint32_t whyBytes, const char* text) {
  if (whyBytes > 0) std::snprintf(why, whyBytes, "%s", text);
  return false;
}

// Digits up to the next blank or the end, at most `largest`.
bool ReadNumber(Cursor* c, uint64_t largest, uint64_t* value) {
  uint64_t v = 0;
  const char* start = c->at;
  while (c->at < c->end && *c->at >= '0' && *c->at <= '9') {
    const uint64_t digit = static_cast<uint64_t>(*c->at - '0');
    if (v > (largest - digit) / 10) return false;
    v = v * 10 + digit;
    ++c->at;
  }
  *value = v;
  return c->at > start && (c->at == c->end || *c->at == ' ');
}

// The word up to the next blank or the end.
void ReadWord(Cursor* c, const char** word, uint32_t* length) {
  *word = c->at;
  while (c->at < c->end && *c->at != ' ') ++c->at;
  *length = static_cast<uint32_t>(c->at - *word);
}

// " key=" then a value: the blank and the key are consumed.
bool Key(Cursor* c, const char* key) {
  const size_t keyLength = std::strlen(key);
  if (c->end - c->at < static_cast<ptrdiff_t>(keyLength + 2) || c->at[0] != ' ' ||
      std::memcmp(c->at + 1, key, keyLength) != 0 || c->at[1 + keyLength] != '=') {
    return false;
  }
  c->at += keyLength + 2;
  return true;
}

bool KeyNumber(Cursor* c, const char* key, uint32_t* value) {
  uint64_t v = 0;
  if (!Key(c, key) || !ReadNumber(c, 0xFFFFFFFFull, &v)) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

bool KeyWord(Cursor* c, const char* key, const char** word, uint32_t* length) {
  if (!Key(c, key)) return false;
  ReadWord(c, word, length);
  return *length > 0;
}

// The rest of the line, blanks and all; a path is never empty.
bool KeyPath(Cursor* c, const char* key, const char** path, uint32_t* length) {
  if (!Key(c, key)) return false;
  *path = c->at;
  *length = static_cast<uint32_t>(c->end - c->at);
  c->at = c->end;
  return *length > 0;
}

bool ReadFields(Cursor* c, RecordedNote* note) {
  switch (note->kind) {
    case NoteKind::Start:
      return Key(c, "recording") && c->at < c->end && *c->at++ == '1' &&
             KeyNumber(c, "pid", &note->number) && KeyPath(c, "exe", &note->path, &note->pathBytes);
    case NoteKind::FileRefused:
      return KeyWord(c, "folder", &note->place, &note->placeBytes) &&
             KeyNumber(c, "error", &note->number);
    case NoteKind::File:
      return KeyWord(c, "folder", &note->place, &note->placeBytes) &&
             KeyPath(c, "path", &note->path, &note->pathBytes);
    case NoteKind::Vendor: {
      const char* word = nullptr;
      uint32_t length = 0;
      if (c->at == c->end || *c->at++ != ' ') return false;
      ReadWord(c, &word, &length);
      return length == 6 && std::memcmp(word, "loaded", 6) == 0 &&
             KeyPath(c, "path", &note->path, &note->pathBytes);
    }
    case NoteKind::SlowWrite:
      return KeyNumber(c, "ms", &note->number);
    case NoteKind::Lost:
      return KeyNumber(c, "calls", &note->number);
    case NoteKind::TestStall:
      return KeyNumber(c, "exchange", &note->number);
    case NoteKind::Pending: {
      const char* word = nullptr;
      uint32_t length = 0;
      if (c->at == c->end || *c->at++ != ' ') return false;
      ReadWord(c, &word, &length);
      for (int k = 0; k < kLibraryOperationCount; ++k) {
        const char* name = OperationName(static_cast<LibraryOperation>(k));
        if (std::strlen(name) == length && std::memcmp(word, name, length) == 0) {
          note->op = static_cast<LibraryOperation>(k);
          return true;
        }
      }
      return false;
    }
    case NoteKind::End:
      return true;
    case NoteKind::Other:
      c->at = c->end;
      return true;
  }
  return false;
}

}  // namespace

RecordedNote MakeNote(NoteKind kind, uint64_t timeUs) {
  RecordedNote note = {};
  note.kind = kind;
  note.timeUs = timeUs;
  note.op = LibraryOperation::CountDevices;
  note.place = "";
  note.path = "";
  return note;
}

uint32_t FormatRecordedNote(const RecordedNote& note, char* line, uint32_t lineBytes) {
  const char* word = WordOf(note.kind);
  if (word == nullptr || lineBytes == 0) return 0;
  const auto stamp = static_cast<unsigned long long>(note.timeUs);
  const int placeBytes = static_cast<int>(note.placeBytes);
  const int pathBytes = static_cast<int>(note.pathBytes);
  int length = 0;
  switch (note.kind) {
    case NoteKind::Start:
      length = std::snprintf(line, lineBytes, "%llu start recording=1 pid=%lu exe=%.*s\n", stamp,
                             static_cast<unsigned long>(note.number), pathBytes, note.path);
      break;
    case NoteKind::FileRefused:
      length = std::snprintf(line, lineBytes, "%llu file-refused folder=%.*s error=%lu\n", stamp,
                             placeBytes, note.place, static_cast<unsigned long>(note.number));
      break;
    case NoteKind::File:
      length = std::snprintf(line, lineBytes, "%llu file folder=%.*s path=%.*s\n", stamp,
                             placeBytes, note.place, pathBytes, note.path);
      break;
    case NoteKind::Vendor:
      length = std::snprintf(line, lineBytes, "%llu vendor loaded path=%.*s\n", stamp, pathBytes,
                             note.path);
      break;
    case NoteKind::SlowWrite:
      length = std::snprintf(line, lineBytes, "%llu slow-write ms=%lu\n", stamp,
                             static_cast<unsigned long>(note.number));
      break;
    case NoteKind::Pending:
      length = std::snprintf(line, lineBytes, "%llu pending %s\n", stamp, OperationName(note.op));
      break;
    case NoteKind::Lost:
      length = std::snprintf(line, lineBytes, "%llu lost calls=%lu\n", stamp,
                             static_cast<unsigned long>(note.number));
      break;
    case NoteKind::TestStall:
      length = std::snprintf(line, lineBytes, "%llu test-stall exchange=%lu\n", stamp,
                             static_cast<unsigned long>(note.number));
      break;
    case NoteKind::End:
      length = std::snprintf(line, lineBytes, "%llu end\n", stamp);
      break;
    case NoteKind::Other:
      return 0;
  }
  if (length <= 0 || static_cast<uint32_t>(length) >= lineBytes) return 0;
  return static_cast<uint32_t>(length);
}

bool ReadRecordedNote(const char* line, uint32_t length, RecordedNote* note, char* why,
                      uint32_t whyBytes) {
  Cursor c = {line, line + length};
  uint64_t stamp = 0;
  if (!ReadNumber(&c, ~0ull, &stamp)) return Refuse(why, whyBytes, "no time stamp");
  if (c.at == c.end) return Refuse(why, whyBytes, "a time stamp alone");
  ++c.at;
  const char* word = nullptr;
  uint32_t wordLength = 0;
  ReadWord(&c, &word, &wordLength);
  *note = MakeNote(NoteKind::Other, stamp);
  for (const NoteWords& w : kNoteWords) {
    if (std::strlen(w.word) == wordLength && std::memcmp(word, w.word, wordLength) == 0) {
      note->kind = w.kind;
    }
  }
  if (!ReadFields(&c, note) || c.at != c.end) {
    char text[64];
    std::snprintf(text, sizeof text, "a %s note without its fields", WordOf(note->kind));
    return Refuse(why, whyBytes, text);
  }
  return true;
}

void FormatRecordingName(const RecordingTime& t, uint32_t attempt, char* name) {
  int length = std::snprintf(name, kRecordingNameBytes, "gatewright-recording-%04u%02u%02u-%02u%02u%02u",
                             t.year % 10000, t.month % 100, t.day % 100, t.hour % 100,
                             t.minute % 100, t.second % 100);
  if (attempt > 1) {
    length += std::snprintf(name + length, kRecordingNameBytes - length, "-%lu",
                            static_cast<unsigned long>(attempt));
  }
  std::snprintf(name + length, kRecordingNameBytes - length, ".txt");
}

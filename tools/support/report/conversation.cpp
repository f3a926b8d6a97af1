#include "tools/support/report/conversation.h"

#include "tools/support/recording_format/recording_format.h"

std::vector<SentAndAnswered> ReadConversation(const char* text, size_t length) {
  std::vector<SentAndAnswered> conversation;
  bool replyRead = false;
  RecordedCall call;
  RecordedNote note;
  char why[8];
  size_t at = 0;
  const char* line = nullptr;
  uint32_t lineLength = 0;
  // Only what the report took is compared: its reader has refused the
  // recording already if any line is broken.
  while (NextRecordingLine(text, length, &at, &line, &lineLength)) {
    if (ReadRecordingLine(line, lineLength, &call, &note, why, sizeof why) !=
        RecordedLineKind::Call) {
      continue;
    }
    const std::string bytes(reinterpret_cast<const char*>(call.bytes), call.byteCount);
    if (call.op == LibraryOperation::WriteDevice) {
      conversation.push_back({bytes, ""});
      replyRead = false;
    } else if (call.op == LibraryOperation::ReadDevice && !conversation.empty() && !replyRead) {
      // Only the exchange's first read is its reply, as the report reads it.
      conversation.back().reply = bytes;
      replyRead = true;
    }
  }
  return conversation;
}

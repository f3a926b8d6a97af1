#include "tools/support/report/conversation.h"

#include "tools/support/recording_format/recording_format.h"
#include "tools/support/report/recording_lines.h"

std::vector<SentAndAnswered> ReadConversation(const char* text, size_t length) {
  std::vector<SentAndAnswered> conversation;
  bool replyRead = false;
  RecordedCall call;
  bool isNote = false;
  size_t at = ByteOrderMarkBytes(text, length);
  while (at < length) {
    const TextLine line = NextLine(text, length, &at);
    if (!ParseRecordedCall(line.start, static_cast<uint32_t>(line.length), &call, &isNote)) {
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

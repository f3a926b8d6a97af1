#include "tools/support/report/first_difference.h"

#include <algorithm>

#include "tools/support/report/report_text.h"

namespace {

bool SameExchange(const Attempt& a, const Attempt& b, size_t i) {
  const Exchange& x = a.recording.exchanges[i];
  const Exchange& y = b.recording.exchanges[i];
  const SentAndAnswered& p = a.recording.conversation[i];
  const SentAndAnswered& q = b.recording.conversation[i];
  return p.packet == q.packet && x.writeStatus == y.writeStatus && x.failed == y.failed &&
         x.replied == y.replied && x.read == y.read && x.readStatus == y.readStatus &&
         p.reply == q.reply;
}

// The first bytes, enough to tell a command; a page's data runs on.
constexpr size_t kBytesShown = 8;

std::string Hex(const std::string& bytes) {
  std::string hex;
  const size_t shown = std::min(bytes.size(), kBytesShown);
  for (size_t i = 0; i < shown; ++i) {
    hex += Printf("%s%02x", i == 0 ? "" : " ", static_cast<unsigned char>(bytes[i]));
  }
  return bytes.size() > shown ? hex + " …" : hex;
}

size_t FirstUnlike(const std::string& a, const std::string& b) {
  const size_t common = std::min(a.size(), b.size());
  size_t at = 0;
  while (at < common && a[at] == b[at]) ++at;
  return at;
}

std::string ReplySeen(const Exchange& e, const std::string& reply) {
  if (e.read && e.readStatus != 0) return Printf("read failed (status %x)", e.readStatus);
  if (e.read) {
    return "reply " + Hex(reply) +
           (ReplyAccepts(e) ? ", accepted" : ReplyRefuses(e) ? ", refused" : "");
  }
  if (e.failed) return "a poll failed, nothing read";
  if (e.replied) return "a reply waiting, never read";
  return "no reply";
}

}  // namespace

uint32_t ExchangeCount(const Attempt& a) {
  return static_cast<uint32_t>(a.recording.exchanges.size());
}

uint32_t FirstDifference(const std::vector<Attempt>& attempts) {
  uint32_t longest = 0;
  for (const Attempt& a : attempts) longest = std::max(longest, ExchangeCount(a));
  for (uint32_t i = 0; i < longest; ++i) {
    for (const Attempt& a : attempts) {
      if (ExchangeCount(a) <= i || !SameExchange(attempts[0], a, i)) return i + 1;
    }
  }
  return 0;
}

std::string ExchangeAsSeen(const Attempt& a, uint32_t number, const Attempt& first,
                           const std::string& firstLetter) {
  const uint32_t count = ExchangeCount(a);
  if (number > count) {
    return Printf("no exchange %u: the recording ends ", number) +
           (count == 0 ? "before any exchange"
                       : "after " + Named(a.recording.exchanges[count - 1]));
  }
  const Exchange& e = a.recording.exchanges[number - 1];
  const std::string& packet = a.recording.conversation[number - 1].packet;
  std::string seen = Named(e) + ": ";
  if (e.writeStatus != 0) return seen + Printf("write failed (status %x)", e.writeStatus);
  seen += "wrote " + Hex(packet) + Printf(" (%u bytes)", static_cast<unsigned>(packet.size()));
  if (&a != &first && number <= ExchangeCount(first)) {
    const std::string& theirs = first.recording.conversation[number - 1].packet;
    if (packet != theirs) {
      seen += Printf(", unlike %s's from byte %u on", firstLetter.c_str(),
                     static_cast<unsigned>(FirstUnlike(packet, theirs)));
    }
  }
  return seen + "; " + ReplySeen(e, a.recording.conversation[number - 1].reply);
}

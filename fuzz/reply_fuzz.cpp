// libFuzzer target over the client's reading of what a responder writes (host/reply_reading.h),
// with no process. The input scripts a conversation: each request, what the responder writes
// for it (the right reply, that reply twice, with bytes behind it, one byte of it changed, bytes
// of the input's own, or nothing in time), and where each read of the pipe ends. The target
// makes the client's calls as ResponderClient::send() makes them, over a string that stands in
// for the pipe. For every read it checks what must hold, and holds the client's verdict to the
// conformance checker's reference model, a second reading of the rules (reference_reply.h):
//   - the model's own reply, read whole, is verified, or untagged where the model has no
//     identifier; a verified reply carries the model's tag and at most 44 bytes; an untagged one
//     is "Bad_Message" alone, for a request the model gives no identifier;
//   - the result is what follows the tag when verified, "Bad_Message" when untagged, and empty
//     otherwise; a problem is said exactly when the reply is not verified;
//   - a reply not verified, bytes waiting before a write and an answer that did not come leave
//     the client out of step, with ErrorKind::out_of_step; nothing else does.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/require.h"
#include "host/reply_reading.h"
#include "responder/protocol/wire.h"
#include "tools/conformance/reference_reply.h"

using namespace responder;
using responder::fuzzing::require;

namespace {

const TagSecret k_secret = parse_tag_secret("uvwxyz").value();
// What one read of the client takes at most: a page.
constexpr std::size_t k_read_size = 4096;

enum class Writes { reply, reply_twice, reply_and_more, reply_changed, own_bytes, nothing };

// What the responder writes for `request`, as the input says.
std::string written_for(FuzzedDataProvider& input, const std::string& model) {
  switch (static_cast<Writes>(input.ConsumeIntegralInRange(0, static_cast<int>(Writes::nothing)))) {
    case Writes::reply:
      return model;
    case Writes::reply_twice:
      return model + model;
    case Writes::reply_and_more:
      return model + input.ConsumeRandomLengthString(64);
    case Writes::reply_changed: {
      std::string changed = model;
      changed[input.ConsumeIntegralInRange<std::size_t>(0, changed.size() - 1)] =
          static_cast<char>(input.ConsumeIntegral<std::uint8_t>());
      return changed;
    }
    case Writes::own_bytes:
      return input.ConsumeRandomLengthString(k_read_size);
    case Writes::nothing:
      break;
  }
  return "";
}

void check_read(const std::string& request, const std::string& bytes, const VerifiedReply& got,
                bool out_of_step) {
  const std::string model = reference_reply(request, k_secret);
  const auto identifier = reference_identifier(request);
  require(got.reply == bytes, "the reply's bytes are not what was read");
  if (bytes == model) {
    require(got.verdict == (identifier ? TagVerdict::verified : TagVerdict::untagged),
            "the model's own reply is not taken");
  }
  switch (got.verdict) {
    case TagVerdict::verified:
      require(identifier.has_value(), "verified where the model has no identifier");
      require(bytes.size() <= k_max_reply_size, "verified a reply longer than a reply can be");
      require(bytes.compare(0, k_tag_size, model, 0, k_tag_size) == 0,
              "verified a tag that is not the model's");
      require(bytes.size() > k_tag_size && bytes[k_tag_size] == ';' &&
                  got.result == bytes.substr(k_tag_size + 1),
              "a verified result is not what follows the tag");
      require(!got.result.empty() && got.problem.empty(), "a verified reply with a problem");
      break;
    case TagVerdict::untagged:
      require(!identifier && bytes == k_bad_message, "untagged where the model tags");
      require(got.result == k_bad_message && got.problem.empty(), "an untagged result");
      break;
    case TagVerdict::not_verified:
      require(got.result.empty() && !got.problem.empty(), "not verified, yet a result");
      break;
  }
  require(out_of_step == (got.verdict == TagVerdict::not_verified),
          "out of step other than after a reply not verified");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  std::optional<Error> unusable;
  std::string pipe;  // what the responder wrote and the client has not read
  while (input.remaining_bytes() > 0 && !unusable) {
    std::string request = input.ConsumeBool() ? input.ConsumeRandomLengthString(16) + ";Version"
                                              : input.ConsumeRandomLengthString(k_max_request_size);
    if (request.empty() || request.size() > k_max_request_size) {
      continue;  // refused before anything: the conversation is as it was
    }
    const auto unasked = reading::before_write(unusable, pipe.size());
    require(unasked.has_value() == !pipe.empty(), "bytes waiting before a write not noticed");
    if (unasked) {
      require(unasked->kind == ErrorKind::out_of_step && unusable &&
                  unusable->kind == ErrorKind::out_of_step,
              "bytes waiting before a write leave the client in step");
      break;
    }
    pipe += written_for(input, reference_reply(request, k_secret));
    if (pipe.empty()) {
      reading::fall_out_of_step(unusable, "a reply did not come in time");
      require(unusable && unusable->kind == ErrorKind::out_of_step, "a missed reply is forgotten");
      break;
    }
    // One read takes what the pipe holds, up to a page, or only the first part of it.
    std::size_t taken = std::min(pipe.size(), k_read_size);
    if (input.ConsumeBool()) {
      taken = input.ConsumeIntegralInRange<std::size_t>(1, taken);
    }
    const std::string bytes = pipe.substr(0, taken);
    pipe.erase(0, taken);
    const VerifiedReply got = reading::after_read(unusable, request, bytes, k_secret);
    check_read(request, bytes, got, unusable.has_value());
  }
  return 0;
}

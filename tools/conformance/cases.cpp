#include "cases.h"

#include <iterator>
#include <random>

#include "words.h"

namespace responder::conformance {
namespace {

// The identifier is set even when it is empty, so ";Version" still expects a tag, the one for "".
// Only a case from untagged() expects the bare result.
Case tagged(std::string request, std::string identifier, std::string_view result) {
  return {std::move(request), std::move(identifier), std::string(result)};
}

Case untagged(std::string request) {
  return {std::move(request), std::nullopt, std::string(k_bad_message)};
}

// Every identifier byte but ';', CR and LF at its end, with NUL and 128-255 among them.
std::string every_byte() {
  std::string bytes;
  // An int can reach 256 and end the loop, where an 8-bit counter would wrap. ';' is left out
  // because it would end the identifier early and the expected tag would be for other bytes.
  for (int value = 0; value < 256; ++value) {
    if (value != ';') {
      bytes += static_cast<char>(value);
    }
  }
  return bytes + "x";  // ends in neither CR nor LF, which the trim would take
}

std::string command(std::string_view identifier) {
  std::string request(identifier);
  request += ';';
  request += k_command;
  return request;
}

}  // namespace

std::vector<Group> literal_groups() {
  using namespace std::string_literals;
  const std::string_view version = k_version_result;
  const std::string_view bad = k_bad_message;
  const std::string v(k_command);
  const std::size_t longest_size = k_request_limit - 1 - v.size();
  const std::string longest(longest_size, 'i');
  const std::string longest_alone(k_request_limit - 1, 'j');
  std::vector<Case> sizes;
  for (const std::size_t size : {63u, 64u, 65u, 300u, 301u, 1000u, 1001u, 3999u, 4000u, 4087u}) {
    const std::string identifier(size, static_cast<char>('a' + size % 26));
    sizes.push_back(tagged(command(identifier), identifier, version));
  }
  std::vector<Case> every_command;
  for (const CommandWords& known : k_commands) {
    every_command.push_back(tagged("7;" + std::string(known.name), "7", known.result));
  }
  return {
      {"the version query, exact and 38 bytes", {tagged("7;" + v, "7", version)}},
      {"every command the protocol has, with its result", every_command},
      {"the command's case counts",
       {tagged("7;version", "7", bad), tagged("7;VERSION", "7", bad),
        tagged("7;vERSION", "7", bad)}},
      {"unknown commands",
       {tagged("7;Other", "7", bad), tagged("7;Versio", "7", bad), tagged("7;Versions", "7", bad),
        tagged("7; Version", "7", bad), tagged("7;Version ", "7", bad),
        tagged("7;Version\t", "7", bad)}},
      {"bytes of any value in the command, compared whole",
       {tagged("7;Version\0"s, "7", bad), tagged("7;Version\0x"s, "7", bad),
        tagged("7;\0Version"s, "7", bad), tagged("7;Vers\xffion", "7", bad),
        tagged("7;Version\x80", "7", bad), tagged("7;Version\0;x"s, "7", bad),
        tagged("7;Version;\0\xff"s, "7", version)}},
      {"no command: Bad_Message, untagged",
       {untagged("7"), untagged(v), untagged("7;"), untagged("\r\n"), untagged("\n"),
        untagged("\r"), untagged("\n\r\n\r"), untagged(";"), untagged("7;\r\n"),
        untagged(std::string(2048, '\r') + std::string(2048, '\n'))}},
      {"trailing CR and LF trimmed, in any mix and number",
       {tagged("7;Version\r\n", "7", version), tagged("7;Version\n\n", "7", version),
        tagged("7;Version\n\r", "7", version), tagged("7;Version\r", "7", version),
        tagged("7;Version\r\n\r\n\n\r", "7", version),
        tagged("7;Version" + std::string(9, '\n'), "7", version),
        tagged("7;Version" + std::string(100, '\r'), "7", version),
        tagged("7;" + v + std::string(k_request_limit - 2 - v.size(), '\n'), "7", version),
        tagged("7;Other\r\n", "7", bad)}},
      {"CR and LF elsewhere stay",
       {tagged("7\r;Version", "7\r", version), tagged("7\n;Version\r\n", "7\n", version),
        tagged("7;Vers\rion", "7", bad), tagged("7;Version\r\n;x", "7", bad),
        tagged("7;\r\nVersion", "7", bad)}},
      {"fields split at semicolons",
       {tagged(";Version", "", version), tagged(";;", "", bad), tagged(";;Version", "", bad),
        tagged("7;;Version", "7", bad), tagged("7;Version;", "7", version), tagged("7;;", "7", bad),
        tagged(";x", "", bad)}},
      {"arguments ignored",
       {tagged("7;Version;a;b", "7", version), tagged("7;Version;;;", "7", version),
        tagged("7;Version;Version", "7", version), tagged("7;Other;Version", "7", bad)}},
      {"identifier bytes of any value",
       {tagged("\0;Version"s, "\0"s, version),
        tagged("\x80\xfe\xff;Version", "\x80\xfe\xff", version),
        tagged(every_byte() + ";Version", every_byte(), version),
        tagged("\0\xff;Other"s, "\0\xff"s, bad)}},
      {"identifiers of every size, tagged whole", sizes},
      {"the longest identifiers and a request of 4096 bytes",
       {tagged(longest + ";" + v, longest, version), untagged(longest_alone + ";"),
        tagged(longest + ";Versio\n", longest, bad)}},
      {"the same identifier, the same tag, whatever came before",
       {tagged("1;Version", "1", version), tagged("1;Other", "1", bad),
        tagged("1;Version", "1", version)}},
  };
}

std::vector<std::string> random_requests(std::uint64_t seed, std::size_t count) {
  using namespace std::string_literals;
  std::mt19937_64 random(seed);
  // Gives 0 to n - 1, and n must not be 0, so callers whose bound can be 0 add 1. Each call takes
  // one draw: adding or moving a call changes what a seed produces from there on.
  const auto below = [&](std::uint64_t n) { return static_cast<std::size_t>(random() % n); };
  // A length up to `most`: short ones the most, long ones still often enough to cover them,
  // and now and then one of the longest.
  const auto length = [&](std::size_t most) {
    // Of 20 tiers, 0-11 allow up to 16 bytes, 12-16 up to 300, 17-18 up to `most`, and 19 stays
    // within 100 of it: 3988 to 4088 when `most` is 4088.
    const std::size_t tier = below(20);
    if (tier == 19) {
      return most - below(std::min<std::size_t>(most, 100) + 1);
    }
    const std::size_t cap = tier < 12 ? 16 : tier < 17 ? 300 : most;
    return below(std::min(cap, most) + 1);
  };
  const auto bytes = [&](std::size_t size, bool semicolons) {
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
      const char byte = static_cast<char>(below(256));
      // A forbidden ';' is replaced, not skipped, so the text keeps the size asked for.
      text += !semicolons && byte == ';' ? 'x' : byte;
    }
    return text;
  };
  // The right command stands twice to be drawn more often. "Version\r" matches it only when
  // nothing but CR and LF follows, since the trim works at the request's end alone.
  const std::string commands[] = {std::string(k_command),
                                  std::string(k_command),
                                  "version",
                                  "VERSION",
                                  "Other",
                                  "",
                                  "Versio",
                                  "Version ",
                                  "Version\r",
                                  "Version\0"s,
                                  "Version\0x"s,
                                  "Vers\xffion",
                                  "\0Version"s,
                                  "Version\x80"};
  std::vector<std::string> requests;
  while (requests.size() < count) {
    std::string request = bytes(length(k_request_limit - 1 - k_command.size()), false);
    // One request in ten gets no ';' and so has no command at all.
    if (below(10) != 0) {
      // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about ";" + std::string.
      request += ';';
      request += below(4) == 0 ? bytes(length(24), false) : commands[below(std::size(commands))];
      for (std::size_t i = below(3); i > 0; --i) {
        request += ';';
        request += bytes(length(k_request_limit), below(2) == 0);
      }
    }
    // A run of CR and LF at the end, now and then as long as all the room that is left.
    const std::size_t room =
        k_request_limit > request.size() ? k_request_limit - request.size() : 0;
    // Half the requests get no run, and tier 19 fills the room. With no room left, every tier
    // gives 0.
    const std::size_t tier = below(20);
    const std::size_t run = tier < 10   ? 0
                            : tier < 16 ? below(std::min<std::size_t>(room, 4) + 1)
                            : tier < 19 ? below(std::min<std::size_t>(room, 64) + 1)
                                        : room;
    for (std::size_t i = 0; i < run; ++i) {
      request += below(2) == 0 ? '\r' : '\n';
    }
    // Arguments can overshoot, and so can a command: 4088 + 1 + 24 is 4113, cut to 4096. Without
    // the test, resize would pad shorter requests with NULs.
    if (request.size() > k_request_limit) {
      request.resize(k_request_limit);
    }
    // An empty identifier with no ';' and no run leaves nothing to send; it is dropped and the
    // loop draws again until `count` is reached.
    if (!request.empty()) {
      requests.push_back(request);
    }
  }
  return requests;
}

}  // namespace responder::conformance

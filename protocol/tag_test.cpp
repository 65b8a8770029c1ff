#include "protocol/tag.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tools/conformance/every_byte_tags.h"

namespace responder {
namespace {

TagSecret secret_of(std::string_view text) {
  return parse_tag_secret(text).value();
}

std::string tag_text(std::string_view identifier, std::string_view secret) {
  const Tag tag = compute_tag(identifier, secret_of(secret));
  return {tag.data(), tag.size()};
}

// The strings carry their own length, so an identifier may hold a NUL, as the five-byte one does.
// Its literal is split before the b, which would otherwise be read as another hex digit of \x80.
struct KnownTag {
  std::string identifier;
  std::string secret;
  std::string digest;
};

// Digests computed outside this code. The first four are RFC 1321's own test suite, cut into an
// identifier and a six-character secret.
const KnownTag k_known_tags[] = {
    {"abcdefghijklmnopqrst", "uvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"message ", "digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123", "456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234", "567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
    {"7", "uvwxyz", "aaaaba97537086f866b31af57e41f311"},
    {"", "uvwxyz", "dae1de15107f403c02a21de0f6b7e541"},
    {"7\r", "uvwxyz", "43b2b6913a9f0c41a9f68cd54e428e21"},
    {std::string("a\0\xff\x80"
                 "b",
                 5),
     "uvwxyz", "58238b668e26a18739c32c307fcdd1bb"},
    {std::string(4088, 'x'), "uvwxyz", "9286a5fc51d9b0306a729b344bdf3d4f"},
};

TEST(Tag, MatchesKnownDigests) {
  for (const KnownTag& known : k_known_tags) {
    EXPECT_EQ(tag_text(known.identifier, known.secret), known.digest)
        << "identifier of " << known.identifier.size() << " bytes";
  }
}

// The checker's answers for every byte value: the hex digits of each value are written right.
TEST(Tag, WritesTheHexDigitsOfEveryByteValue) {
  std::set<int> values;
  for (const EveryByteTag& known : k_every_byte_tags) {
    EXPECT_EQ(tag_text(known.identifier, known.secret), known.tag) << known.identifier;
    for (std::size_t i = 0; i + 1 < known.tag.size(); i += 2) {
      values.insert(std::stoi(std::string(known.tag.substr(i, 2)), nullptr, 16));
    }
  }
  // So that a change to the table cannot leave a value out unseen.
  EXPECT_EQ(values.size(), 256u);
}

TEST(Tag, DependsOnTheSecret) {
  EXPECT_NE(tag_text("7", "uvwxyz"), tag_text("7", "uvwxyZ"));
}

// The 4000-byte identifier between two equal calls would expose any hash state carried over.
TEST(Tag, IsTheSameWhateverCameBefore) {
  const std::string first = tag_text("7", "uvwxyz");
  (void)tag_text(std::string(4000, 'q'), "abcdef");
  EXPECT_EQ(tag_text("7", "uvwxyz"), first);
}

}  // namespace
}  // namespace responder

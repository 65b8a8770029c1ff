// Tags whose digests together hold every byte value 0-255, so that a fault in the hex digits
// written for any one byte value changes at least one of them. Made outside this code, with
// Python's hashlib: for i = 0, 1, 2... the identifier "every-byte-i" with the secret Hx7pQ2,
// r4Tz9K, Mb3Wq8 or 0aZ5yL as i modulo 4 is 0, 1, 2 or 3, kept when md5(identifier + secret)
// holds a byte value that the ones kept before do not, until all 256 are held. One of them:
//   python3 -c 'import hashlib; print(hashlib.md5(b"every-byte-0Hx7pQ2").hexdigest())'
// Data, not code: the checker's self-check and the tag tests read it; neither computes it.
#pragma once

#include <string_view>

namespace responder {

struct EveryByteTag {
  std::string_view identifier;
  std::string_view secret;
  std::string_view tag;
};

inline constexpr EveryByteTag k_every_byte_tags[] = {
    {"every-byte-0", "Hx7pQ2", "fbc02d0f528210723d98f5aa1f070062"},
    {"every-byte-1", "r4Tz9K", "fbcab1de3733e523f98f56eea8299d85"},
    {"every-byte-2", "Mb3Wq8", "bdc91eefe2ecae333b874ab62450d22c"},
    {"every-byte-3", "0aZ5yL", "f0f6bce9a1f3a9f036652dcee074293b"},
    {"every-byte-4", "Hx7pQ2", "97573e51dd25b111681ead03c8e09d21"},
    {"every-byte-5", "r4Tz9K", "67f988572e34d5ca40735b9b27c0a644"},
    {"every-byte-6", "Mb3Wq8", "2daa3939fe2ec51784057f752fc3b05f"},
    {"every-byte-7", "0aZ5yL", "98ac7f3ce57f9c6b55ace01495da7924"},
    {"every-byte-8", "Hx7pQ2", "7a1a64151f486aaa1cfaf3db6456820b"},
    {"every-byte-9", "r4Tz9K", "b9394aa150c807d830e5291339e4b014"},
    {"every-byte-10", "Mb3Wq8", "708a15576d8367cf69e20ade5f154a71"},
    {"every-byte-11", "0aZ5yL", "ba8492c1ddffffdb57149ea8fbdbbe27"},
    {"every-byte-12", "Hx7pQ2", "795b6899b548dce33c892b713c482b25"},
    {"every-byte-13", "r4Tz9K", "df04760e7dfb8aa8d5d5109372a12ea4"},
    {"every-byte-14", "Mb3Wq8", "95455cd92b05212892e70ea993e2dd3e"},
    {"every-byte-15", "0aZ5yL", "9d76160a8abb54a64239015d25d7d779"},
    {"every-byte-16", "Hx7pQ2", "9dce894acdeaed36ebfb9e3a9283b8ae"},
    {"every-byte-17", "r4Tz9K", "1320c25afe7fcb74aca241af66dc62cf"},
    {"every-byte-18", "Mb3Wq8", "1aedf7667503b42a658b762df32bdaa2"},
    {"every-byte-19", "0aZ5yL", "b0cf183422a53786fb9605ecb66c44c1"},
    {"every-byte-20", "Hx7pQ2", "3aaf086710444e7f4f8384f2fcfc387b"},
    {"every-byte-21", "r4Tz9K", "e73f9147dbca0c53a32511f0adea2013"},
    {"every-byte-22", "Mb3Wq8", "396e479c5dea19d9c0874e445228f5d8"},
    {"every-byte-23", "0aZ5yL", "5ea31103b9730a5a8f56a9cbe211104f"},
    {"every-byte-24", "Hx7pQ2", "c6d0e2cd3046a3f9645630fc978051f2"},
    {"every-byte-25", "r4Tz9K", "b1082f3b7cf549920349c43a45086ecb"},
    {"every-byte-26", "Mb3Wq8", "076c1dff69619cf3dc53370350aaa118"},
    {"every-byte-27", "0aZ5yL", "6271562f6ad036b959686b03967bd4db"},
    {"every-byte-28", "Hx7pQ2", "7ce3632686620a843a4b8dd158ca0439"},
    {"every-byte-29", "r4Tz9K", "c0cd1bc883849eb61889f2fcb8829856"},
    {"every-byte-31", "0aZ5yL", "39c227cbed6505c627da609f790a6340"},
    {"every-byte-32", "Hx7pQ2", "955ac08c074116614aa95ee4b36185df"},
    {"every-byte-33", "r4Tz9K", "dcfab63c41a02c14b91e5349cb8a3199"},
    {"every-byte-34", "Mb3Wq8", "9e89cfd2476fc90f98ae2c3060660ca1"},
    {"every-byte-35", "0aZ5yL", "901c04c2b30fee182d922235ca1a8a67"},
    {"every-byte-36", "Hx7pQ2", "f12925aed7ea72f6da5bf25d180b7989"},
    {"every-byte-37", "r4Tz9K", "dff667068232fa20a487c459908e3366"},
    {"every-byte-38", "Mb3Wq8", "61e22104bb92360ea1e1599d908f53a6"},
    {"every-byte-39", "0aZ5yL", "da9bb58f862ec761cf84167002f6c141"},
    {"every-byte-40", "Hx7pQ2", "9b4c71c7865f19a67984ba4224eb29da"},
    {"every-byte-41", "r4Tz9K", "42ddde5bc03999cc0e115a31521428ce"},
    {"every-byte-42", "Mb3Wq8", "575e430c189dc01c6b8c30ee727b06e2"},
    {"every-byte-44", "Hx7pQ2", "98e06e940d642616d0b841f7a5412983"},
    {"every-byte-45", "r4Tz9K", "312c4ab34ab2cb304496f766f48d7770"},
    {"every-byte-46", "Mb3Wq8", "f35133fe40090e69fbda14ecbd282bef"},
    {"every-byte-47", "0aZ5yL", "89188ac1ed5e3dc734d4c75a65d3552f"},
    {"every-byte-48", "Hx7pQ2", "9bd6d46e6afd3fb0c5e96db4514e159e"},
    {"every-byte-50", "Mb3Wq8", "4d8f730b6cd902ef4b5aa5cc2e9f9612"},
    {"every-byte-53", "r4Tz9K", "b80117e61f3a11d094042e4769a01b9e"},
    {"every-byte-55", "0aZ5yL", "f64981533d53fa2f8884ee753e4603a8"},
    {"every-byte-56", "Hx7pQ2", "6e87f9451078def73096127ffaf756a6"},
    {"every-byte-59", "0aZ5yL", "eba138514cc0ace9173cc9b8d1b3baab"},
    {"every-byte-61", "r4Tz9K", "2fde5f2ba889eab6e8e032973ee2e453"},
    {"every-byte-64", "Hx7pQ2", "9b3e6f58b346e311254913647e86bff2"},
    {"every-byte-66", "Mb3Wq8", "fe1bc237c48789519a354bcd49750b5d"},
    {"every-byte-67", "0aZ5yL", "272a3580dda810f8106d0b56f0f6d475"},
    {"every-byte-88", "Hx7pQ2", "df9eb4d6c095332ea7c0cc65ff20240b"},
    {"every-byte-109", "r4Tz9K", "0695c0b331e7b5b7c20d4b698f46c433"},
};

}  // namespace responder

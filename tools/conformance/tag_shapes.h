#pragma once

// The slips an integrator's tag code makes, told from tags that differ from the reference's
// while the results are right: upper-case hex, each byte's two digits swapped, the secret
// hashed before the identifier, the identifier cut short. Each is named only when every tag
// looked at shows it, so that a note never sends anyone after the wrong fault.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "responder/protocol/tag_secret.h"

namespace responder::conformance {

class TagShapes {
 public:
  // One tagged reply whose tag `got` differs from `expected`, the reference's tag for
  // `identifier` under `secret`.
  void look(std::string_view identifier, const TagSecret& secret, std::string_view expected,
            std::string_view got);
  // A note for each shape every tag looked at has; none when no shape fits them all.
  std::vector<std::string> notes() const;

 private:
  enum Shape { upper_case, nibbles_swapped, secret_first, identifier_cut, shape_count };
  std::size_t m_looked = 0;
  std::size_t m_fits[shape_count] = {};
  // A cut is looked for by trying every shorter length, so only in the first tags.
  std::size_t m_cuts_looked = 0;
  std::vector<std::size_t> m_cut_lengths;
  bool m_every_cut_at_a_nul = true;
};

}  // namespace responder::conformance

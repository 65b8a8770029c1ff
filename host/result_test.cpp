#include "responder/host/result.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>

namespace responder {
namespace {

// Each kind's word and value, written out as published: a name or value changed in the list
// fails here, and so does a kind added to the list and not to this table.
TEST(ErrorKindName, NamesEveryKindAsPublished) {
  const struct {
    ErrorKind kind;
    int value;
    const char* name;
  } kinds[] = {
      {ErrorKind::other, 0, "other"},
      {ErrorKind::cannot_start, 1, "cannot_start"},
      {ErrorKind::timed_out, 2, "timed_out"},
      {ErrorKind::ended, 3, "ended"},
      {ErrorKind::out_of_step, 4, "out_of_step"},
      {ErrorKind::request_refused, 5, "request_refused"},
      {ErrorKind::bad_secret, 6, "bad_secret"},
      {ErrorKind::closed, 7, "closed"},
      {ErrorKind::wrong_reply, 8, "wrong_reply"},
      {ErrorKind::none, 9, "none"},
  };
  for (const auto& k : kinds) {
    EXPECT_STREQ(error_kind_name(k.kind), k.name);
    EXPECT_EQ(static_cast<int>(k.kind), k.value) << k.name;
  }
#define RESPONDER_COUNT(name, NAME, kit_value, c_value, meaning) +1
  constexpr std::size_t listed = 0 RESPONDER_ERROR_KINDS(RESPONDER_COUNT);
#undef RESPONDER_COUNT
  EXPECT_EQ(std::size(kinds), listed) << "a kind of the list is missing from this table";
  EXPECT_STREQ(error_kind_name(static_cast<ErrorKind>(listed)), "other");
  EXPECT_STREQ(error_kind_name(static_cast<ErrorKind>(-1)), "other");
  EXPECT_EQ(Result<Done>(Done{}).error_kind(), ErrorKind::none);
  static_assert(error_kind_name(ErrorKind::timed_out)[0] == 't');
}

}  // namespace
}  // namespace responder

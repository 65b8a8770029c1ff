#include "responder/host/result.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace responder {
namespace {

// Each kind's word is its name in the list, once, as responder-host prints it, and each keeps
// the value the list gives it.
TEST(ErrorKindName, NamesEveryKindAsTheListWritesIt) {
  const struct {
    ErrorKind kind;
    int value;
    const char* name;
  } kinds[] = {
#define RESPONDER_ROW(name, NAME, kit_value, c_value, meaning) {ErrorKind::name, kit_value, #name},
      RESPONDER_ERROR_KINDS(RESPONDER_ROW)
#undef RESPONDER_ROW
  };
  std::set<std::string> names;
  std::set<int> values;
  for (const auto& k : kinds) {
    EXPECT_STREQ(error_kind_name(k.kind), k.name);
    EXPECT_EQ(static_cast<int>(k.kind), k.value) << k.name;
    names.insert(k.name);
    values.insert(k.value);
  }
  EXPECT_EQ(names.size(), std::size(kinds));
  EXPECT_EQ(values.size(), std::size(kinds));
  EXPECT_STREQ(error_kind_name(static_cast<ErrorKind>(std::size(kinds))), "other");
  EXPECT_STREQ(error_kind_name(static_cast<ErrorKind>(-1)), "other");
  EXPECT_EQ(Result<Done>(Done{}).error_kind(), ErrorKind::none);
  static_assert(error_kind_name(ErrorKind::timed_out)[0] == 't');
}

}  // namespace
}  // namespace responder

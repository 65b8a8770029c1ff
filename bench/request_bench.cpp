// The request function on the three requests that bound its cost, each beside the raw digest
// and hex of the same identifier, so that the difference is what parsing and composing add.

#include <benchmark/benchmark.h>

#include <string>

#include "protocol/handle_request.h"
#include "protocol/tag.h"

namespace responder {
namespace {

const TagSecret k_secret = parse_tag_secret("uvwxyz").value();

struct Case {
  std::string request;
  std::string identifier;
};

const Case k_small{"7;Version", "7"};
const Case k_long_id{std::string(4088, 'x') + ";Version", std::string(4088, 'x')};
const Case k_semicolons{"7;Version" + std::string(4087, ';'), "7"};

void handle(benchmark::State& state, const Case* c) {
  for (auto _ : state) {
    Reply reply = handle_request(c->request, k_secret);
    benchmark::DoNotOptimize(reply);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(c->request.size()));
}

void tag(benchmark::State& state, const Case* c) {
  for (auto _ : state) {
    Tag t = compute_tag(c->identifier, k_secret);
    benchmark::DoNotOptimize(t);
  }
}

BENCHMARK_CAPTURE(handle, small, &k_small);
BENCHMARK_CAPTURE(tag, small, &k_small);
BENCHMARK_CAPTURE(handle, long_id, &k_long_id);
BENCHMARK_CAPTURE(tag, long_id, &k_long_id);
BENCHMARK_CAPTURE(handle, semicolons, &k_semicolons);
BENCHMARK_CAPTURE(tag, semicolons, &k_semicolons);

}  // namespace
}  // namespace responder

BENCHMARK_MAIN();

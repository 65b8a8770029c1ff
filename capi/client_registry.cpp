#include "capi/client_registry.h"

#include <atomic>
#include <mutex>
#include <unordered_set>

namespace responder::c_api {
namespace {

// A spin lock rather than std::mutex: the critical section is one hash lookup, and the DLL
// then needs no thread type of the C++ runtime, whichever thread model built it.
class SpinLock {
 public:
  void lock() {
    while (m_taken.test_and_set(std::memory_order_acquire)) {
    }
  }
  void unlock() { m_taken.clear(std::memory_order_release); }

 private:
  std::atomic_flag m_taken = ATOMIC_FLAG_INIT;
};

struct Registry {
  SpinLock lock;
  std::unordered_set<const responder_client*> clients;
};

Registry& registry() {
  static Registry clients;
  return clients;
}

}  // namespace

void add_live(const responder_client* client) {
  Registry& clients = registry();
  const std::lock_guard<SpinLock> held(clients.lock);
  clients.clients.insert(client);
}

bool is_live(const responder_client* client) {
  Registry& clients = registry();
  const std::lock_guard<SpinLock> held(clients.lock);
  return clients.clients.count(client) != 0;
}

bool remove_live(const responder_client* client) {
  Registry& clients = registry();
  const std::lock_guard<SpinLock> held(clients.lock);
  return clients.clients.erase(client) != 0;
}

}  // namespace responder::c_api

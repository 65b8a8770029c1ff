#include "capi/client_registry.h"

#include <atomic>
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

class Held {
 public:
  explicit Held(SpinLock& lock) : m_lock(lock) { m_lock.lock(); }
  ~Held() { m_lock.unlock(); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  SpinLock& m_lock;
};

}  // namespace

void add_live(const responder_client* client) {
  Registry& clients = registry();
  const Held held(clients.lock);
  clients.clients.insert(client);
}

bool is_live(const responder_client* client) {
  Registry& clients = registry();
  const Held held(clients.lock);
  return clients.clients.count(client) != 0;
}

bool remove_live(const responder_client* client) {
  Registry& clients = registry();
  const Held held(clients.lock);
  return clients.clients.erase(client) != 0;
}

}  // namespace responder::c_api

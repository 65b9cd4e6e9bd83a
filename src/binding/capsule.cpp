#include "binding/capsule.h"

#include <cstring>
#include <mutex>
#include <unordered_map>

#include "binding/args.h"
#include "binding/panic.h"

namespace om::py {

namespace {

// Every payload a capsule of ours holds right now, with the name it was made under. Capsules are
// made and freed on any thread, so the table has its own lock; no Python code runs under it.
class PayloadRegistry {
 public:
  void add(const CapsulePayload* payload, const char* name) {
    std::lock_guard<std::mutex> hold(mutex_);
    live_.emplace(payload, name);
  }

  // False when `payload` was not registered (then nothing is freed).
  bool remove(const CapsulePayload* payload) {
    std::lock_guard<std::mutex> hold(mutex_);
    return live_.erase(payload) == 1;
  }

  // The cell of `pointer` when it is a live payload made under `name`; empty otherwise. The
  // pointer is compared, never followed, until the table vouches for it; the payload cannot be
  // freed meanwhile, since freeing it takes the same lock first.
  std::shared_ptr<void> cell_of(const void* pointer, const char* name) {
    std::lock_guard<std::mutex> hold(mutex_);
    auto it = live_.find(static_cast<const CapsulePayload*>(pointer));
    if (it == live_.end() || std::strcmp(it->second, name) != 0) return nullptr;
    const CapsulePayload* payload = it->first;
    if (payload->magic != kCapsuleMagic || payload->abi != static_cast<uint32_t>(kCapsuleAbi)) {
      return nullptr;
    }
    return payload->cell;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<const CapsulePayload*, const char*> live_;
};

// Never destroyed: capsules may still be freed while the process exits.
PayloadRegistry& registry() {
  static auto* table = new PayloadRegistry();
  return *table;
}

// One routine for every capsule of ours, whatever its name: the shared_ptr knows how to release
// its cell. Runs on whichever thread frees the capsule, inside its own boundary. A capsule made
// elsewhere with this routine over a pointer we do not hold frees nothing.
void release_capsule(PyObject* capsule) {
  dealloc_entry([capsule] {
    const char* name = PyCapsule_GetName(capsule);
    auto* payload = static_cast<CapsulePayload*>(PyCapsule_GetPointer(capsule, name));
    if (payload == nullptr) {
      PyErr_Clear();
      return;
    }
    if (registry().remove(payload)) delete payload;
  });
}

}  // namespace

PyRef make_cell_capsule(const char* name, std::shared_ptr<void> cell) {
  auto payload = std::make_unique<CapsulePayload>();
  payload->cell = std::move(cell);
  // Registered before the capsule exists, so that its destructor always finds it.
  registry().add(payload.get(), name);
  PyRef capsule = PyRef::steal(PyCapsule_New(payload.get(), name, &release_capsule));
  if (capsule) {
    payload.release();  // now owned by the capsule
  } else {
    registry().remove(payload.get());
  }
  return capsule;
}

std::shared_ptr<void> read_cell_capsule(PyObject* capsule, const char* name) {
  const void* pointer = PyCapsule_GetPointer(capsule, name);
  if (pointer == nullptr) return nullptr;  // the interpreter's ValueError is set
  std::shared_ptr<void> cell = registry().cell_of(pointer, name);
  if (cell == nullptr) PyErr_SetString(PyExc_ValueError, kWrongCapsuleText);
  return cell;
}

bool check_capsule_arg(PyObject* obj, const char* param) {
  if (PyCapsule_CheckExact(obj)) return true;
  raise_not_instance(obj, "PyCapsule");
  add_param_note(param);
  return false;
}

std::shared_ptr<void> cell_from_capsule_args(Args args, const char* fname,
                                             const char* capsule_name) {
  static constexpr const char* kNames[] = {"capsule"};
  PyObject* argv[1];
  if (!parse_args(Params(fname, kNames, 1), args, argv)) return nullptr;
  if (!check_capsule_arg(argv[0], "capsule")) return nullptr;
  return read_cell_capsule(argv[0], capsule_name);
}

}  // namespace om::py

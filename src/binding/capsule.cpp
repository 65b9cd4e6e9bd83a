#include "binding/capsule.h"

#include "binding/args.h"
#include "binding/panic.h"

namespace om::py {

namespace {

// One routine for every capsule of ours, whatever its name: the shared_ptr knows how to release
// its cell. Runs on whichever thread frees the capsule, inside its own boundary.
void release_capsule(PyObject* capsule) {
  dealloc_entry([capsule] {
    const char* name = PyCapsule_GetName(capsule);
    auto* payload = static_cast<CapsulePayload*>(PyCapsule_GetPointer(capsule, name));
    if (payload == nullptr) {
      PyErr_Clear();
      return;
    }
    delete payload;
  });
}

}  // namespace

PyRef make_cell_capsule(const char* name, std::shared_ptr<void> cell) {
  auto payload = std::make_unique<CapsulePayload>();
  payload->cell = std::move(cell);
  PyRef capsule = PyRef::steal(PyCapsule_New(payload.get(), name, &release_capsule));
  if (capsule) payload.release();  // now owned by the capsule
  return capsule;
}

std::shared_ptr<void> read_cell_capsule(PyObject* capsule, const char* name) {
  auto* payload = static_cast<const CapsulePayload*>(PyCapsule_GetPointer(capsule, name));
  if (payload == nullptr) return nullptr;  // the interpreter's ValueError is set
  if (payload->magic != kCapsuleMagic || payload->abi != static_cast<uint32_t>(kCapsuleAbi) ||
      payload->cell == nullptr) {
    PyErr_SetString(PyExc_ValueError, kWrongCapsuleText);
    return nullptr;
  }
  return payload->cell;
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

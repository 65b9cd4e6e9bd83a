// The capsule exchange of shared values between extension modules built from this code. A
// capsule owns one counted reference to a shared cell. A capsule's pointer is only a claim:
// anyone can make a capsule with one of our names over any address, so `read_cell_capsule`
// reads nothing through it until a process-wide registry of live payloads confirms it is one of
// ours, made under that very name. The payload also starts with a fixed magic value and the
// capsule ABI version, which a payload from another build of this code may not share.
#pragma once

#include <cstdint>
#include <memory>

#include "binding/args.h"
#include "binding/pyref.h"

namespace om::py {

// The version of the exchange; the module announces it as __capsule_abi__.
inline constexpr long kCapsuleAbi = 1;
inline constexpr uint64_t kCapsuleMagic = 0x316c65646f6d726fULL;  // "ormodel1", little-endian

struct CapsulePayload {
  uint64_t magic = kCapsuleMagic;
  uint32_t abi = static_cast<uint32_t>(kCapsuleAbi);
  uint32_t reserved = 0;
  std::shared_ptr<void> cell;  // one counted reference, released with the capsule
};

// The text of the interpreter's ValueError for a capsule of the wrong name; a payload without
// our magic and version is refused with the same error.
inline constexpr const char* kWrongCapsuleText = "PyCapsule_GetPointer called with incorrect name";
inline constexpr const char* kUnexpectedCapsuleText = "input is an unexpected capsule type.";

// A capsule named `name` (a static string) holding one more reference to `cell`.
PyRef make_cell_capsule(const char* name, std::shared_ptr<void> cell);

// The cell of a capsule named exactly `name`; another reference is taken for the caller. Null
// with ValueError set for another name, or for a pointer that is not a live payload made under
// `name` (it is never read). `capsule` must be a capsule.
std::shared_ptr<void> read_cell_capsule(PyObject* capsule, const char* name);

// The argument check of every `_from_capsule`: exactly a capsule, else the type-mismatch
// TypeError with the note naming `param`.
bool check_capsule_arg(PyObject* obj, const char* param);

// The whole argument handling of a `_from_capsule(capsule)` method named `fname`: one argument
// `capsule`, exactly a capsule, named `capsule_name` and carrying our payload. Null with the
// exception set otherwise.
std::shared_ptr<void> cell_from_capsule_args(Args args, const char* fname,
                                             const char* capsule_name);

}  // namespace om::py

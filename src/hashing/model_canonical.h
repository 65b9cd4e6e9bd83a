// The canonical encoding of a model and the model hash over it.
//
// The canonical records are Protocol Buffers wire format under proto3 rules (defaults left out,
// packed repeated scalars) and exist only to be hashed: nothing decodes them. Their layout is a
// stored format: two processes, or two environments with equal contents, must produce the same
// bytes. A model's hash does not depend on its metadata, its environment's identifier or the
// process.
//
// CanonicalModel: 1 objective (CanonicalExpression), 2 constraints, 3 environment, 4 name,
// 5 sense text; each left out when its contents are empty.
// CanonicalConstraintCollection: 1 left sides (repeated), 2 right sides (packed doubles),
// 3 comparator codes (packed; Le 0, Eq 1, Ge 2), 4 names (repeated).
// CanonicalEnvironment (variables ranked by ascending index; a variable's position is its rank):
// 2 count, 3..6 positions of Binary, Spin, Integer, Real variables, 7..10 their names,
// 11/12 integer has-lower/has-upper flags, 13/14 the numeric integer bounds, 15..18 the same for
// reals. Inverted binaries only count and take up a position.
// CanonicalExpression (L = 1 + largest index among its variables, 0 without variables):
// 1 number of distinct non-inverted variables, 2 active flags [0, L), 3 offset (fixed64; 0.0 and
// -0.0 left out), 4 dense linear coefficients [0, L), 5 L when a quadratic part exists,
// 6..9 row indices, partner indices, partner coefficients, row lengths of the rows with entries,
// 10 monomial count, 11..13 monomial coefficients, indices, lengths (monomials in lexicographic
// order of their index sequences, a prefix first).
#pragma once

#include <cstdint>
#include <vector>

#include "core/constraint.h"
#include "core/environment.h"
#include "core/expression.h"
#include "core/model.h"
#include "error/error.h"

namespace om {

// The 64-bit model hash: SipHash-1-3 under the all-zero key over the canonical encoding's byte
// length (8 bytes, little-endian) followed by its bytes. For identity and caching only: the key
// is public and fixed, so the value is no protection against deliberate collisions.
//
// The encoding is never held whole: every record's exact size is computed first, then the bytes
// are streamed through the hasher. Memory: one expression's dense arrays (9 bytes per index
// below its largest one, reused), a size per constraint and the environment's positions. Time:
// linear in the encoding's length plus the sort of the environment's indices and of each
// expression's monomials.
//
// The caller holds the model's read lock (or owns it alone); the environments' read locks are
// taken here, the model's environment once for its whole record. Failure: VariableNotExisting
// (the index in decimal) when the objective or a constraint names a variable that its
// environment no longer holds: the encoding needs every variable's type.
Result<uint64_t> model_hash(const Model& model);
// The same under the model cell's read lock, held for the whole computation.
Result<uint64_t> model_hash(const ModelHandle& model);

// The hash as a hash slot returns it: the 64 bits read as a signed number, except that -1 (the
// slot's error value) becomes -2.
int64_t hash_slot_value(uint64_t hash);

// The whole encodings in memory, for inspection and tests; same locking and failures.
Result<std::vector<uint8_t>> encode_model_canonical(const Model& model);
Result<std::vector<uint8_t>> encode_expression_canonical(const Expression& e);
Result<std::vector<uint8_t>> encode_constraints_canonical(const ConstraintCollection& constraints);
// The byte length of encode_model_canonical without encoding it: a pass over the terms.
Result<uint64_t> model_canonical_size(const Model& model);
// Takes the environment's read lock.
std::vector<uint8_t> encode_environment_canonical(const EnvHandle& env);

// Appends the base-128 varint of `value`, least significant group first.
void write_varint(uint64_t value, std::vector<uint8_t>& out);

}  // namespace om

// Short identifiers by the Sqids scheme (default alphabet, default block list, minimum length 0).
#include "core/sqids.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "error/error.h"

namespace om {

namespace {

// The 62 distinct characters the working alphabet is shuffled from; its lower-cased form is also
// the set of characters a block-list word must be made of to be kept.
constexpr std::string_view kDefaultAlphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// The scheme's default block list.
constexpr std::string_view kDefaultBlocklist[] = {
    "0rgasm",        "1d10t",         "1d1ot",         "1di0t",        "1diot",
    "1eccacu10",     "1eccacu1o",     "1eccacul0",     "1eccaculo",    "1mbec11e",
    "1mbec1le",      "1mbeci1e",      "1mbecile",      "a11upat0",     "a11upato",
    "a1lupat0",      "a1lupato",      "aand",          "ah01e",        "ah0le",
    "aho1e",         "ahole",         "al1upat0",      "al1upato",     "allupat0",
    "allupato",      "ana1",          "ana1e",         "anal",         "anale",
    "anus",          "arrapat0",      "arrapato",      "arsch",        "arse",
    "ass",           "b00b",          "b00be",         "b01ata",       "b0ceta",
    "b0iata",        "b0ob",          "b0obe",         "b0sta",        "b1tch",
    "b1te",          "b1tte",         "ba1atkar",      "balatkar",     "bastard0",
    "bastardo",      "batt0na",       "battona",       "bitch",        "bite",
    "bitte",         "bo0b",          "bo0be",         "bo1ata",       "boceta",
    "boiata",        "boob",          "boobe",         "bosta",        "bran1age",
    "bran1er",       "bran1ette",     "bran1eur",      "bran1euse",    "branlage",
    "branler",       "branlette",     "branleur",      "branleuse",    "c0ck",
    "c0g110ne",      "c0g11one",      "c0g1i0ne",      "c0g1ione",     "c0gl10ne",
    "c0gl1one",      "c0gli0ne",      "c0glione",      "c0na",         "c0nnard",
    "c0nnasse",      "c0nne",         "c0u111es",      "c0u11les",     "c0u1l1es",
    "c0u1lles",      "c0ui11es",      "c0ui1les",      "c0uil1es",     "c0uilles",
    "c11t",          "c11t0",         "c11to",         "c1it",         "c1it0",
    "c1ito",         "cabr0n",        "cabra0",        "cabrao",       "cabron",
    "caca",          "cacca",         "cacete",        "cagante",      "cagar",
    "cagare",        "cagna",         "cara1h0",       "cara1ho",      "caracu10",
    "caracu1o",      "caracul0",      "caraculo",      "caralh0",      "caralho",
    "cazz0",         "cazz1mma",      "cazzata",       "cazzimma",     "cazzo",
    "ch00t1a",       "ch00t1ya",      "ch00tia",       "ch00tiya",     "ch0d",
    "ch0ot1a",       "ch0ot1ya",      "ch0otia",       "ch0otiya",     "ch1asse",
    "ch1avata",      "ch1er",         "ch1ng0",        "ch1ngadaz0s",  "ch1ngadazos",
    "ch1ngader1ta",  "ch1ngaderita",  "ch1ngar",       "ch1ngo",       "ch1ngues",
    "ch1nk",         "chatte",        "chiasse",       "chiavata",     "chier",
    "ching0",        "chingadaz0s",   "chingadazos",   "chingader1ta", "chingaderita",
    "chingar",       "chingo",        "chingues",      "chink",        "cho0t1a",
    "cho0t1ya",      "cho0tia",       "cho0tiya",      "chod",         "choot1a",
    "choot1ya",      "chootia",       "chootiya",      "cl1t",         "cl1t0",
    "cl1to",         "clit",          "clit0",         "clito",        "cock",
    "cog110ne",      "cog11one",      "cog1i0ne",      "cog1ione",     "cogl10ne",
    "cogl1one",      "cogli0ne",      "coglione",      "cona",         "connard",
    "connasse",      "conne",         "cou111es",      "cou11les",     "cou1l1es",
    "cou1lles",      "coui11es",      "coui1les",      "couil1es",     "couilles",
    "cracker",       "crap",          "cu10",          "cu1att0ne",    "cu1attone",
    "cu1er0",        "cu1ero",        "cu1o",          "cul0",         "culatt0ne",
    "culattone",     "culer0",        "culero",        "culo",         "cum",
    "cunt",          "d11d0",         "d11do",         "d1ck",         "d1ld0",
    "d1ldo",         "damn",          "de1ch",         "deich",        "depp",
    "di1d0",         "di1do",         "dick",          "dild0",        "dildo",
    "dyke",          "encu1e",        "encule",        "enema",        "enf01re",
    "enf0ire",       "enfo1re",       "enfoire",       "estup1d0",     "estup1do",
    "estupid0",      "estupido",      "etr0n",         "etron",        "f0da",
    "f0der",         "f0ttere",       "f0tters1",      "f0ttersi",     "f0tze",
    "f0utre",        "f1ca",          "f1cker",        "f1ga",         "fag",
    "fica",          "ficker",        "figa",          "foda",         "foder",
    "fottere",       "fotters1",      "fottersi",      "fotze",        "foutre",
    "fr0c10",        "fr0c1o",        "fr0ci0",        "fr0cio",       "fr0sc10",
    "fr0sc1o",       "fr0sci0",       "fr0scio",       "froc10",       "froc1o",
    "froci0",        "frocio",        "frosc10",       "frosc1o",      "frosci0",
    "froscio",       "fuck",          "g00",           "g0o",          "g0u1ne",
    "g0uine",        "gandu",         "go0",           "goo",          "gou1ne",
    "gouine",        "gr0gnasse",     "grognasse",     "haram1",       "harami",
    "haramzade",     "hund1n",        "hundin",        "id10t",        "id1ot",
    "idi0t",         "idiot",         "imbec11e",      "imbec1le",     "imbeci1e",
    "imbecile",      "j1zz",          "jerk",          "jizz",         "k1ke",
    "kam1ne",        "kamine",        "kike",          "leccacu10",    "leccacu1o",
    "leccacul0",     "leccaculo",     "m1erda",        "m1gn0tta",     "m1gnotta",
    "m1nch1a",       "m1nchia",       "m1st",          "mam0n",        "mamahuev0",
    "mamahuevo",     "mamon",         "masturbat10n",  "masturbat1on", "masturbate",
    "masturbati0n",  "masturbation",  "merd0s0",       "merd0so",      "merda",
    "merde",         "merdos0",       "merdoso",       "mierda",       "mign0tta",
    "mignotta",      "minch1a",       "minchia",       "mist",         "musch1",
    "muschi",        "n1gger",        "neger",         "negr0",        "negre",
    "negro",         "nerch1a",       "nerchia",       "nigger",       "orgasm",
    "p00p",          "p011a",         "p01la",         "p0l1a",        "p0lla",
    "p0mp1n0",       "p0mp1no",       "p0mpin0",       "p0mpino",      "p0op",
    "p0rca",         "p0rn",          "p0rra",         "p0uff1asse",   "p0uffiasse",
    "p1p1",          "p1pi",          "p1r1a",         "p1rla",        "p1sc10",
    "p1sc1o",        "p1sci0",        "p1scio",        "p1sser",       "pa11e",
    "pa1le",         "pal1e",         "palle",         "pane1e1r0",    "pane1e1ro",
    "pane1eir0",     "pane1eiro",     "panele1r0",     "panele1ro",    "paneleir0",
    "paneleiro",     "patakha",       "pec0r1na",      "pec0rina",     "pecor1na",
    "pecorina",      "pen1s",         "pendej0",       "pendejo",      "penis",
    "pip1",          "pipi",          "pir1a",         "pirla",        "pisc10",
    "pisc1o",        "pisci0",        "piscio",        "pisser",       "po0p",
    "po11a",         "po1la",         "pol1a",         "polla",        "pomp1n0",
    "pomp1no",       "pompin0",       "pompino",       "poop",         "porca",
    "porn",          "porra",         "pouff1asse",    "pouffiasse",   "pr1ck",
    "prick",         "pussy",         "put1za",        "puta",         "puta1n",
    "putain",        "pute",          "putiza",        "puttana",      "queca",
    "r0mp1ba11e",    "r0mp1ba1le",    "r0mp1bal1e",    "r0mp1balle",   "r0mpiba11e",
    "r0mpiba1le",    "r0mpibal1e",    "r0mpiballe",    "rand1",        "randi",
    "rape",          "recch10ne",     "recch1one",     "recchi0ne",    "recchione",
    "retard",        "romp1ba11e",    "romp1ba1le",    "romp1bal1e",   "romp1balle",
    "rompiba11e",    "rompiba1le",    "rompibal1e",    "rompiballe",   "ruff1an0",
    "ruff1ano",      "ruffian0",      "ruffiano",      "s1ut",         "sa10pe",
    "sa1aud",        "sa1ope",        "sacanagem",     "sal0pe",       "salaud",
    "salope",        "saugnapf",      "sb0rr0ne",      "sb0rra",       "sb0rrone",
    "sbattere",      "sbatters1",     "sbattersi",     "sborr0ne",     "sborra",
    "sborrone",      "sc0pare",       "sc0pata",       "sch1ampe",     "sche1se",
    "sche1sse",      "scheise",       "scheisse",      "schlampe",     "schwachs1nn1g",
    "schwachs1nnig", "schwachsinn1g", "schwachsinnig", "schwanz",      "scopare",
    "scopata",       "sexy",          "sh1t",          "shit",         "slut",
    "sp0mp1nare",    "sp0mpinare",    "spomp1nare",    "spompinare",   "str0nz0",
    "str0nza",       "str0nzo",       "stronz0",       "stronza",      "stronzo",
    "stup1d",        "stupid",        "succh1am1",     "succh1ami",    "succhiam1",
    "succhiami",     "sucker",        "t0pa",          "tapette",      "test1c1e",
    "test1cle",      "testic1e",      "testicle",      "tette",        "topa",
    "tr01a",         "tr0ia",         "tr0mbare",      "tr1ng1er",     "tr1ngler",
    "tring1er",      "tringler",      "tro1a",         "troia",        "trombare",
    "turd",          "twat",          "vaffancu10",    "vaffancu1o",   "vaffancul0",
    "vaffanculo",    "vag1na",        "vagina",        "verdammt",     "verga",
    "w1chsen",       "wank",          "wichsen",       "x0ch0ta",      "x0chota",
    "xana",          "xoch0ta",       "xochota",       "z0cc01a",      "z0cc0la",
    "z0cco1a",       "z0ccola",       "z1z1",          "z1zi",         "ziz1",
    "zizi",          "zocc01a",       "zocc0la",       "zocco1a",      "zoccola",
};

// Deterministic in-place permutation: i walks up from the front and j down from the back, and c[i]
// is swapped with a position derived from i, j and the two bytes, so the same input always gives
// the same order. Length 0 returns early because len - 1 would wrap around; length 1 does no swap
// because j starts at 0.
void shuffle(std::string& c) {
  const size_t len = c.size();
  if (len == 0) return;
  for (size_t i = 0, j = len - 1; j > 0; ++i, --j) {
    // r is below len, so the swap stays in range; the loop runs len - 1 times, e.g. 61 swaps for
    // the 62-character alphabet, and each r depends on the current contents.
    size_t r = (i * j + static_cast<unsigned char>(c[i]) + static_cast<unsigned char>(c[j])) % len;
    std::swap(c[i], c[r]);
  }
}

// ASCII-only lower-casing: bytes outside A-Z, including UTF-8 bytes, pass unchanged, and no locale
// is consulted.
char lower(char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch; }

// Holds the shuffled alphabet and the filtered block list, built once; encode produces one
// candidate per increment, and sqids_encode tests each with is_blocked.
struct Encoder {
  std::string alphabet;  // the shuffled working alphabet
  struct Word {
    std::string text;  // lower-cased
    bool has_digit;    // words with digits only block at the start or end
  };
  // Only words of three or more characters whose every lower-cased character occurs in the
  // lower-cased alphabet; words that could never appear in a code are dropped here.
  std::vector<Word> blocklist;

  Encoder() : alphabet(kDefaultAlphabet) {
    // Shuffled once; encode only rotates, reverses and reshuffles copies of this order, so every
    // code follows from this fixed permutation.
    shuffle(alphabet);
    std::string lower_alphabet(kDefaultAlphabet);
    for (char& ch : lower_alphabet) ch = lower(ch);
    for (std::string_view word : kDefaultBlocklist) {
      // Words of one or two characters are never kept.
      if (word.size() < 3) continue;
      std::string w(word);
      for (char& ch : w) ch = lower(ch);
      bool all_known = std::all_of(w.begin(), w.end(), [&](char ch) {
        return lower_alphabet.find(ch) != std::string::npos;
      });
      if (!all_known) continue;
      // Recorded once so is_blocked can choose between edge matching and substring matching
      // without rescanning the word.
      bool has_digit =
          std::any_of(w.begin(), w.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
      blocklist.push_back(Word{std::move(w), has_digit});
    }
  }

  // Case-insensitive test of a candidate against the kept words, true on the first match. If the
  // code or the word has at most three characters, the whole code must equal the word; otherwise a
  // word with a digit blocks only as a prefix or suffix, and any other word blocks anywhere
  // inside.
  bool is_blocked(const std::string& id) const {
    std::string low(id);
    for (char& ch : low) ch = lower(ch);
    for (const Word& word : blocklist) {
      const std::string& w = word.text;
      // A word longer than the code cannot match, and skipping it keeps the suffix start
      // low.size() - w.size() from wrapping below zero.
      if (w.size() > low.size()) continue;
      // Example: a three-letter word never blocks a five-character code, even when it occurs
      // inside it, because w.size() <= 3 routes it to the equality test.
      if (low.size() <= 3 || w.size() <= 3) {
        if (low == w) return true;
      } else if (word.has_digit) {
        if (low.compare(0, w.size(), w) == 0 ||
            low.compare(low.size() - w.size(), w.size(), w) == 0) {
          return true;
        }
      } else if (low.find(w) != std::string::npos) {
        return true;
      }
    }
    return false;
  }

  // One candidate code with the given increment. The numbers pick a rotation of the alphabet; each
  // number is written in base 61 with the characters of the rotated, reversed alphabet after its
  // first, and numbers are joined by that first character, which no digit of the same number uses.
  std::string encode(std::span<const uint64_t> numbers, size_t increment) const {
    const size_t len = alphabet.size();
    // Starting from the count gives lists that differ only in length different sums.
    size_t offset = numbers.size();
    for (size_t i = 0; i < numbers.size(); ++i) {
      // Adds the byte of the alphabet character at numbers[i] mod 62 plus the position i; e.g. for
      // {5, 7} the sum is 2 + byte(alphabet[5]) + byte(alphabet[7]) + 1 before reduction.
      offset += static_cast<unsigned char>(alphabet[numbers[i] % len]) + i;
    }
    // Each increment moves the rotation by one, so increments 0 through 61 reach each of the 62
    // rotations once.
    offset = (offset % len + increment) % len;

    // Rotates left by offset, e.g. offset 2 moves the first two characters to the end.
    std::string b = alphabet.substr(offset) + alphabet.substr(0, offset);
    // Taken before the reversal, so the code always opens with the first character of the
    // rotation.
    const char prefix = b[0];
    std::reverse(b.begin(), b.end());

    std::string out(1, prefix);
    // A 64-bit number has at most 11 base-61 digits; digits are stored least significant first and
    // copied out in reverse.
    char digits[64];
    for (size_t i = 0; i < numbers.size(); ++i) {
      // Digits in base |b| - 1 over b[1..], most significant first.
      const uint64_t base = b.size() - 1;
      uint64_t n = numbers[i];
      size_t k = 0;
      do {
        // Digit values 0 to 60 map to b[1] to b[61]; e.g. n = 61 gives digits 1 and 0, written as
        // b[2] then b[1], and n = 0 gives the single character b[1] because the do-while always
        // emits one digit.
        digits[k++] = b[1 + n % base];
        n /= base;
      } while (n > 0);
      while (k > 0) out += digits[--k];
      // Separator and reshuffle only between numbers, so a one-element list gets neither: its code
      // is the prefix followed by its digits.
      if (i + 1 < numbers.size()) {
        out += b[0];
        // Reshuffling gives the next number a different digit mapping, and the same inputs still
        // give the same sequence.
        shuffle(b);
      }
    }
    return out;
  }
};

// Built on first use; a function-local static is initialised once even under concurrent first
// calls, and later calls share the same read-only instance.
const Encoder& encoder() {
  static const Encoder instance;
  return instance;
}

}  // namespace

std::string sqids_encode(std::span<const uint64_t> numbers) {
  // Returns "" without building the encoder; encode would otherwise emit a lone prefix character.
  if (numbers.empty()) return std::string();
  const Encoder& enc = encoder();
  // Each blocked result is re-encoded with the next increment; the scheme gives up past the
  // alphabet's length, which no realistic input reaches.
  for (size_t increment = 0; increment <= enc.alphabet.size(); ++increment) {
    std::string id = enc.encode(numbers, increment);
    // The first unblocked candidate is returned, so most inputs cost one encode and one block-list
    // scan.
    if (!enc.is_blocked(id)) return id;
  }
  internal_failure("Sqids: reached max attempts to re-generate the ID");
}

// The span points at the parameter, which lives for the whole call.
std::string sqids_encode_one(uint64_t number) {
  return sqids_encode(std::span<const uint64_t>(&number, 1));
}

}  // namespace om

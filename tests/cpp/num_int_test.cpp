/*
 * Checks the arbitrary-precision Int type and its Mpz wrapper against GMP's own results:
 * arithmetic, division rounding, gcd, powers, valuations, parsing, printing, hashing and block
 * handling. Int keeps values that fit a signed 64-bit word in a small form and larger ones in a
 * big form, and many tests cross that line in both directions. expect_normal checks that a result
 * is small exactly when mpz_fits_slong_p says it fits. Random operands come from Gen or from
 * seeded std::mt19937_64 engines, so every run sees the same values. Values pass between the two
 * sides through Mpz(x), view(), to_int, take_int and from_mpz.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "num/int.hpp"
#include "pool.hpp"

namespace gy {
namespace {

// Collects the bytes fed to it.
struct ByteHasher {
  // Every write appends in call order, so two values compare equal here only if hash fed the same
  // byte sequence in the same order.
  std::vector<unsigned char> bytes;
  void write(const void* p, std::size_t n) {
    auto* c = static_cast<const unsigned char*>(p);
    bytes.insert(bytes.end(), c, c + n);
  }
};

// Returns the raw bytes Int::hash wrote, so tests compare the hash input exactly rather than a
// digest of it.
std::vector<unsigned char> hash_bytes(const Int& x) {
  ByteHasher h;
  x.hash(h);
  return h.bytes;
}

// Wraps mpz_fits_slong_p; it is the reference for whether a value must be in small form.
bool fits_i64(mpz_srcptr z) { return mpz_fits_slong_p(z); }

// Values that often sit on the small/big line: 0, ±1, INT64_MAX, INT64_MIN, 2^63, and random
// numbers of 1 to 300 bits.
class Gen {
 public:
  explicit Gen(unsigned seed) : rng_(seed) {}
  // rng() % 10 picks the case: cases 0 to 4 each come up about one draw in ten, and the other half
  // of draws give random widths. Case 2 yields INT64_MAX - 1, INT64_MAX or INT64_MAX + 1, the last
  // already past the small range; case 3 mirrors this at INT64_MIN.
  Int next() {
    switch (rng_() % 10) {
      case 0: return Int(0);
      case 1: return Int(rng_() % 2 ? 1 : -1);
      case 2: return Int(INT64_MAX) + Int(static_cast<std::int64_t>(rng_() % 3) - 1);
      case 3: return Int(INT64_MIN) + Int(static_cast<std::int64_t>(rng_() % 3) - 1);
      // Gives ±2^63: +2^63 is one past INT64_MAX and must be big, while -2^63 equals INT64_MIN and
      // must come back small.
      case 4: return Int::pow(Int(2), 63) * Int(rng_() % 2 ? 1 : -1);
      default: {
        int bits = 1 + static_cast<int>(rng_() % 300);
        Int x(0);
        // Adds 32 random bits per step until at least bits are filled, e.g. bits = 70 runs for i =
        // 0, 32 and 64, giving 96 bits.
        for (int i = 0; i < bits; i += 32) x = x.shl(32) + Int(static_cast<std::int64_t>(rng_() & 0xffffffffu));
        // The remainder of a non-negative x by 2^bits keeps its low bits, so with bits = 70 the
        // magnitude has at most 70 bits.
        x = Int::div_rem(x, Int(1).shl(bits)).second;
        return rng_() % 2 ? x : -x;
      }
    }
  }

 private:
  std::mt19937_64 rng_;
};

// Fails if x is big though GMP says it fits, or small though it does not, so every result must be
// in its canonical form.
void expect_normal(const Int& x) {
  Mpz m(x);
  EXPECT_EQ(x.is_small(), fits_i64(m.get())) << x;
}

// Walks across 2^63 from both sides: INT64_MAX + 1 must leave the small form and subtracting 1
// must return to it, with equality, ordering, text and hash bytes all matching a value that was
// small from the start.
TEST(Int, SmallBigBoundaryBothWays) {
  Int max(INT64_MAX);
  Int up = max + Int(1);
  EXPECT_FALSE(up.is_small());
  EXPECT_EQ(up.to_string(), "9223372036854775808");
  Int down = up - Int(1);
  EXPECT_TRUE(down.is_small());
  EXPECT_EQ(down, *Int::from_str("9223372036854775807"));
  EXPECT_EQ(down <=> max, std::strong_ordering::equal);
  EXPECT_EQ(down.to_string(), "9223372036854775807");
  EXPECT_EQ(hash_bytes(down), hash_bytes(max));

  Int min(INT64_MIN);
  // Negating INT64_MIN overflows int64, so negation, abs, division by -1 and div_rem all have to
  // promote to the big value 2^63.
  EXPECT_FALSE((-min).is_small());
  EXPECT_EQ(-min, up);
  EXPECT_EQ(min.abs(), up);
  EXPECT_EQ(min / Int(-1), up);
  EXPECT_EQ(min % Int(-1), Int(0));
  auto [q, r] = Int::div_rem(min, Int(-1));
  EXPECT_EQ(q, up);
  EXPECT_TRUE(r.is_zero());
  EXPECT_TRUE((-up).is_small());
  EXPECT_EQ(-up, min);
  // An unsigned 2^63 fits no int64, so the constructor must give the same big value as up.
  EXPECT_EQ(Int(static_cast<std::uint64_t>(1) << 63), up);

  Int two64 = Int::pow(Int(2), 64);
  EXPECT_FALSE(two64.is_small());
  // Big minus big giving 5 must shrink to the small form and hash like Int(5); otherwise equal
  // values would hash differently.
  Int five = (two64 + Int(5)) - two64;
  EXPECT_TRUE(five.is_small());
  EXPECT_EQ(hash_bytes(five), hash_bytes(Int(5)));
  EXPECT_EQ((two64 * two64) / two64, two64);
  // 2^128 / 2^128 = 1 must also come back in small form.
  EXPECT_TRUE(((two64 * two64) / (two64 * two64)).is_small());
}

TEST(Int, HashBytesAreCanonical) {
  EXPECT_EQ(hash_bytes(Int(-2)), (std::vector<unsigned char>{0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}));
  // -(2^64 + 3): sign word 0, digit count 2, digits 3 and 1.
  Int v = -(Int::pow(Int(2), 64) + Int(3));
  std::vector<unsigned char> want(32, 0);
  want[8] = 2;
  want[16] = 3;
  want[24] = 1;
  EXPECT_EQ(hash_bytes(v), want);
  // The positive value's first byte is 2 where the negative one's was 0, so the sign word alone
  // separates the two byte strings.
  EXPECT_EQ(hash_bytes(-v)[0], 2);
}

TEST(Int, ArithmeticMatchesGmp) {
  Gen g(1);
  // Setting the environment variable GYRELLE_SANITIZED to any value cuts the rounds from 30000 to
  // 3000.
  int rounds = std::getenv("GYRELLE_SANITIZED") ? 3000 : 30000;
  // One Mpz is reused as the destination of every GMP reference result.
  Mpz r;
  for (int i = 0; i < rounds; ++i) {
    Int a = g.next(), b = g.next();
    Mpz ma(a), mb(b);
    mpz_add(r.get(), ma.get(), mb.get());
    ASSERT_EQ(a + b, r.to_int()) << a << " + " << b;
    mpz_sub(r.get(), ma.get(), mb.get());
    ASSERT_EQ(a - b, r.to_int()) << a << " - " << b;
    mpz_mul(r.get(), ma.get(), mb.get());
    ASSERT_EQ(a * b, r.to_int()) << a << " * " << b;
    mpz_gcd(r.get(), ma.get(), mb.get());
    ASSERT_EQ(Int::gcd(a, b), r.to_int()) << "gcd " << a << ", " << b;
    // mpz_cmp only promises a negative, zero or positive int, so it is turned into an ordering
    // with <=> 0 before comparing.
    ASSERT_EQ(a <=> b, mpz_cmp(ma.get(), mb.get()) <=> 0);
    ASSERT_EQ(a == b, mpz_cmp(ma.get(), mb.get()) == 0);
    expect_normal(a + b);
    expect_normal(a * b);
    // Division is skipped for a zero b, since the division operators throw Panic on a zero
    // divisor.
    if (!b.is_zero()) {
      auto [q, rem] = Int::div_rem(a, b);
      // mpz_tdiv_q truncates toward zero, so div_rem's quotient must truncate too; q * b + rem ==
      // a then forces the remainder to take a's sign.
      mpz_tdiv_q(r.get(), ma.get(), mb.get());
      ASSERT_EQ(q, r.to_int()) << a << " / " << b;
      ASSERT_EQ(a / b, q);
      ASSERT_EQ(a % b, rem);
      ASSERT_EQ(q * b + rem, a);
      expect_normal(q);
      expect_normal(rem);
      // Only positive b is checked against mpz_fdiv_r, because mod_floor returns an error for zero
      // and negative moduli.
      if (b.sign() > 0) {
        Int m = *Int::mod_floor(a, b);
        mpz_fdiv_r(r.get(), ma.get(), mb.get());
        ASSERT_EQ(m, r.to_int());
      }
      // a * b is a multiple of b by construction, so div_exact must succeed and give back a.
      auto ex = Int::div_exact(a * b, b);
      ASSERT_TRUE(ex);
      ASSERT_EQ(*ex, a);
    }
    // Aliasing and compound forms.
    Int c = a;
    // c += c and c *= c pass one object as both operands; a result written into c before both
    // reads finish would show up here.
    c += c;
    ASSERT_EQ(c, a * Int(2));
    c = a;
    c *= c;
    ASSERT_EQ(c, a * a);
    c -= c;
    ASSERT_TRUE(c.is_zero());
    ASSERT_EQ(Int::from_str(a.to_string()), a);
    // A value rebuilt from GMP's limbs must hash like the original, whatever form each took.
    ASSERT_EQ(hash_bytes(a), hash_bytes(Int::from_mpz(ma.get())));
    // mpz_sizeinbase gives 1 for zero, so zero's expected bit length is written out as 0.
    ASSERT_EQ(a.bit_length(), a.is_zero() ? 0u : mpz_sizeinbase(ma.get(), 2));
  }
}

TEST(Int, ExponentOfTwoOnBothSidesOfTheWord) {
  // Exponents on both sides of 63 and 64 cover 2^k in small form, at INT64_MIN's magnitude, and in
  // big form.
  for (std::uint64_t k : {0u, 1u, 62u, 63u, 64u, 127u, 300u}) {
    const Int p = Int(1).shl(k);
    EXPECT_EQ(p.exponent_of_two(), std::optional<std::uint64_t>(k)) << k;
    EXPECT_EQ((-p).exponent_of_two(), std::nullopt) << k;
    // 2^0 + 1 = 2 = 2^1, the only k where p + 1 is still a power of two.
    EXPECT_EQ((p + Int(1)).exponent_of_two(), k == 0 ? std::optional<std::uint64_t>(1) : std::nullopt) << k;
    // For k = 1, p - 1 = 1 = 2^0, and for k = 0 it is zero, so only k > 1 must give nullopt.
    if (k > 1) {
      EXPECT_EQ((p - Int(1)).exponent_of_two(), std::nullopt) << k;
    }
    EXPECT_EQ((p * Int(3)).exponent_of_two(), std::nullopt) << k;
  }
  EXPECT_EQ(Int(0).exponent_of_two(), std::nullopt);
}

TEST(Int, DivisionSignsEverySignCombination) {
  struct Case {
    // Each case holds a, b, the truncated quotient q, the remainder r with a's sign, and the floor
    // remainder used when b is positive.
    std::int64_t a, b, q, r, floor;
  };
  // For example -7 / 2 truncates to -3, with r = -7 - (-3)(2) = -1, while the floor remainder is
  // -7 - (-4)(2) = 1.
  for (Case c : {Case{7, 2, 3, 1, 1}, Case{-7, 2, -3, -1, 1}, Case{7, -2, -3, 1, 0}, Case{-7, -2, 3, -1, 0},
                 Case{6, 3, 2, 0, 0}, Case{-6, 3, -2, 0, 0}}) {
    // Scaling both operands by 3^50 leaves the quotient as it was but scales the remainder,
    // repeating every case in big form.
    for (Int scale : {Int(1), Int::pow(Int(3), 50)}) {
      Int a = Int(c.a) * scale, b = Int(c.b) * scale;
      auto [q, r] = Int::div_rem(a, b);
      EXPECT_EQ(q, Int(c.q)) << c.a << "/" << c.b;
      EXPECT_EQ(r, Int(c.r) * scale) << c.a << "%" << c.b;
      if (c.b > 0) {
        EXPECT_EQ(*Int::mod_floor(a, b), Int(c.floor) * scale);
      }
    }
  }
  EXPECT_EQ(*Int::mod_floor(Int(-7), Int(3)), Int(2));
  // mod_floor refuses both a zero and a negative modulus with a division error that carries the
  // message Division by zero.
  for (Int m : {Int(0), Int(-3)}) {
    auto e = Int::mod_floor(Int(5), m);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), Error::division("Division by zero"));
  }
  // div_exact by zero is a range error, unlike mod_floor's division error; an inexact quotient
  // gives a division error, Not divisible.
  EXPECT_EQ(Int::div_exact(Int(7), Int(0)).error(), Error::range("Division by zero"));
  EXPECT_EQ(Int::div_exact(Int(7), Int(2)).error(), Error::division("Not divisible"));
  EXPECT_EQ(Int::div_exact(Int::pow(Int(2), 70) + Int(1), Int(2)).error(), Error::division("Not divisible"));
  // INT64_MIN / -1 is the only quotient of two int64 values that leaves the small range.
  EXPECT_EQ(*Int::div_exact(Int(INT64_MIN), Int(-1)), -Int(INT64_MIN));
  // The / and % operators throw Panic on a zero divisor instead of returning an error.
  EXPECT_THROW(Int(1) / Int(0), Panic);
  EXPECT_THROW(Int::pow(Int(2), 80) % Int(0), Panic);
}

TEST(Int, GcdPowFactorialBinomial) {
  // The gcd of 0 and 0 is 0, and gcd results are non-negative, so any gcd involving INT64_MIN
  // alone must promote to 2^63.
  EXPECT_EQ(Int::gcd(Int(0), Int(0)), Int(0));
  EXPECT_EQ(Int::gcd(Int(-4), Int(6)), Int(2));
  EXPECT_EQ(Int::gcd(Int(INT64_MIN), Int(0)), -Int(INT64_MIN));
  EXPECT_EQ(Int::gcd(Int(INT64_MIN), Int(INT64_MIN)), -Int(INT64_MIN));
  EXPECT_EQ(Int::gcd(Int(INT64_MIN), Int(6)), Int(2));
  // Long pairs, Euclid's first steps then GMP's: a shared long factor, none, one far longer, zero.
  const Int shared = Int::pow(Int(3), 120000) + Int(5);
  for (const auto& [x, y] : std::vector<std::pair<Int, Int>>{{shared * Int(1234567), -shared * Int(7654321)},
                                                             {Int::pow(Int(7), 90000), Int::pow(Int(11), 80000) + Int(1)},
                                                             {Int::pow(shared, 3) + Int(9), shared * Int(3)},
                                                             {shared, Int(0)}}) {
    Mpz r;
    mpz_gcd(r.get(), x.view().get(), y.view().get());
    EXPECT_EQ(Int::gcd(x, y), r.to_int());
    EXPECT_EQ(Int::gcd(y, x), r.to_int());
  }
  EXPECT_EQ(Int::lcm(Int(4), Int(6)), Int(12));
  EXPECT_EQ(Int::lcm(Int(INT64_MAX), Int(INT64_MAX)), Int(INT64_MAX));
  // INT64_MAX * 2 passes the small range, so lcm must promote its result.
  EXPECT_EQ(Int::lcm(Int(INT64_MAX), Int(2)), Int(INT64_MAX) * Int(2));

  EXPECT_EQ(Int::pow(Int(0), 0), Int(1));
  EXPECT_EQ(Int::pow(Int::pow(Int(7), 40), 0), Int(1));
  EXPECT_EQ(Int::pow(Int(0), 5), Int(0));
  // (-2)^63 equals INT64_MIN exactly, so pow must not promote just because the magnitude is 2^63.
  Int m63 = Int::pow(Int(-2), 63);
  EXPECT_TRUE(m63.is_small());
  EXPECT_EQ(m63, Int(INT64_MIN));
  EXPECT_FALSE(Int::pow(Int(2), 64).is_small());
  // With base ±1 an exponent of 2^32 - 1 is accepted; the same exponent on base 2, and 2^22 on a
  // 100-bit base, throw Panic below.
  EXPECT_EQ(Int::pow(Int(-1), 0xffffffffu), Int(-1));
  EXPECT_EQ(Int::pow(Int(1), 0xffffffffu), Int(1));
  Mpz r;
  for (std::int64_t base : {-3, 2, 5, 10, 12345}) {
    for (std::uint32_t e = 0; e < 90; ++e) {
      mpz_set_si(r.get(), base);
      mpz_pow_ui(r.get(), r.get(), e);
      ASSERT_EQ(Int::pow(Int(base), e), r.to_int()) << base << "^" << e;
    }
  }
  EXPECT_EQ(Int::pow(Int::pow(Int(3), 50), 3), Int::pow(Int(3), 150));
  EXPECT_THROW(Int::pow(Int(2), 0xffffffffu), Panic);
  EXPECT_THROW(Int::pow(Int::pow(Int(2), 100), 1u << 22), Panic);

  EXPECT_EQ(Int::factorial(0), Int(1));
  EXPECT_EQ(Int::factorial(1), Int(1));
  // A negative argument gives 1, the same value factorial gives for 0 and 1.
  EXPECT_EQ(Int::factorial(-5), Int(1));
  EXPECT_EQ(Int::factorial(20), Int(2432902008176640000));
  EXPECT_EQ(Int::factorial(25), *Int::from_str("15511210043330985984000000"));
  EXPECT_EQ(Int::binomial(5, 2), Int(10));
  EXPECT_EQ(Int::binomial(-1, -1), Int(1));
  EXPECT_EQ(Int::binomial(-1, 0), Int(1));
  EXPECT_EQ(Int::binomial(0, -1), Int(1));
  // Outside 0 <= k <= n the factorial quotient, with factorials below 2 taken as 1.
  for (std::int64_t n = -4; n <= 6; ++n)
    for (std::int64_t k = -4; k <= 8; ++k)
      EXPECT_EQ(Int::binomial(n, k), Int::factorial(n) / (Int::factorial(k) * Int::factorial(n - k))) << n << "," << k;
  EXPECT_EQ(Int::binomial(100, 50), *Int::from_str("100891344545564193334812497256"));
}

// Long powers of powers of words go through the word's own power; valuations read residues instead
// of dividing. Both against GMP, with bases that are and are not such powers.
TEST(Int, PowersOfPowersOfWordsAndValuationsMatchGmp) {
  auto pw = [](std::int64_t b, std::uint32_t k) { return Int::pow(Int(b), k); };
  // Each at least 2^18 bits, so that the powers past the cube reach 2^20 bits.
  const std::vector<Int> bases = {pw(10, 120000),  -pw(10, 120000),          pw(9, 120000),
                                  pw(15, 100000) * pw(2, 77), pw(45, 80000), pw(53, 70000),
                                  pw(3, 250000) * Int(7),     pw(3, 250000) + Int(2), -pw(6, 150000)};
  Mpz r;
  // Each base is raised to every exponent and compared with mpz_pow_ui; i names the failing base
  // in the message.
  for (std::size_t i = 0; i < bases.size(); ++i) {
    for (std::uint32_t e : {3u, 6u, 7u, 8u, 12u}) {
      mpz_pow_ui(r.get(), bases[i].view().get(), e);
      ASSERT_EQ(Int::pow(bases[i], e), r.to_int()) << "base " << i << ", exponent " << e;
    }
  }
  // Squares and cubes long enough for the transforms' products.
  for (const Int& base : {pw(10, 320000), -pw(7, 400000) + Int(1), pw(6, 300000) * Int(5)})
    for (std::uint32_t e : {2u, 3u}) {
      mpz_pow_ui(r.get(), base.view().get(), e);
      ASSERT_EQ(Int::pow(base, e), r.to_int()) << "exponent " << e;
    }
  std::mt19937_64 rng(7);
  Mpz rest, p, c;
  for (int i = 0; i < 400; ++i) {
    // The primes cycle with i and include one value wider than 32 bits.
    const std::uint64_t prime = std::vector<std::uint64_t>{3, 5, 7, 47, 65537, 4294967311ull}[i % 6];
    // v is the exponent placed in c, under 3000 every third round and under 60 otherwise; cap
    // bounds the answer and is often below v.
    const std::uint64_t v = rng() % (i % 3 == 0 ? 3000 : 60), cap = 1 + rng() % (i % 2 ? 80 : 6000);
    mpz_set_ui(c.get(), rng() | 1);
    mpz_mul_2exp(c.get(), c.get(), rng() % 5000);
    mpz_add_ui(c.get(), c.get(), rng() % 1000 + 1);
    // Every prime here is at least 3, so if it divides the cofactor then the cofactor plus one is
    // not divisible, and the valuation of c * prime^v is exactly v.
    if (mpz_divisible_ui_p(c.get(), prime)) mpz_add_ui(c.get(), c.get(), 1);
    mpz_ui_pow_ui(p.get(), prime, v);
    mpz_mul(c.get(), c.get(), p.get());
    if (i % 4 == 1) mpz_neg(c.get(), c.get());
    mpz_set_ui(p.get(), prime);
    // mpz_remove returns how many factors of the prime it removed; the expected valuation is that
    // count clamped to cap.
    const std::uint64_t want = std::min<std::uint64_t>(mpz_remove(rest.get(), c.get(), p.get()), cap);
    // A quarter of the values are negated, so valuation must ignore the sign.
    ASSERT_EQ(Int::valuation(c.to_int(), prime, cap), want) << prime << "^" << v << " cap " << cap;
  }
}

TEST(Int, ParseAndPrint) {
  EXPECT_EQ(Int::from_str("+12"), Int(12));
  EXPECT_EQ(Int::from_str("-0"), Int(0));
  EXPECT_EQ(Int::from_str("-9223372036854775808"), Int(INT64_MIN));
  EXPECT_TRUE(Int::from_str("-9223372036854775808")->is_small());
  EXPECT_FALSE(Int::from_str("-9223372036854775809")->is_small());
  // Underscores are accepted between digits, while a leading underscore, as in _1 and -_1, is
  // refused.
  EXPECT_EQ(Int::from_str("1_000_000"), Int(1000000));
  EXPECT_EQ(Int::from_str("000000000000000000000000000042"), Int(42));
  for (const char* bad : {"", "-", "+", "_1", "-_1", "1a", " 1", "1 ", "++1", "-+1", "0x10", "1.0", "1e5"})
    EXPECT_FALSE(Int::from_str(bad)) << bad;
  auto nines = Int::from_str("99999999999999999999");
  ASSERT_TRUE(nines);
  EXPECT_FALSE(nines->is_small());
  EXPECT_EQ(nines->to_string(), "99999999999999999999");
  EXPECT_EQ((-*nines).to_string(), "-99999999999999999999");
  // to_i64 is empty for a value past the int64 range and exact at INT64_MIN.
  EXPECT_FALSE(nines->to_i64());
  EXPECT_EQ(Int(INT64_MIN).to_i64(), INT64_MIN);
  // kMaxDigits + 1 digits are refused even though every character is a valid digit.
  EXPECT_FALSE(Int::from_str(std::string(Int::kMaxDigits + 1, '7')));
}

TEST(Int, SharedBlockSurvivesConcurrentCopies) {
  const Int big = Int::pow(Int(3), 200);
  std::vector<Int> sums(64);
  // pool::for_each_index runs the 64 indices; each copies the same big value 200 times into a sum
  // that must equal 200 * big.
  pool::for_each_index(sums.size(), 1, [&](std::size_t i) {
    Int acc;
    for (int k = 0; k < 200; ++k) {
      Int copy = big;
      acc += copy;
    }
    sums[i] = acc;
  });
  for (const Int& s : sums) EXPECT_EQ(s, big * Int(200));
  Int moved = std::move(sums[0]);
  // A moved-from Int is left as zero.
  EXPECT_TRUE(sums[0].is_zero());
  Int& alias = moved;
  // Assigning moved to itself through a reference must keep its value.
  moved = alias;
  EXPECT_EQ(moved, big * Int(200));
}

TEST(Mpz, CopiesAreDeepMovesLeaveZeroAndUnwindingReleases) {
  const Int big = Int::pow(Int(7), 300);
  Mpz a(big);
  Mpz copy(a);
  // Changing a after the copy must leave the copy unchanged, so the copy owns its own limbs.
  mpz_add_ui(a.get(), a.get(), 1);
  EXPECT_EQ(copy.to_int(), big);
  Mpz moved(std::move(a));
  EXPECT_EQ(moved.to_int(), big + Int(1));
  // The moved-from Mpz reads as zero.
  EXPECT_EQ(a.sign(), 0);
  mpz_set(a.get(), copy.get());  // a moved-from value stays usable
  EXPECT_EQ(a.to_int(), big);
  copy = moved;
  moved = std::move(a);
  EXPECT_EQ(copy.to_int(), big + Int(1));
  EXPECT_EQ(moved.to_int(), big);
  // Values in a scope left by an exception are released (the leak checker of the sanitizer runs sees it).
  EXPECT_THROW(
      {
        std::vector<Mpz> held(8, Mpz(big));
        mpz_mul(held[0].get(), held[1].get(), held[2].get());
        throw std::bad_alloc();
      },
      std::bad_alloc);
}

}  // namespace
}  // namespace gy

namespace gy {
namespace {

// Products of values with low zero words (shifted values, powers of two) leave those words out of
// the product; large values live in blocks of their own that GMP grows, shrinks and moves, and that
// results take over without a copy. Every value matches GMP's own arithmetic on plain memory.
TEST(Int, LargeValuesAndProductsOfShiftedValuesMatchGmp) {
  std::mt19937_64 rng(5);
  // Writes limbs random limbs through mpz_limbs_write; mpz_limbs_finish drops zero top limbs, so
  // the value can come out shorter than asked.
  auto random_int = [&](std::size_t limbs) {
    Mpz z;
    mp_limb_t* p = mpz_limbs_write(z.get(), static_cast<mp_size_t>(limbs));
    for (std::size_t i = 0; i < limbs; ++i) p[i] = rng();
    mpz_limbs_finish(z.get(), static_cast<mp_size_t>(limbs));
    return z.to_int();
  };
  Mpz want;
  for (int i = 0; i < 300; ++i) {
    // One round in a hundred (i = 0, 100, 200) lets a reach 60000 limbs; the others stay at 400 or
    // fewer.
    const std::size_t la = 1 + rng() % (i % 100 == 0 ? 60000 : 400), lb = 1 + rng() % 300;
    // The shifts put runs of zero low words under the operands.
    Int a = random_int(la).shl(rng() % 3 == 0 ? 0 : rng() % 20000), b = random_int(lb).shl(rng() % 9000);
    if (rng() % 2) a = -a;
    // Every seventh round b is ±2^k for some k below 100000, a single set bit.
    if (i % 7 == 0) b = Int(1).shl(rng() % 100000) * Int(rng() % 2 ? 1 : -1);
    mpz_mul(want.get(), Mpz(a).get(), Mpz(b).get());
    ASSERT_EQ(a * b, want.to_int()) << i;
    mpz_mul(want.get(), Mpz(a).get(), Mpz(a).get());
    ASSERT_EQ(a * a, want.to_int()) << i;
  }
  // A value grown past the size of a mapped block, next to others (so that growing may move it),
  // then shrunk below it again; each step keeps the value. Large results are taken over, with and
  // without blocks kept for reuse.
  for (bool reuse : {false, true}) {
    // BlockReuse exists only in the second pass, for as long as scope holds it.
    std::optional<BlockReuse> scope;
    if (reuse) scope.emplace();
    Mpz z(random_int(1 << 16)), copy;
    std::vector<Mpz> neighbours;
    // Capacities in limbs, set through mpz_realloc2 in bits at 64 per limb: up to 2^21 limbs, then
    // down to 2^16 and up again.
    for (std::size_t limbs : {std::size_t{1} << 19, std::size_t{3} << 19, std::size_t{1} << 21, std::size_t{1} << 16, std::size_t{1} << 20}) {
      mpz_set(copy.get(), z.get());
      mpz_realloc2(z.get(), limbs * 64);
      ASSERT_EQ(mpz_cmp(z.get(), copy.get()), 0) << limbs;
      neighbours.emplace_back();
      // Each round adds a neighbour reserving 5 * 2^23 bits, so other blocks sit beside z when it
      // next grows.
      mpz_realloc2(neighbours.back().get(), std::uint64_t{5} << 23);
      // Shifting up 4096 bits, adding 7 and shifting back down leaves the value unchanged while
      // GMP rewrites it at the larger size.
      mpz_mul_2exp(z.get(), z.get(), 64 * 64);
      mpz_add_ui(z.get(), z.get(), 7);
      mpz_tdiv_q_2exp(z.get(), z.get(), 64 * 64);
      ASSERT_EQ(mpz_cmp(z.get(), copy.get()), 0) << limbs;
    }
    // take_int consumes a temporary Mpz copy, so z itself must still read the same afterwards.
    const Int taken = Mpz(z).take_int();
    ASSERT_EQ(taken, z.to_int());
    const Int a = random_int(std::size_t{1} << 18), b = a + taken;
    const Int big = a * b;
    mpz_mul(want.get(), Mpz(a).get(), Mpz(b).get());
    ASSERT_EQ(big, want.to_int());
    // a * (a + taken) - a * taken = a * a, a second check of the long product by algebra.
    ASSERT_EQ(big - a * taken, a * a);
  }
  // In one scope a large block given back serves smaller ones split off its front, and a result
  // taken over leaves its pages past the limbs for the next: none of them overlaps another.
  {
    BlockReuse scope;
    {
      // A 2^29-bit block is released at the end of this block while scope is still alive.
      Mpz large;
      mpz_realloc2(large.get(), std::uint64_t{1} << 29);
    }
    std::vector<Int> values, copies;
    for (std::size_t k = 0; k < 8; ++k) {
      Mpz z;
      // Capacities of 2^24, 2^25 or 2^26 bits against values of about 2^25 bits, so some of them
      // must grow when set.
      mpz_realloc2(z.get(), std::uint64_t{1} << (24 + k % 3));
      const Int x = random_int((std::size_t{1} << 19) + 4099 * k);
      mpz_set(z.get(), x.view().get());
      values.push_back(z.take_int());
      copies.push_back(x);
    }
    // Each taken value must still equal its copy once all eight exist, so no block overlapped
    // another's.
    for (std::size_t k = 0; k < values.size(); ++k) ASSERT_EQ(values[k], copies[k]) << k;
  }
}

// Two quotients of nearby operands from one long division, against GMP's: numerators of both signs
// and their differences, divisors a unit or a power of two apart, every rounding, short operands
// and long ones that divide through a reciprocal.
TEST(Int, NearbyQuotientsMatchGmp) {
  std::mt19937_64 rng(11);
  // Setting the top bit of the top limb makes the value exactly limbs limbs long.
  auto random_mpz = [&](std::size_t limbs, Mpz& z) {
    mp_limb_t* p = mpz_limbs_write(z.get(), static_cast<mp_size_t>(limbs));
    for (std::size_t i = 0; i < limbs; ++i) p[i] = rng();
    p[limbs - 1] |= mp_limb_t{1} << 63;
    mpz_limbs_finish(z.get(), static_cast<mp_size_t>(limbs));
  };
  const Rounding ways[] = {Rounding::zero, Rounding::floor, Rounding::ceiling};
  using Gmp = void (*)(mpz_ptr, mpz_srcptr, mpz_srcptr);
  // gmp[w] is GMP's quotient for ways[w]: truncated, floor and ceiling, in the same order.
  const Gmp gmp[] = {mpz_tdiv_q, mpz_fdiv_q, mpz_cdiv_q};
  for (int i = 0; i < 48; ++i) {
    // The first 36 rounds use divisors of 1 to 40 limbs, the last 12 divisors of 30000 to 31999
    // limbs.
    const std::size_t bn = i < 36 ? 1 + rng() % 40 : 30000 + rng() % 2000;
    Mpz a1, a2, b1, b2, q1, q2, want;
    // The numerator has between bn + 1 and 2 * bn + 2 limbs, always longer than the divisor.
    random_mpz(bn + 1 + rng() % (bn + 2), a1);
    random_mpz(bn, b1);
    if (i % 2) mpz_neg(a1.get(), a1.get());
    // a2 = a1 or a unit off; b2 = b1, a unit off, or a power of two off.
    mpz_add_ui(a2.get(), a1.get(), (i / 2) % 2);
    if (i % 8 == 5) mpz_sub_ui(a2.get(), a1.get(), 3);
    mpz_set(b2.get(), b1.get());
    // (i / 4) % 3 leaves b2 = b1, makes it b1 + 1, or moves it by 2^(32 * bn + i), down for odd i
    // and up for even i.
    switch ((i / 4) % 3) {
      case 1: mpz_add_ui(b2.get(), b2.get(), 1); break;
      case 2: {
        Mpz step;
        mpz_setbit(step.get(), 64 * bn / 2 + i);
        if (i % 2) mpz_sub(b2.get(), b2.get(), step.get());
        else mpz_add(b2.get(), b2.get(), step.get());
        break;
      }
    }
    const auto w1 = static_cast<std::size_t>(rng() % 3), w2 = static_cast<std::size_t>(rng() % 3);
    // One call returns both quotients, each with its own rounding chosen at random.
    divide_nearby(q1.get(), ways[w1], a1.get(), b1.get(), q2.get(), ways[w2], a2.get(), b2.get());
    gmp[w1](want.get(), a1.get(), b1.get());
    ASSERT_EQ(mpz_cmp(q1.get(), want.get()), 0) << i;
    gmp[w2](want.get(), a2.get(), b2.get());
    ASSERT_EQ(mpz_cmp(q2.get(), want.get()), 0) << i;
  }
}

TEST(Int, DecimalTextOfLargeValuesIsGmpsOnAnyPool) {
  // Texts past a few million bits are formed from parts split off by powers of ten: parts with
  // leading zeros, or all zeros, and values just below and above powers of ten keep GMP's text.
  std::mt19937_64 rng(11);
  std::vector<Int> values;
  const Int p = Int::pow(Int(10), 1262612);  // 4194305 bits
  values.push_back(p);
  values.push_back(p - Int(1));
  Int sparse = Int::pow(Int(10), 2000003) + Int(1);
  // Twelve random multiples of powers of ten below 10^2000003 leave long runs of zero digits in
  // the text.
  for (int k = 0; k < 12; ++k) sparse = sparse + Int::pow(Int(10), static_cast<std::uint32_t>(rng() % 2000003)) * Int(1 + rng() % 9);
  values.push_back(sparse);
  values.push_back(-(Int(1).shl(std::uint64_t{1} << 22)));
  values.push_back(-(Int::pow(Int(3), 3000000) * Int(7)));
  for (const Int& x : values) {
    Mpz z(x);
    // mpz_sizeinbase in base 10 can exceed the true digit count by one; the extra two bytes hold a
    // sign and the terminator, and the string is cut at the first NUL.
    std::string want(mpz_sizeinbase(z.get(), 10) + 2, '\0');
    mpz_get_str(want.data(), 10, z.get());
    want.resize(std::strlen(want.data()));
    for (std::size_t threads : {std::size_t{1}, std::size_t{3}}) {
      // pool::Limit caps the pool at 1 and then 3 threads while it lives; the text must be GMP's
      // either way.
      pool::Limit limit(threads);
      ASSERT_EQ(x.to_string(), want) << threads << " " << x.bit_length();
    }
  }
}

}  // namespace
}  // namespace gy
